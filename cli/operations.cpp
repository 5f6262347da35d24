#include "operations.h"

#include <ctime>

#include "vamu/fixdat.h"

#include "stop_signal.h"
#include "vamu/verify.h"
#include "vamu/rom_trim.h"

using namespace vamu;

Operations::Operations(const Settings& settings, Reporter& reporter, ProgressLine& progress)
    : settings_(settings), reporter_(reporter), progress_(progress) {}

bool Operations::LoadDats() {
  for (const std::string& path : settings_.dats) {
    DatFile dat = ReadDatFile(path);
    for (const DatWarning& w : dat.warnings)
      reporter_.Warn(path, "line " + std::to_string(w.line) + ": " + w.message);
    switch (dat.status) {
      case DatStatus::Ok: break;
      case DatStatus::OpenFailed:
      case DatStatus::ReadFailed:
        reporter_.Error(path, FailureReason(FileOutcome::InputReadFailed, dat.systemError, false));
        return false;
      case DatStatus::Malformed:
        reporter_.Error(path, "line " + std::to_string(dat.errorLine) + ": " + dat.error);
        return false;
      case DatStatus::NoEntries:
        reporter_.Error(path, "no usable entry in this DAT");
        return false;
    }
    index_.Add(dat);
    dats_.push_back(std::move(dat));
  }
  if (settings_.verify && !dats_.empty()) coverage_.emplace(index_);
  // A fixdat that could not be written is told before the run, not after.
  if (settings_.fixdat) {
    FileOptions check;
    check.dryRun = true;
    check.replaceExisting = settings_.force;
    const FileReport there = WriteWholeFile(*settings_.fixdat, "", check);
    if (there.outcome != FileOutcome::Done) {
      reporter_.Error(*settings_.fixdat, FailureReason(there.outcome, there.systemError, false));
      return false;
    }
  }
  return true;
}

std::optional<JobSizes> Operations::Perform(const Job& job, std::size_t number) {
  if (settings_.info) return Describe(job);
  if (settings_.verify) return Verify(job, number);
  return TrimOrRestore(job, number);
}

// What every operation takes from the command line: progress and stop.
template <class Options>
Options Operations::CommonOptions(const Job& job, std::size_t number) {
  Options options;
  options.dryRun = settings_.dryRun;
  options.replaceExisting = settings_.force;
  options.force = settings_.force;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  return options;
}

std::function<void(std::uint64_t, std::uint64_t)> Operations::ProgressOf(const Job& job, std::size_t number) {
  return [this, number, label = Quoted(job.input)](std::uint64_t done, std::uint64_t total) {
    progress_.Update(number, label, done, total, ProgressLine::Clock::now());
  };
}

std::optional<JobSizes> Operations::TrimOrRestore(const Job& job, std::size_t number) {
  std::vector<std::string> notes;
  FileReport report;
  if (settings_.restore) {
    RestoreOptions options = CommonOptions<RestoreOptions>(job, number);
    options.fill = settings_.fill.value_or(options.fill);
    std::string datNote;
    if (!dats_.empty() && !SizeFromDat(job, options, datNote)) return std::nullopt;
    const RestoreReport restored = RestoreRomFile(job.input, job.output, options);
    if (restored.alreadyFull)
      notes.push_back(restored.copiedUnchanged ? "already at cartridge size, copied unchanged"
                                               : "already at its cartridge size, nothing written");
    else if (restored.capacityUnknown)
      notes.push_back("capacity byte unknown: padded to the next power of two");
    else if (restored.capacityBelowSize)
      notes.push_back("capacity byte below the file size: padded to the next power of two");
    if (!datNote.empty()) notes.push_back(datNote);
    report = restored;
  } else {
    report = TrimRomFile(job.input, job.output, CommonOptions<TrimOptions>(job, number));
  }
  if (report.outcome != FileOutcome::Done) {
    const bool atOutput = report.outcome == FileOutcome::OutputOpenFailed ||
                          report.outcome == FileOutcome::OutputWriteFailed;
    reporter_.Failed(job, atOutput ? job.output : job.input,
                     FailureReason(report.outcome, report.systemError, settings_.restore),
                     report.systemError);
    return std::nullopt;
  }
  if (!settings_.restore && report.fileSize < report.declaredSize)
    reporter_.Warn(job.input, "ends " + std::to_string(report.declaredSize - report.fileSize) +
                                  " bytes before the used area its header declares (damaged, or cut by "
                                  "another tool); kept whole");
  reporter_.Written(job, report, notes);
  return JobSizes{report.fileSize, report.resultSize};
}

// With --dat: the restore's size and filler from the entry the image
// matches. An image that matches none is restored only when forced, and
// then unverified.
bool Operations::SizeFromDat(const Job& job, RestoreOptions& options, std::string& note) {
  ReadOptions read;  // Ctrl-C and the progress line during the read as well
  read.progress = options.progress;
  read.stopRequested = options.stopRequested;
  const VerifyResult v = VerifyImage(job.input, settings_.fill, &index_, read);
  if (!ImageRead(job, v)) return false;
  if (v.match) {
    options.size = v.size;
    options.fill = v.fill;
    note = "matches " + Quoted(v.match->name) + ", fill " + FillText(v.fill);
  } else if (!settings_.force) {
    reporter_.Failed(job, job.input,
                     "no match in the DAT; not restored (--force restores it by the capacity rule, unverified)", 0);
    return false;
  } else {
    note = "unverified: no match in the DAT";
  }
  return true;
}

bool Operations::ImageRead(const Job& job, const VerifyResult& v) {
  if (v.digestStatus != DigestStatus::Ok) {
    reporter_.Failed(job, job.input, DescribeDigestStatus(v.digestStatus), 0);
    return false;
  }
  if (v.read.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, FailureReason(v.read.outcome, v.read.systemError, settings_.restore),
                     v.read.systemError);
    return false;
  }
  return true;
}

// The checksums of the image as restored, and its match in the DATs.
std::optional<JobSizes> Operations::Verify(const Job& job, std::size_t number) {
  ReadOptions options;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  const VerifyResult v = VerifyImage(job.input, settings_.fill, dats_.empty() ? nullptr : &index_, options);
  if (!ImageRead(job, v)) return std::nullopt;
  const bool checked = !dats_.empty();
  std::string duplicateOf;
  if (v.match && coverage_) duplicateOf = coverage_->Found(*v.match, job.input).value_or("");
  if (!duplicateOf.empty()) ++duplicates_;
  if (checked && !v.match) ++unknown_;
  reporter_.Verified(job, v, checked, duplicateOf);
  if (checked && !v.match) {
    reporter_.Error(job.input, "no match in the DAT");
    return std::nullopt;
  }
  return JobSizes{v.read.fileSize, v.size};
}

// What the image is; its sizes (file, kept) once it was read.
std::optional<JobSizes> Operations::Describe(const Job& job) {
  InspectOptions inspect;
  inspect.stopRequested = [] { return StopRequested(); };
  const RomInfo info = InspectRomFile(job.input, inspect);
  if (info.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, FailureReason(info.outcome, info.systemError, false), info.systemError);
    return std::nullopt;
  }
  reporter_.Described(job, info);
  return JobSizes{info.fileSize, info.resultSize};
}

bool Operations::Finish(RunTotals& totals) {
  if (!coverage_) return true;
  for (std::size_t d = 0; d < dats_.size() && d < index_.dats(); ++d)
    totals.dats.push_back({dats_[d].path, coverage_->Entries(d), coverage_->FoundIn(d)});
  totals.unknown = unknown_;
  totals.duplicates = duplicates_;
  if (!settings_.fixdat || StopRequested()) return true;
  return WriteFixdat(totals);
}

// The entries no image matched, of every DAT, as one Logiqx DAT named after
// them and dated today.
bool Operations::WriteFixdat(RunTotals& totals) {
  const std::string& path = *settings_.fixdat;
  std::vector<const DatEntry*> missing;
  std::string name;
  for (std::size_t d = 0; d < index_.dats(); ++d) {
    const std::vector<const DatEntry*> of = coverage_->Missing(d);
    missing.insert(missing.end(), of.begin(), of.end());
    const std::string& datName = dats_[d].name.empty() ? dats_[d].path : dats_[d].name;
    name += (name.empty() ? "" : " + ") + datName;
  }
  char date[16] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d", local);
  const FixdatText fixdat = MakeFixdat(name, date, missing);
  if (!fixdat.ok) {
    reporter_.Error(path, "the fixdat could not be made (the XML writer failed)");
    return false;
  }
  FileOptions options;
  options.replaceExisting = settings_.force;
  options.force = settings_.force;
  const FileReport written = WriteWholeFile(path, fixdat.xml, options);
  if (written.outcome != FileOutcome::Done) {
    reporter_.Error(path, FailureReason(written.outcome, written.systemError, false));
    return false;
  }
  totals.fixdat = path;
  totals.fixdatEntries = missing.size();
  return true;
}
