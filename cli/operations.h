// The work one job asks for: a trim or a restore (with -n, as it would be),
// the checksums of --verify, or what --info reads. Each reports through the
// reporter and returns the job's sizes when it was done.
#ifndef VAMU_CLI_OPERATIONS_H
#define VAMU_CLI_OPERATIONS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vamu/dat_index.h"
#include "vamu/rom_stream.h"
#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "report.h"

namespace archive_reader {
class Archive;
}

// How one job ended.
struct JobResult {
  enum Outcome { Done, Skipped, Failed } outcome = Failed;
  JobSizes sizes;  // when Done
};

class Operations {
 public:
  Operations(const Settings& settings, Reporter& reporter, ProgressLine& progress);
  ~Operations();

  // Reads every DAT given; false (with its error reported) when one does not.
  bool LoadDats();

  // Does job `number` (from 1) of the run.
  JobResult Perform(const Job& job, std::size_t number);

 private:
  vamu::FileOptions CommonOptions(const Job& job, std::size_t number);
  std::function<void(std::uint64_t, std::uint64_t)> ProgressOf(const Job& job, std::size_t number);
  JobResult TrimOrRestore(const Job& job, std::size_t number);
  // The trim or the restore the settings ask for, with `common` options,
  // of the INPUT (a member: of `stream`, by default the member's own).
  vamu::RestoreReport Apply(const Job& job, const vamu::FileOptions& common, const vamu::RestoreOptions& restore,
                            const vamu::ImageStream* stream = nullptr) const;
  // Opens the archive of a member's job and makes member_ read it; false
  // (reported) when it does not open.
  bool OpenMember(const Job& job);
  // The words for a failure of the job: archive_reader's codes by name.
  std::string Reason(const Job& job, vamu::FileOutcome outcome, int error) const;
  void ReportFailure(const Job& job, const vamu::FileReport& report);
  bool SizeFromDat(const Job& job, const vamu::ProgressOptions& during, vamu::RestoreOptions& options,
                   std::string& note);
  JobResult Verify(const Job& job, std::size_t number);
  JobResult Describe(const Job& job);
  // False (with the failure reported) when the image was not read.
  bool ImageRead(const Job& job, const vamu::VerifyResult& v);

  const Settings& settings_;
  Reporter& reporter_;
  ProgressLine& progress_;
  std::vector<vamu::DatFile> dats_;
  vamu::DatIndex index_;
  std::unique_ptr<archive_reader::Archive> archive_;  // of the job that runs, when a member's
  vamu::ImageStream member_;
};

#endif  // VAMU_CLI_OPERATIONS_H
