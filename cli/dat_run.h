// The DATs of a run: read once before the first job, what the run finds in
// them counted as the images are verified (in INPUT order), and at the end
// each DAT's have and miss and the fixdat of what is missing.
#ifndef VAMU_CLI_DAT_RUN_H
#define VAMU_CLI_DAT_RUN_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "job.h"
#include "options.h"
#include "report.h"
#include "vamu/dat_index.h"
#include "vamu/verify.h"

namespace romtrim {

class DatRun {
 public:
  DatRun(const Settings& settings, Reporter& reporter);

  // Reads every DAT given, and checks that the fixdat could be written;
  // false (with the error reported) when a DAT does not read or the fixdat
  // could not be written.
  bool Load();
  bool Any() const { return !dats_.empty(); }
  const vamu::DatIndex& Index() const { return index_; }
  // Whether the run counts what it finds (each DAT's have and miss): with
  // --verify, a trim, --only-matched or --dat-names, when DATs were given.
  bool Counting() const { return coverage_.has_value(); }

  // Counts image `image` (its job's place in the plan), verified as
  // `result`: the entry it matched found (and the place of the image it
  // duplicates returned, when another image matched that entry before), or
  // an image of no entry.
  std::optional<std::size_t> Count(std::size_t image, const vamu::VerifyResult& result);

  // Once every job ran: each DAT's have and miss into `totals`, and with
  // --fixdat (unless the run was stopped) the fixdat written. False (with
  // its error reported, and counted among the failures of `totals`) when
  // the fixdat was not written.
  bool Finish(RunTotals& totals);

 private:
  bool WriteFixdat(RunTotals& totals);

  const Settings& settings_;
  Reporter& reporter_;
  std::vector<vamu::DatFile> dats_;
  vamu::DatIndex index_;
  std::optional<vamu::DatCoverage> coverage_;  // when Counting(): what the run found
  std::size_t unknown_ = 0;
  std::size_t duplicates_ = 0;
};

}  // namespace romtrim

#endif  // VAMU_CLI_DAT_RUN_H
