/*
 * Reads the run's DATs into one index, tallies verified images against it and turns what stayed
 * unmatched into a fixdat. Load must succeed first, as it fills the index and sets up the
 * coverage; Count then feeds the coverage image by image, and Finish reads the totals out of it.
 * Without a coverage Finish leaves the totals untouched and writes no fixdat.
 */
#include "dat_run.h"

#include <cerrno>
#include <ctime>

#include "dat_source.h"
#include "stop_signal.h"
#include "vamu/fixdat.h"
#include "vamu/rom_trim.h"

namespace romtrim {

using namespace vamu;

namespace {

const std::error_code kNoMemory = std::make_error_code(std::errc::not_enough_memory);

}  // namespace

DatRun::DatRun(const Settings& settings, Reporter& reporter) : settings_(settings), reporter_(reporter) {}

bool DatRun::Load() {
  for (const std::string& path : settings_.dats) {
    DatSource source = ReadDatSource(path);
    // A source with a problem has no DAT text read, so its status means nothing and is not looked
    // at.
    if (!source.problem.empty()) {
      reporter_.DatFailed(path, source.problem, source.problemCode);
      return false;
    }
    DatFile& dat = source.dat;
    // Warnings go out before the status is judged, so they are told even for a DAT that then
    // fails.
    for (const DatWarning& w : dat.warnings) reporter_.DatSkipped(path, w);
    switch (dat.status) {
      case DatStatus::Ok: break;
      case DatStatus::OpenFailed:
      case DatStatus::ReadFailed:
        reporter_.DatFailed(path, FailureReason(FileOutcome::InputReadFailed, dat.readError, false), dat.readError);
        return false;
      case DatStatus::Malformed:
        reporter_.DatFailed(path, "line " + std::to_string(dat.errorLine) + ": " + dat.error, Errc::bad_dat);
        return false;
      case DatStatus::NoEntries:
        reporter_.DatFailed(path, "no usable entry in this DAT", Errc::bad_dat);
        return false;
    }
    if (!index_.Add(dat)) {
      reporter_.DatFailed(path, FailureReason(FileOutcome::InputReadFailed, kNoMemory, false), kNoMemory);
      return false;
    }
    // Reached only after Add succeeded, which keeps both in the order given: Finish and
    // WriteFixdat use one number `d` for the index and for `dats_`.
    dats_.push_back(std::move(dat));
  }
  // A plain --restore --dat takes sizes from the DATs and counts nothing.
  const bool counting = settings_.verify || !settings_.restore || settings_.onlyMatched || settings_.datNames;
  // With --restore alone this is false; adding --verify makes it true. The coverage is built after
  // the loop, when the index holds every DAT.
  if (counting && !dats_.empty()) {
    coverage_.emplace(index_);
    if (!coverage_->Ready()) {
      reporter_.DatFailed(settings_.dats.back(), FailureReason(FileOutcome::InputReadFailed, kNoMemory, false),
                          kNoMemory);
      return false;
    }
  }
  // A fixdat that could not be written is told before the run, not after.
  if (settings_.fixdat) {
    // A dry run with empty text, since the entries to list are not known yet.
    FileOptions check;
    check.dryRun = true;
    check.replaceExisting = settings_.force;
    const FileReport there = WriteWholeFile(*settings_.fixdat, "", check);
    if (there.outcome != FileOutcome::Done) {
      reporter_.FixdatFailed(*settings_.fixdat, FailureReason(there.outcome, there.error, false), there.error);
      return false;
    }
  }
  return true;
}

std::optional<std::size_t> DatRun::Count(std::size_t image, const VerifyResult& v) {
  std::optional<std::size_t> duplicateOf;
  if (v.match && coverage_) duplicateOf = coverage_->Found(*v.match, image);
  // Tests presence, not value: a duplicate of image 0 counts too. If images 0 and 2 match one
  // entry, the call for 2 returns 0.
  if (duplicateOf) ++duplicates_;
  if (!v.match) ++unknown_;
  return duplicateOf;
}

bool DatRun::Finish(RunTotals& totals) {
  if (!coverage_) return true;
  for (std::size_t d = 0; d < dats_.size() && d < index_.dats(); ++d)
    totals.dats.push_back({dats_[d].path, coverage_->Entries(d), coverage_->FoundIn(d)});
  totals.unknown = unknown_;
  totals.duplicates = duplicates_;
  // After a stop, images not yet verified would be listed as missing. The counts above are still
  // handed over.
  if (!settings_.fixdat || StopRequested()) return true;
  if (WriteFixdat(totals)) return true;
  ++totals.failed;  // the fixdat's object
  return false;
}

// The entries no image matched, of every DAT, as one Logiqx DAT named after
// them and dated today.
bool DatRun::WriteFixdat(RunTotals& totals) {
  const std::string& path = *settings_.fixdat;
  std::vector<const DatEntry*> missing;
  std::string name;
  for (std::size_t d = 0; d < index_.dats(); ++d) {
    // No value means memory ran out; an empty list means that nothing is missing.
    const std::optional<std::vector<const DatEntry*>> of = coverage_->Missing(d);
    if (!of) {
      reporter_.FixdatFailed(path, "the fixdat could not be made: " + FailureReason(FileOutcome::Done, kNoMemory, false),
                             kNoMemory);
      return false;
    }
    missing.insert(missing.end(), of->begin(), of->end());
    const std::string& datName = dats_[d].name.empty() ? dats_[d].path : dats_[d].name;
    // A DAT with nothing missing is named too: "A" and "B" give "A + B".
    name += (name.empty() ? "" : " + ") + datName;
  }
  char date[16] = "";
  const std::time_t now = std::time(nullptr);
  // Without a local time the date stays empty.
  if (const std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d", local);
  const FixdatText fixdat = MakeFixdat(name, date, missing);
  if (!fixdat.ok) {
    reporter_.FixdatFailed(path, "the fixdat could not be made (the XML writer failed)",
                           std::make_error_code(std::errc::io_error));
    return false;
  }
  FileOptions options;
  options.replaceExisting = settings_.force;
  options.force = settings_.force;
  const FileReport written = WriteWholeFile(path, fixdat.xml, options);
  if (written.outcome != FileOutcome::Done) {
    reporter_.FixdatFailed(path, FailureReason(written.outcome, written.error, false), written.error);
    return false;
  }
  // Set only once the write succeeded, so the totals never name a fixdat that failed.
  totals.fixdat = path;
  totals.fixdatEntries = missing.size();
  return true;
}

}  // namespace romtrim
