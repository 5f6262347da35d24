/*
 * Carries out one job at a time: reads an image from a plain file or an archive member, then
 * describes it, verifies its checksums, or trims or restores it into the job's output. LoadDats
 * has to succeed before the first job, because the later steps treat an empty DAT list as a run
 * without DATs. Perform opens the member if there is one and picks the operation; `archive_` and
 * `member_` carry that source to the later steps and hold good until the next Perform. Failures
 * are reported where they are found, and the job then returns an empty JobResult, which counts as
 * Failed.
 */
#include "operations.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "archive_reader.h"
#include "stop_signal.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"
#include "vamu/verify.h"

using namespace vamu;
namespace fs = std::filesystem;

Operations::Operations(const Settings& settings, Reporter& reporter, ProgressLine& progress)
    : settings_(settings), reporter_(reporter), progress_(progress) {}

// Stops at the first DAT that cannot be used; those before it stay loaded, so after false the
// caller must not go on to the jobs. Warnings are passed on before the status is looked at, so
// they appear even for a DAT that is then refused.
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
    // Indexed before the move, which may leave `dat` without its entries.
    index_.Add(dat);
    dats_.push_back(std::move(dat));
  }
  return true;
}

// Defined here because destroying `archive_` needs the complete Archive type, which
// archive_reader.h supplies.
Operations::~Operations() = default;

// --info wins over --verify, and both win over writing, so neither of them reaches the code that
// touches an output.
JobResult Operations::Perform(const Job& job, std::size_t number) {
  // Drops the previous job's archive first. The reader in `member_` goes through `archive_`, so an
  // old `member_` must not be read after this.
  archive_.reset();
  if (job.archived && !OpenMember(job)) return {};
  if (settings_.info) return Describe(job);
  if (settings_.verify) return Verify(job, number);
  return TrimOrRestore(job, number);
}

namespace {

JobResult DoneWith(std::uint64_t before, std::uint64_t after) { return {JobResult::Done, {before, after}}; }

// Files are compared in blocks of 1 MiB, so memory use does not grow with the image.
constexpr std::size_t kCompareBlock = std::size_t{1} << 20;

// Whether the existing file `output` holds what the job would write: the
// first `kept` bytes of the input (`prefixSame` reads `out` past them and
// says whether they agree), then `padding` bytes of `fill`. Sizes are
// compared first.
bool HoldsResult(const std::string& output, std::uint64_t kept, std::uint64_t padding, unsigned char fill,
                 const std::function<bool(std::ifstream& out)>& prefixSame) {
  std::error_code ec;
  const fs::path out = fs::u8path(output);
  // With 700 bytes kept and 324 of padding, only a file of 1024 bytes is read any further. A size
  // that cannot be had counts as different.
  if (fs::file_size(out, ec) != kept + padding || ec) return false;
  std::ifstream b(out, std::ios::binary);
  // `prefixSame` must leave the stream at offset `kept`, since the padding check below reads on
  // from there.
  if (!b || !prefixSame(b)) return false;
  std::vector<char> y(kCompareBlock);
  // Padding of 2.5 MiB is read as 1, 1 and 0.5 MiB. With no padding, as after a trim, the loop
  // does not run and the prefix alone decides.
  for (std::uint64_t left = padding; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBlock, left));
    if (!b.read(y.data(), static_cast<std::streamsize>(n))) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(y[i]) != fill) return false;
    left -= n;
  }
  return true;
}

// Whether the next `length` bytes of `a` and `b` agree.
bool SameBytes(std::istream& a, std::istream& b, std::uint64_t length) {
  std::vector<char> x(kCompareBlock), y(kCompareBlock);
  for (std::uint64_t left = length; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBlock, left));
    // A short read on either side counts as a difference, so a file that has shrunk since its size
    // was taken is not called equal.
    if (!a.read(x.data(), static_cast<std::streamsize>(n)) || !b.read(y.data(), static_cast<std::streamsize>(n)) ||
        std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    left -= n;
  }
  return true;
}

// A stream that compares what passes through it with `file`, as far as
// either reaches (`same` goes false at the first difference).
ImageStream Comparing(const ImageStream& inner, std::ifstream& file, bool& same) {
  // The copy keeps the declared size and replaces the reader. The new reader holds `inner`, `file`
  // and `same` by reference, so all three must outlive the returned stream.
  ImageStream s = inner;
  s.read = [&inner, &file, &same](const BlockSink& sink, int& error) {
    std::vector<char> buffer;
    return inner.read(
        [&](const unsigned char* data, std::size_t length, int& e) {
          // Only the bytes the file still had are compared: with 700 left and a block of 1000, the
          // first 700 count, and later blocks skip the comparison because the stream has failed.
          // `same` can therefore stay true for a shorter file; the caller has to compare sizes
          // too.
          if (same && file) {
            buffer.resize(length);
            file.read(buffer.data(), static_cast<std::streamsize>(length));
            same = std::memcmp(buffer.data(), data, static_cast<std::size_t>(file.gcount())) == 0;
          }
          // The block goes on whether or not it matched, so the trim or restore behind it sees the
          // same image as without the comparison.
          return sink(data, length, e);
        },
        error);
  };
  return s;
}

}  // namespace

// What every operation takes from the command line: progress and stop.
FileOptions Operations::CommonOptions(const Job& job, std::size_t number) {
  FileOptions options;
  options.dryRun = settings_.dryRun;
  options.replaceExisting = settings_.force;
  // --force sets both switches: replacing an existing output, and the library's own `force`.
  // In-place writing is not decided here; TrimOrRestore adds it.
  options.force = settings_.force;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  return options;
}

std::function<void(std::uint64_t, std::uint64_t)> Operations::ProgressOf(const Job& job, std::size_t number) {
  // The label is captured by value because the callback is called after this function has
  // returned.
  return [this, number, label = InputLabel(job)](std::uint64_t done, std::uint64_t total) {
    progress_.Update(number, label, done, total, ProgressLine::Clock::now());
  };
}

// The archive of a member's job, opened again for its one read.
bool Operations::OpenMember(const Job& job) {
  archive_ = std::make_unique<archive_reader::Archive>();
  int error = 0;
  // The index comes from the plan, so it is checked against the archive as it is now, which may
  // list fewer members.
  if (!archive_->Open(job.input, error) || job.memberIndex >= archive_->Members().size()) {
    // An archive that opened but lacks the member leaves no error code; it is given the one for a
    // corrupt archive so that the report has a reason.
    if (error == 0) error = archive_reader::kErrCorrupt;
    reporter_.Failed(job, job.input, Reason(job, FileOutcome::InputOpenFailed, error), error);
    return false;
  }
  const archive_reader::Member& member = archive_->Members()[job.memberIndex];
  member_ = ImageStream();
  member_.declaredSize = member.sizeKnown ? member.size : 0;
  // Captures the index instead of the job, and looks up `archive_` when the read happens.
  member_.read = [this, index = job.memberIndex](const BlockSink& sink, int& readError) {
    archive_reader::ReadCallbacks callbacks;
    callbacks.sink = sink;
    return archive_->ReadMember(index, callbacks, readError);
  };
  return true;
}

std::string Operations::Reason(const Job& job, FileOutcome outcome, int error) const {
  if (job.archived && archive_) {
    // The method as the opened archive gives it is preferred; the plan's is used when the index is
    // out of range.
    const std::string method =
        job.memberIndex < archive_->Members().size() ? archive_->Members()[job.memberIndex].method : job.method;
    const std::string words = ArchiveReason(error, job.member, method);
    // No words means the code is not one of the archive reader's, and the general wording below
    // applies.
    if (!words.empty()) return words;
  }
  return FailureReason(outcome, error, settings_.restore);
}

RestoreReport Operations::Apply(const Job& job, const FileOptions& common, const RestoreOptions& restore,
                                const ImageStream* stream) const {
  // A stream passed in takes precedence, then the job's member; with neither, the INPUT is read by
  // its path.
  if (!stream && job.archived) stream = &member_;
  if (settings_.restore) {
    RestoreOptions options = restore;
    // Assigns only the FileOptions part, so the size and filler already chosen in `restore`
    // survive.
    static_cast<FileOptions&>(options) = common;
    return stream ? RestoreRomStream(*stream, job.output, options) : RestoreRomFile(job.input, job.output, options);
  }
  TrimOptions options;
  static_cast<FileOptions&>(options) = common;
  // A trim fills only the FileReport part; the fields particular to a restore keep their defaults,
  // so callers handle one report type.
  RestoreReport report;
  static_cast<FileReport&>(report) =
      stream ? TrimRomStream(*stream, job.output, options) : TrimRomFile(job.input, job.output, options);
  return report;
}

void Operations::ReportFailure(const Job& job, const FileReport& report) {
  // Failures to open or write the output are shown at the output's path, others at the INPUT's.
  const bool atOutput =
      report.outcome == FileOutcome::OutputOpenFailed || report.outcome == FileOutcome::OutputWriteFailed;
  reporter_.Failed(job, atOutput ? job.output : job.input, Reason(job, report.outcome, report.systemError),
                   report.systemError);
}

// An output other than the INPUT's own entry that exists already is
// looked at first, by a dry run: when it holds what the job would write it
// is up to date; otherwise it is replaced only with --force (a dry run
// tells what a real run would do).
JobResult Operations::TrimOrRestore(const Job& job, std::size_t number) {
  RestoreOptions restore;
  restore.fill = settings_.fill.value_or(restore.fill);
  std::string datNote;
  FileOptions common = CommonOptions(job, number);
  // Must come before the probe below: the size and filler it sets decide what the existing output
  // is compared with.
  if (settings_.restore && !dats_.empty() && !SizeFromDat(job, common, restore, datNote)) return {};
  common.inPlaceAllowed = job.inPlace;

  std::string keptNote;
  std::optional<RestoreReport> done;
  std::error_code ec;
  if (!job.inPlace && fs::is_regular_file(fs::u8path(job.output), ec)) {
    FileOptions probe = common;
    probe.dryRun = true;
    // Without this the existing output itself would stop the probe; as a dry run it replaces
    // nothing.
    probe.replaceExisting = true;
    // A member is read once for both: the plan, and the comparison with
    // the output as it passes.
    std::ifstream existing(fs::u8path(job.output), std::ios::binary);
    // Starts false when the output cannot be opened, so it is not taken for up to date.
    bool memberSame = static_cast<bool>(existing);
    const ImageStream compared = Comparing(member_, existing, memberSame);
    const RestoreReport planned = Apply(job, probe, restore, job.archived ? &compared : nullptr);
    if (planned.outcome != FileOutcome::Done) {
      ReportFailure(job, planned);
      return {};
    }
    // For a trim from 1000 bytes to 700, 700 are kept and the padding is 0; for a restore from 700
    // to 1024, 700 are kept and the padding is 324.
    const std::uint64_t kept = std::min(planned.fileSize, planned.resultSize);
    const auto prefixSame = [&](std::ifstream& out) {
      // What was compared covers the kept part, once the sizes agree.
      if (job.archived) return memberSame && out.seekg(static_cast<std::streamoff>(kept)).good();
      std::ifstream in(fs::u8path(job.input), std::ios::binary);
      return in && SameBytes(in, out, kept);
    };
    if (HoldsResult(job.output, kept, planned.resultSize - kept, restore.fill, prefixSame)) {
      reporter_.UpToDate(job);
      return {JobResult::Skipped, {}};
    }
    if (!settings_.force && !settings_.dryRun) {
      reporter_.Failed(job, job.output, FailureReason(FileOutcome::OutputOpenFailed, kOutputExists, false),
                       kOutputExists);
      return {};
    }
    // A dry run has its answer already.
    if (settings_.dryRun) done = planned;
    // Reached without --force only in a dry run, since a real run has returned above.
    if (!settings_.force) keptNote = "would be kept: exists, needs --force";
  }
  const RestoreReport report = done ? *done : Apply(job, common, restore);
  if (report.outcome != FileOutcome::Done) {
    ReportFailure(job, report);
    return {};
  }
  std::vector<std::string> notes;
  if (report.alreadyFull)
    notes.push_back(report.copiedUnchanged ? "already at cartridge size, copied unchanged"
                                           : "already at its cartridge size, nothing written");
  else if (report.capacityUnknown)
    notes.push_back("capacity byte unknown: padded to the next power of two");
  else if (report.capacityBelowSize)
    notes.push_back("capacity byte below the file size: padded to the next power of two");
  for (const std::string* note : {&datNote, &keptNote})
    if (!note->empty()) notes.push_back(*note);
  // The test also keeps the unsigned subtraction from wrapping. The job still counts as done; this
  // is only a warning.
  if (!settings_.restore && report.fileSize < report.declaredSize)
    reporter_.Warn(job.input, (job.archived ? "(" + job.member + ") " : std::string()) + "ends " + std::to_string(report.declaredSize - report.fileSize) +
                                  " bytes before the used area its header declares (damaged, or cut by "
                                  "another tool); kept whole");
  reporter_.Written(job, report, notes);
  return DoneWith(report.fileSize, report.resultSize);
}

// With --dat: the restore's size and filler from the entry the image
// matches. An image that matches none is restored only when forced, and
// then unverified.
bool Operations::SizeFromDat(const Job& job, const ProgressOptions& during, RestoreOptions& options,
                             std::string& note) {
  ReadOptions read;  // Ctrl-C and the progress line during the read as well
  static_cast<ProgressOptions&>(read) = during;
  const VerifyResult v = job.archived ? VerifyImageStream(member_, settings_.fill, &index_, read)
                                      : VerifyImage(job.input, settings_.fill, &index_, read);
  if (!ImageRead(job, v)) return false;
  if (v.match) {
    // Replaces the filler taken from the settings, so both the writing and the up-to-date check
    // use the one that matched.
    options.size = v.size;
    options.fill = v.fill;
    note = "matches " + Quoted(v.match->name) + ", fill " + FillText(v.fill);
  } else if (!settings_.force) {
    reporter_.Failed(job, job.input,
                     "no match in the DAT; not restored (--force restores it by the capacity rule, unverified)",
                     kNoMatch);
    return false;
  } else {
    // Size and filler stay as they were, which leaves the size to the capacity rule.
    note = "unverified: no match in the DAT";
  }
  return true;
}

// Shared by the DAT lookup and --verify, so that neither uses a match or checksums from an image
// that was not fully read.
bool Operations::ImageRead(const Job& job, const VerifyResult& v) {
  if (v.digestStatus != DigestStatus::Ok) {
    reporter_.Failed(job, job.input, DescribeDigestStatus(v.digestStatus), kDigestFailed);
    return false;
  }
  if (v.read.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, Reason(job, v.read.outcome, v.read.systemError), v.read.systemError);
    return false;
  }
  return true;
}

// The checksums of the image as restored, and its match in the DATs.
JobResult Operations::Verify(const Job& job, std::size_t number) {
  ReadOptions options;
  options.progress = ProgressOf(job, number);
  options.stopRequested = [] { return StopRequested(); };
  // Without DATs no index is passed, and a missing match is then no failure.
  const DatIndex* index = dats_.empty() ? nullptr : &index_;
  const VerifyResult v = job.archived ? VerifyImageStream(member_, settings_.fill, index, options)
                                      : VerifyImage(job.input, settings_.fill, index, options);
  if (!ImageRead(job, v)) return {};
  const bool checked = !dats_.empty();
  // The checksums are reported even when no entry matches; the job fails after that.
  reporter_.Verified(job, v, checked);
  if (checked && !v.match) {
    reporter_.ErrorAt(InputLabel(job), "no match in the DAT");
    return {};
  }
  return DoneWith(v.read.fileSize, v.size);
}

// What the image is; its sizes (file, kept) once it was read.
JobResult Operations::Describe(const Job& job) {
  // Takes the stop check but no progress callback, unlike the other operations.
  InspectOptions inspect;
  inspect.stopRequested = [] { return StopRequested(); };
  const RomInfo info = job.archived ? InspectRomStream(member_, inspect) : InspectRomFile(job.input, inspect);
  if (info.outcome != FileOutcome::Done) {
    reporter_.Failed(job, job.input, Reason(job, info.outcome, info.systemError), info.systemError);
    return {};
  }
  reporter_.Described(job, info);
  return DoneWith(info.fileSize, info.resultSize);
}
