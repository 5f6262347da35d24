#include "job_runner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive_reader.h"
#include "output_naming.h"
#include "parallel.h"
#include "stop_signal.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"
#include "vamu/verify.h"

namespace romtrim {

using namespace vamu;
namespace fs = std::filesystem;

// An archive as its jobs read it: one reader, and whether it is the archive
// the plan listed (else its every job fails, as changed).
struct JobRunner::OpenArchive {
  archive_reader::Archive reader;
  std::error_code error;  // why it did not open, or is not the one listed; none when it is
};

JobRunner::JobRunner(const Settings& settings, Reporter& reporter, ProgressLine& progress, DatRun& dats,
                     const std::vector<Job>& jobs, Identified identified)
    : settings_(settings),
      reporter_(reporter),
      progress_(progress),
      jobs_(jobs),
      dats_(dats),
      archives_(jobs.size()),
      identified_(std::move(identified)) {
  identified_.resize(jobs.size());
  progress_.StartRun(PlannedBytes(jobs));
}

JobRunner::~JobRunner() = default;

void JobRunner::Run(const Job& job, std::size_t number, JobResult& end) {
  // The job is this call's own copy, so that the method the read finds
  // (which the listing may not tell) goes into its messages.
  Job own = job;
  ImageStream member;
  end = {};
  if (own.archived && !OpenMember(own, member)) return;
  // Where the job reads its image from, chosen once: the INPUT file, or
  // the member as its archive's reader unpacks it.
  const ImageSource source = own.archived ? ImageSource(member) : ImageSource(own.input);
  if (settings_.info) {
    end = Describe(own, number, source);
  } else if (settings_.verify) {
    Verify(own, number, source, end);
  } else {
    std::optional<VerifyResult> checked;
    end = TrimOrRestore(own, number, source, checked);
    // What the run found is counted in INPUT order, as --verify counts it.
    if (checked && dats_.Counting())
      AfterEarlierJobs([this, number, v = std::move(*checked)] { dats_.Count(number - 1, v); });
  }
}

JobRunner::Identified JobRunner::NameByDat(std::vector<Job>& jobs) {
  Identified found(jobs.size());
  for (std::size_t k = 0; k < jobs.size() && !StopRequested(); ++k) {
    Job& job = jobs[k];
    if (job.Planned() && !job.output.empty()) {
      Job own = job;
      ImageStream member;
      if (!own.archived || OpenMember(own, member)) {
        const ImageSource source = own.archived ? ImageSource(member) : ImageSource(own.input);
        found[k] = Identify(own, k + 1, source, false);
        if (found[k] && found[k]->match) NameJobOutputAfterEntry(settings_, job, found[k]->match->romName);
      }
    }
    if (job.archived && job.archiveLast) EndArchive(job);
    progress_.FileDone(k + 1);
  }
  progress_.Clear();
  return found;
}

std::optional<VerifyResult> JobRunner::Identify(const Job& job, std::size_t number, const ImageSource& source,
                                                bool report) {
  if (std::optional<VerifyResult>& known = identified_[number - 1]) return std::move(known);
  ReadOptions options;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  if (!job.archived && job.seen.exists) options.seen = job.seen;
  VerifyResult v = VerifyImage(source, settings_.fill, &dats_.Index(), options);
  if (report ? !ImageRead(job, v) : v.digestStatus != DigestStatus::Ok || v.read.outcome != FileOutcome::Done)
    return std::nullopt;
  return v;
}

const DatEntry* JobRunner::DamagedOf(const VerifyResult& v) const {
  if (!v.gameCode.empty())
    if (const std::optional<std::vector<const DatEntry*>> same = dats_.Index().WithGameCode(v.gameCode))
      for (const DatEntry* e : *same)
        if (e->size >= v.read.fileSize) return e;
  return nullptr;
}

std::string JobRunner::Unmatched(const VerifyResult& v) const {
  if (const DatEntry* e = DamagedOf(v)) return "damaged: CRC32 differs from " + QuotedDatText(e->name);
  return "unknown";
}

namespace {

// The name a job's output is written by. An output that is the INPUT's own
// entry is written by the INPUT's name: under another spelling (another
// case on a card, where FUSE gives each spelling an inode of its own) the
// file could look like another file.
const std::string& WrittenName(const Job& job) { return job.inPlace ? job.input : job.output; }

JobResult DoneWith(std::uint64_t before, std::uint64_t after) { return {JobResult::Done, {before, after}}; }

// Makes `folder` and those above it that are missing, as mkdir -p does
// (std::filesystem::create_directories: 0777 less the umask). False when
// one cannot be made: `failed` is then the one in the way (a file where a
// folder should be) or the first that could not be made, and `ec` why.
bool MakeFolders(const fs::path& folder, fs::path& failed, std::error_code& ec) {
  if (folder.empty() || fs::create_directories(folder, ec) || !ec) return true;
  // The nearest part that is there, and the one below it that is not.
  fs::path there = folder, below;
  for (std::error_code statEc; !there.empty() && !fs::exists(fs::symlink_status(there, statEc));) {
    below = there;
    if (there == there.parent_path()) break;
    there = there.parent_path();
  }
  std::error_code statEc;
  if (!there.empty() && !fs::is_directory(there, statEc)) {
    failed = there;
    ec = std::make_error_code(std::errc::not_a_directory);
  } else {
    failed = below.empty() ? folder : below;
  }
  return false;
}

}  // namespace

// What every operation takes from the command line: progress and stop.
FileOptions JobRunner::CommonOptions(const Job& job, std::size_t number) {
  FileOptions options;
  options.dryRun = settings_.dryRun;
  options.replaceExisting = settings_.force;
  options.force = settings_.force;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  if (!job.archived && job.seen.exists) options.seen = job.seen;
  return options;
}

std::function<void(std::uint64_t, std::uint64_t)> JobRunner::ProgressOf(const Job& job, std::size_t number) {
  return [this, number, label = InputLabel(job)](std::uint64_t done, std::uint64_t total) {
    progress_.Update(number, label, done, total, ProgressLine::Clock::now());
  };
}

bool JobRunner::OpenMember(Job& job, ImageStream& member) {
  std::unique_ptr<OpenArchive>& open = archives_[job.archiveFirst];
  if (!open) {
    open = std::make_unique<OpenArchive>();
    if (!open->reader.Open(job.input, open->error)) {
      if (!open->error) open->error = archive_reader::Errc::corrupt;
    } else if (!SameAsSeen(job.seen, open->reader.Seen())) {
      open->error = vamu::Errc::changed_since_seen;
    }
  }
  std::error_code error = open->error;
  if (!error && open->reader.MemberStream(job.memberIndex, job.memberPath, job.memberSizeKnown, job.memberSize,
                                              member, job.method, error))
    return true;
  reporter_.Failed(job, job.input, Reason(job, FileOutcome::InputOpenFailed, error), error);
  return false;
}

void JobRunner::EndArchive(const Job& job) {
  if (job.archived) archives_[job.archiveFirst].reset();
}

std::string JobRunner::Reason(const Job& job, FileOutcome outcome, const std::error_code& error) const {
  if (job.archived) {
    const std::string words = ArchiveReason(error, job.member, job.method);
    if (!words.empty()) return words;
  }
  return FailureReason(outcome, error, settings_.restore);
}

std::optional<RestoreReport> JobRunner::WriteResult(const Job& job, const FileOptions& common, RestoreOptions& restore,
                                              std::string& datNote, const ImageSource& source,
                                              std::optional<VerifyResult>& checked) {
  // A member is never worked on in place: it goes to its output's name.
  const std::string& output = source.Stream() ? job.output : WrittenName(job);
  RestoreReport report;
  if (settings_.restore) {
    RestoreOptions options = restore;
    static_cast<FileOptions&>(options) = common;
    if (dats_.Any()) {
      if (!RestoreByDat(job, options, report, datNote, source, checked)) return std::nullopt;
      restore.fill = options.fill;
    } else {
      report = RestoreRom(source, output, options);
    }
  } else {
    TrimOptions options;
    static_cast<FileOptions&>(options) = common;
    // Looked up already (by --dat-names, or by the dry run that compared an
    // existing output): a plain trim.
    if (dats_.Any() && !checked) {
      if (!TrimByDat(job, options, output, report, datNote, source, checked)) return std::nullopt;
    } else {
      static_cast<FileReport&>(report) = TrimRom(source, output, options);
    }
  }
  if (report.outcome != FileOutcome::Done) {
    ReportFailure(job, report);
    return std::nullopt;
  }
  return report;
}

void JobRunner::ReportFailure(const Job& job, const FileReport& report) {
  const bool atOutput =
      report.outcome == FileOutcome::OutputOpenFailed || report.outcome == FileOutcome::OutputWriteFailed;
  reporter_.Failed(job, atOutput ? job.output : job.input, Reason(job, report.outcome, report.error),
                   report.error);
}

// An output other than the INPUT's own entry that exists already is
// looked at first, by a dry run: when it holds what the job would write it
// is up to date; otherwise it is replaced only with --force (a dry run
// tells what a real run would do).
JobResult JobRunner::TrimOrRestore(const Job& job, std::size_t number, const ImageSource& source,
                                   std::optional<VerifyResult>& checked) {
  RestoreOptions restore;
  restore.fill = settings_.fill;  // nothing: the image's own filler
  std::string datNote;
  // With DATs a trim looks its image up in the read that writes it
  // (TrimByDat); what --dat-names found of it is known already, and is
  // told before anything else.
  if (!settings_.restore && dats_.Any() && identified_[number - 1]) {
    checked = Identify(job, number, source, true);
    if (!checked || !TrimAllowed(job, *checked, datNote)) return {};
  }
  FileOptions common = CommonOptions(job, number);
  common.inPlaceAllowed = job.inPlace;

  std::string keptNote;
  std::optional<RestoreReport> done;
  std::error_code ec;
  const bool exists = !job.inPlace && fs::is_regular_file(fs::u8path(job.output), ec);
  // A _trim copy the run skips as an INPUT is never written: it is up to
  // date, or the job fails.
  const auto refuseSkippedCopy = [&]() -> JobResult {
    Job refused = job;
    refused.problem = PlanProblem::OutputIsInput;
    reporter_.FailedPlan(refused);
    return {};
  };
  if (job.outputIsSkippedCopy && !exists) return refuseSkippedCopy();
  if (exists) {
    // One dry run tells both what the job would write and whether the
    // output holds exactly that (a member is read once for both).
    FileOptions probe = common;
    probe.dryRun = true;
    probe.replaceExisting = true;
    probe.compareExisting = true;
    const std::optional<RestoreReport> planned = WriteResult(job, probe, restore, datNote, source, checked);
    if (!planned) return {};
    if (planned->upToDate) {
      reporter_.UpToDate(job, *planned);
      return {JobResult::Skipped, {}};
    }
    if (job.outputIsSkippedCopy) return refuseSkippedCopy();
    if (!settings_.force && !settings_.dryRun) {
      reporter_.Failed(job, job.output, FailureReason(FileOutcome::OutputOpenFailed, vamu::Errc::output_exists, false),
                       vamu::Errc::output_exists);
      return {};
    }
    // A dry run has its answer already.
    if (settings_.dryRun) done = planned;
    if (!settings_.force) keptNote = "would be kept: exists, needs --force";
  }
  // --output-dir's folders are made for a real run only.
  if (!done && settings_.outputDir && !settings_.dryRun && !MadeOutputFolder(job)) return {};
  if (!done) done = WriteResult(job, common, restore, datNote, source, checked);
  if (!done) return {};
  const RestoreReport& report = *done;
  std::vector<std::string> notes;
  if (report.alreadyFull)
    notes.push_back(report.copiedUnchanged ? "already at cartridge size, copied unchanged"
                                           : "already at its cartridge size, nothing written");
  else if (report.capacityUnknown)
    notes.push_back("capacity byte unknown: padded to the next power of two");
  else if (report.capacityBelowSize)
    notes.push_back("capacity byte below the file size: padded to the next power of two");
  // The filler a restore added (with --dat, the match's note says it).
  if (settings_.restore && report.resultSize > report.fileSize && !dats_.Any())
    notes.push_back("padded with " + FillText(report.fill));
  for (const std::string* note : {&datNote, &keptNote})
    if (!note->empty()) notes.push_back(*note);
  std::vector<std::string> warnings;
  if (std::string warning = DamageWarning(report, settings_.restore); !warning.empty())
    warnings.push_back(std::move(warning));
  reporter_.Written(job, report, notes, warnings);
  return DoneWith(report.fileSize, report.resultSize);
}

bool JobRunner::MadeOutputFolder(const Job& job) {
  fs::path failed;
  std::error_code ec;
  if (MakeFolders(fs::u8path(job.output).parent_path(), failed, ec)) return true;
  const std::error_code code(ec.default_error_condition().value(), std::generic_category());
  reporter_.Failed(job, failed.u8string(),
                   "cannot make the folder: " + FailureReason(FileOutcome::OutputOpenFailed, code, false), code);
  return false;
}

// With --dat: the restore at the size and filler of the entry the image
// matches, hashed as it is copied. An image that matches none is restored
// only when forced, and then unverified. False when it was refused, or its
// checksums could not be worked out (reported); `report` tells the rest.
bool JobRunner::RestoreByDat(const Job& job, RestoreOptions& options, RestoreReport& report, std::string& note,
                              const ImageSource& source, std::optional<VerifyResult>& checked) {
  const VerifiedRestoreResult r =
      VerifiedRestore(source, source.Stream() ? job.output : WrittenName(job), settings_.fill, dats_.Index(),
                      settings_.force && !settings_.onlyMatched, options);
  if (r.verify.digestStatus != DigestStatus::Ok) {
    reporter_.Failed(job, job.input, DescribeDigestStatus(r.verify.digestStatus), Errc::digest_failed);
    return false;
  }
  if (r.verify.read.outcome == FileOutcome::Done) checked = r.verify;
  if (r.refused && settings_.onlyMatched) {
    reporter_.Failed(job, job.input, Unmatched(r.verify), Errc::no_match);
    return false;
  }
  if (r.refused) {
    reporter_.Failed(job, job.input,
                     "no match in the DAT; not restored (--force restores it by the capacity rule, unverified)",
                     Errc::no_match);
    return false;
  }
  report = r.restore;
  if (r.verify.read.outcome != FileOutcome::Done) return true;
  options.fill = r.verify.fill;
  note = r.verify.match ? "matches " + QuotedDatText(r.verify.match->name) + ", fill " + FillText(r.verify.fill)
                        : "unverified: no match in the DAT, fill " + FillText(r.verify.fill);
  return true;
}

bool JobRunner::TrimAllowed(const Job& job, const VerifyResult& v, std::string& note) {
  if (!v.match && settings_.onlyMatched) {
    reporter_.Failed(job, job.input, Unmatched(v), Errc::no_match);
    return false;
  }
  note = v.match ? "matches " + QuotedDatText(v.match->name) : "no match in the DAT";
  return true;
}

// With --dat: the trim, with the image looked up in the same read
// (VerifiedTrim). With --only-matched an image of no entry is not written
// at all. False when it was refused, or its checksums could not be worked
// out (reported); `report` tells the rest.
bool JobRunner::TrimByDat(const Job& job, const TrimOptions& options, const std::string& output,
                          RestoreReport& report, std::string& note, const ImageSource& source,
                          std::optional<VerifyResult>& checked) {
  const VerifiedTrimResult r =
      VerifiedTrim(source, output, settings_.fill, dats_.Index(), !settings_.onlyMatched, options);
  if (r.verify.digestStatus != DigestStatus::Ok) {
    reporter_.Failed(job, job.input, DescribeDigestStatus(r.verify.digestStatus), Errc::digest_failed);
    return false;
  }
  static_cast<FileReport&>(report) = r.trim;
  if (r.verify.read.outcome != FileOutcome::Done) return true;  // the trim's failure tells why
  checked = r.verify;
  return TrimAllowed(job, r.verify, note);
}

bool JobRunner::ImageRead(const Job& job, const VerifyResult& v) {
  if (v.digestStatus != DigestStatus::Ok) {
    reporter_.Failed(job, job.input, DescribeDigestStatus(v.digestStatus), Errc::digest_failed);
    return false;
  }
  if (v.read.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, Reason(job, v.read.outcome, v.read.error), v.read.error);
    return false;
  }
  return true;
}

// The checksums of the image as restored, and its match in the DATs.
void JobRunner::Verify(const Job& job, std::size_t number, const ImageSource& source, JobResult& end) {
  ReadOptions options;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  if (!job.archived && job.seen.exists) options.seen = job.seen;
  const DatIndex* index = dats_.Any() ? &dats_.Index() : nullptr;
  const VerifyResult v = VerifyImage(source, settings_.fill, index, options);
  if (!ImageRead(job, v)) return;
  if (!dats_.Any()) {
    end = CountVerified(job, number, v);
    return;
  }
  // What the run found is counted in INPUT order, also with -j, so that the
  // first of two images of one entry is the first given.
  AfterEarlierJobs([this, job, number, v, &end] { end = CountVerified(job, number, v); });
}

JobResult JobRunner::CountVerified(const Job& job, std::size_t number, const VerifyResult& v) {
  const bool checked = dats_.Any();
  const std::optional<std::size_t> duplicateOf = checked ? dats_.Count(number - 1, v) : std::nullopt;
  reporter_.Verified(job, v, checked, duplicateOf ? &jobs_[*duplicateOf] : nullptr);
  if (checked && !v.match) {
    reporter_.ErrorAt(InputLabel(job), "no match in the DAT");
    return {};
  }
  return DoneWith(v.read.fileSize, v.size);
}

// What the image is; its sizes (file, kept) once it was read. With --list
// and --dat, also its checksums, by a read of its own, and what the DATs
// say of it.
JobResult JobRunner::Describe(const Job& job, std::size_t number, const ImageSource& source) {
  InspectOptions inspect;
  inspect.stopRequested = [] { return StopRequested(); };
  if (!job.archived && job.seen.exists) inspect.seen = job.seen;
  const RomInfo info = InspectRom(source, inspect);
  if (info.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, Reason(job, info.outcome, info.error), info.error);
    return {};
  }
  if (dats_.Any()) {
    std::optional<VerifyResult> checked = Identify(job, number, source, true);
    if (!checked) return {};
    DatFinding found{std::move(*checked), nullptr};
    if (!found.verify.match) found.damagedOf = DamagedOf(found.verify);
    // Told and counted in INPUT order, also with -j, as --verify counts.
    AfterEarlierJobs([this, job, number, info, found = std::move(found)] {
      dats_.Count(number - 1, found.verify);
      reporter_.Listed(job, info, found);
    });
    return DoneWith(info.fileSize, info.resultSize);
  }
  // Told in INPUT order, also with -j, so that --list keeps it.
  AfterEarlierJobs([this, job, info] { reporter_.Described(job, info); });
  return DoneWith(info.fileSize, info.resultSize);
}

}  // namespace romtrim
