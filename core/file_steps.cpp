// The steps that the file operations share.
#include "file_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scan.h"

namespace vamu {

namespace {

// How much the system copies between two progress reports.
constexpr std::uint64_t kSystemCopySlice = std::uint64_t{64} << 20;
// Size of each read and write of the block copy.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
// Size of each write of filler.
constexpr std::size_t kFillBlock = std::size_t{1} << 20;
// Size of each forward read of the scan: large enough that the system's
// cost per read is small beside the copy of the bytes, small enough that
// the bytes just read are still in the processor's cache when the scan looks
// at them.
constexpr std::size_t kScanBlock = std::size_t{1} << 20;
// Size of the scan's first read, of the file's last bytes: the filler of
// most images starts inside it, and a small read answers those at once.
constexpr std::size_t kLastBlock = std::size_t{256} << 10;

FileSeen SeenOf(const file_layer::InputFile& file) { return file_layer::SeenAs(file.Id(), file.OpenedStamp()); }

}  // namespace

FileSeen SeeFile(const std::string& path) {
  const file_layer::PathInfo info = file_layer::Inspect(path);
  if (info.kind != file_layer::PathKind::Regular) return {};
  return file_layer::SeenAs(info.id, info.stamp);
}

bool SameAsSeen(const FileSeen& a, const FileSeen& b) {
  if (!a.exists || !b.exists) return false;
  if (a.idKnown && b.idKnown &&
      (a.volume != b.volume || a.indexHigh != b.indexHigh || a.index != b.index))
    return false;
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

bool FileReader::Fail(FileOutcome outcome, std::error_code error) {
  report_.outcome = outcome;
  report_.error = error;
  return false;
}

bool FileReader::Succeed() {
  report_.outcome = FileOutcome::Done;
  report_.error.clear();
  return true;
}

bool FileReader::Stopped(FileOutcome outcome) {
  if (!reading_.stopRequested || !reading_.stopRequested()) return false;
  Fail(outcome, ErrnoError(EINTR));
  return true;
}

void FileReader::Progress(std::uint64_t step) {
  done_ += step;
  if (reading_.progress) reading_.progress(done_, total_);
}

bool FileReader::OpenInput(const std::string& path) {
  file_layer::Error error;
  if (!input_.Open(path, error)) return Fail(FileOutcome::InputOpenFailed, error);
  if (reading_.seen && !SameAsSeen(*reading_.seen, SeenOf(input_)))
    return Fail(FileOutcome::InputOpenFailed, Errc::changed_since_seen);
  report_.fileSize = input_.Size();
  headerLength_ = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, input_.Size()));
  if (!input_.ReadAt(0, header_, headerLength_, error)) return Fail(FileOutcome::InputReadFailed, error);
  NoteHeader();
  return true;
}

void FileReader::NoteHeader() {
  report_.declaredSize = ReadDeclaredUsedSize(header_, headerLength_);
  report_.notImage = report_.fileSize < kDsHeaderSize;
  report_.shortImage = !report_.notImage && report_.fileSize < report_.declaredSize;
}

namespace {

// Whether `length` bytes at `data` are those of `file` at `offset`, as far
// as the file reaches; read into `block`.
bool SameAsFile(file_layer::InputFile& file, std::uint64_t offset, const unsigned char* data, std::size_t length,
                file_layer::ReadBlock& block) {
  if (offset >= file.Size()) return true;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, file.Size() - offset));
  if (block.size() < n) block.resize(n);
  file_layer::Error error;
  return file.ReadAt(offset, block.data(), n, error) && std::memcmp(block.data(), data, n) == 0;
}

}  // namespace

void FileReader::CompareWith(const std::string& path) {
  file_layer::Error error;
  comparing_ = true;
  same_ = existing_.Open(path, error);
}

void FileReader::SettleComparison(std::uint64_t fromInput, std::uint64_t total, unsigned char fill) {
  if (!comparing_) return;
  bool same = same_ && existing_.Size() == total;
  file_layer::ReadBlock ours;
  for (std::uint64_t at = 0; same && !streamed_ && at < fromInput;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, fromInput - at));
    if (ours.size() < n) ours.resize(n);
    file_layer::Error error;
    same = input_.ReadAt(at, ours.data(), n, error) && SameAsFile(existing_, at, ours.data(), n, compared_);
    at += n;
  }
  if (same && total > fromInput) {
    ours.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kFillBlock, total - fromInput)), fill);
    for (std::uint64_t at = fromInput; same && at < total;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ours.size(), total - at));
      same = SameAsFile(existing_, at, ours.data(), n, compared_);
      at += n;
    }
  }
  file_layer::Error error;
  report_.upToDate = same && existing_.CheckUnchanged(error);
}

bool FileReader::ReadStream(const ImageStream& stream, const BlockSink& each) {
  streamed_ = true;
  streamMode_ = stream.newMode;
  if (total_ == 0) total_ = stream.declaredSize;
  report_.fileSize = 0;
  headerLength_ = 0;
  bool ownFailure = false;  // the report says why already
  file_layer::Error error;
  const bool read = stream.read(
      [&](const unsigned char* data, std::size_t length, std::error_code& blockError) {
        if (Stopped(FileOutcome::InputReadFailed)) {
          ownFailure = true;
          blockError = ErrnoError(EINTR);
          return false;
        }
        const std::size_t take = std::min(kHeaderSize - headerLength_, length);
        std::memcpy(header_ + headerLength_, data, take);
        headerLength_ += take;
        if (comparing_ && same_) same_ = SameAsFile(existing_, report_.fileSize, data, length, compared_);
        report_.fileSize += length;
        if (!each(data, length, blockError)) {
          ownFailure = true;
          if (!blockError) blockError = report_.error;
          return false;
        }
        Progress(length);
        return true;
      },
      error);
  if (ownFailure) return false;
  if (!read) return Fail(FileOutcome::InputReadFailed, error);
  NoteHeader();
  return true;
}

// The final run's value is the file's last byte. Its last block is read
// first: a run that starts inside it decides the kept length at once. Only
// when the whole block is of that value is the stretch before it, from the
// base length on, read forward (the order in which disks and cards stream
// fastest), and the run starts behind the last byte of another value there.
bool FileReader::ScanKeptLength() {
  const std::uint64_t size = report_.fileSize;
  const std::uint64_t base = BaseLength(static_cast<std::uint32_t>(report_.declaredSize));
  if (base >= size) {
    report_.resultSize = size;
    return true;
  }
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kLastBlock, size - base)));
  file_layer::Error error;
  if (Stopped(FileOutcome::InputReadFailed)) return false;
  const std::size_t lastLength = block_.size();
  const std::uint64_t lastStart = size - lastLength;
  if (!input_.ReadAt(lastStart, block_.data(), lastLength, error)) return Fail(FileOutcome::InputReadFailed, error);
  Progress(lastLength);
  const unsigned char value = block_[lastLength - 1];
  runValue_ = value;
  if (!IsFillerByte(value)) {  // the file ends in data: kept whole
    report_.resultSize = size;
    return true;
  }
  const std::size_t inLast = FindRunStart(block_.data(), lastLength, value);
  if (inLast != 0 || lastStart == base) {
    report_.resultSize = KeptLength(base, size, lastStart + inLast);
    return true;
  }
  // Read in order, the system's own read-ahead keeps the disk streaming
  // (asked for a wider window here); requests of our own for the stretch
  // ahead (POSIX_FADV_WILLNEED) only competed with it, and cost the scan's
  // thread the submission.
  input_.AdviseSequential();
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, lastStart - base)));
  std::uint64_t runStart = base;  // behind the last byte of another value seen so far
  for (std::uint64_t pos = base; pos < lastStart;) {
    if (Stopped(FileOutcome::InputReadFailed)) return false;
    // Blocks on the file's own boundaries of kScanBlock, the first one
    // shorter.
    const std::uint64_t end = std::min<std::uint64_t>((pos / kScanBlock + 1) * kScanBlock, lastStart);
    const std::size_t chunk = static_cast<std::size_t>(end - pos);
    if (!input_.ReadAt(pos, block_.data(), chunk, error)) return Fail(FileOutcome::InputReadFailed, error);
    Progress(chunk);
    const std::size_t found = FindRunStart(block_.data(), chunk, value);
    if (found != 0) runStart = pos + found;
    pos = end;
  }
  report_.resultSize = KeptLength(base, size, runStart);
  return true;
}

bool FileOperation::PlanOutput(const std::string& outputPath, bool cutInPlace) {
  const file_layer::PathInfo info = file_layer::Inspect(outputPath);
  const bool regular = info.kind == file_layer::PathKind::Regular;
  target_.isInput = regular && options_.inPlaceAllowed &&
                    file_layer::SameFile(info.id, info.stamp, input_.Id(), input_.OpenedStamp());
  target_.exists = regular && !target_.isInput;
  target_.refused = info.kind == file_layer::PathKind::Directory || info.kind == file_layer::PathKind::Other;
  target_.writeProtected = regular && info.writeProtected;
  if (target_.refused) return Fail(FileOutcome::OutputOpenFailed, Errc::not_regular_file);
  // A dry run tells of an output it could not write, too.
  if (target_.exists && !options_.replaceExisting) return Fail(FileOutcome::OutputOpenFailed, Errc::output_exists);
  if (target_.exists && options_.dryRun && options_.compareExisting) CompareWith(outputPath);
  if (target_.isInput && cutInPlace && !options_.dryRun) {
    file_layer::Error error;
    if (!input_.ReopenForWriting(options_.force, error)) {
      return Fail(error == Errc::file_changed ? FileOutcome::InputReadFailed : FileOutcome::OutputOpenFailed, error);
    }
  }
  return true;
}

bool FileOperation::PlanOutput(const std::string& outputPath, const ImageStream& stream) {
  streamed_ = true;
  streamMode_ = stream.newMode;
  return PlanOutput(outputPath, false);
}

bool FileOperation::CopyPrefix(file_layer::TempOutput& output, std::uint64_t length, const CopySink& sink) {
  file_layer::Error error;
  std::uint64_t offset = 0;
  // The system's copy first, a slice at a time so that progress is seen.
  while (options_.systemCopy && !sink && offset < length) {
    if (Stopped(FileOutcome::OutputWriteFailed)) return false;
    const std::uint64_t slice = std::min<std::uint64_t>(kSystemCopySlice, length - offset);
    const std::uint64_t copied = output.SystemCopy(input_, offset, slice);
    offset += copied;
    if (copied != 0) Progress(copied);
    if (copied < slice) break;
  }
  // Whatever is left (all of it where the system does not copy) by blocks.
  while (offset < length) {
    if (Stopped(FileOutcome::OutputWriteFailed)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, length - offset));
    if (block_.size() < chunk) block_.resize(chunk);
    if (!input_.ReadAt(offset, block_.data(), chunk, error)) return Fail(FileOutcome::InputReadFailed, error);
    if (sink) sink(block_.data(), chunk);
    if (!output.Write(block_.data(), chunk, error)) return Fail(FileOutcome::OutputWriteFailed, error);
    offset += chunk;
    Progress(chunk);
  }
  return true;
}

bool FileOperation::WriteFill(file_layer::TempOutput& output, unsigned char value, std::uint64_t count,
                              bool progress) {
  if (count == 0) return true;
  block_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kFillBlock, count)), value);
  file_layer::Error error;
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), left));
    if (Stopped(FileOutcome::OutputWriteFailed)) return false;
    if (!output.Write(block_.data(), chunk, error)) return Fail(FileOutcome::OutputWriteFailed, error);
    left -= chunk;
    if (progress) Progress(chunk);
  }
  return true;
}

bool FileOperation::WriteThroughTemp(const std::string& outputPath, bool replacing, std::uint64_t room,
                                     const std::function<bool(file_layer::TempOutput&)>& content) {
  file_layer::OutputRules rules;
  rules.replaceExisting = replacing;
  rules.force = options_.force;
  rules.newMode = streamed_ ? streamMode_ : input_.Mode() & 0777;
  file_layer::Error error;
  file_layer::TempOutput output;
  if (!output.Create(outputPath, rules, error)) return Fail(FileOutcome::OutputOpenFailed, error);
  if (room != 0 && !output.CheckRoom(room, error)) return Fail(FileOutcome::OutputWriteFailed, error);
  if (!content(output)) return false;  // the temporary file goes with `output`
  // Bytes written behind the copy's back would be lost in it.
  if (!streamed_ && !input_.CheckUnchanged(error)) return Fail(FileOutcome::InputReadFailed, error);
  input_.Close();
  const file_layer::FileId written = output.Id();
  if (!output.Commit(error)) return Fail(FileOutcome::OutputWriteFailed, error);
  // In place only when the input's own name now holds the result (not when
  // the output was another name, a hard link, of the same file).
  report_.inPlace = target_.isInput && file_layer::Inspect(input_.Path()).id == written;
  return true;
}

bool FileOperation::CutInPlace(std::uint64_t length) {
  report_.inPlace = true;
  if (options_.dryRun || length == report_.fileSize) return true;
  file_layer::Error error;
  if (!input_.CutTo(length, error)) {
    return Fail(error == Errc::file_changed ? FileOutcome::InputReadFailed : FileOutcome::OutputWriteFailed, error);
  }
  return true;
}

}  // namespace vamu
