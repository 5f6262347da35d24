// The kept-length rule and the file-level trim.
#include "rom_trim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "copy_prefix.h"
#include "file_layer.h"

namespace {

// Size of each read and write. Memory use is a few of these, whatever the
// size of the image.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// How far ahead of the backward scan the system is asked to read.
constexpr std::uint64_t kReadAhead = std::uint64_t{16} << 20;
// How far the scan goes between two such requests.
constexpr std::uint64_t kReadAheadStep = std::uint64_t{8} << 20;
// How much the system copies between two progress reports.
constexpr std::uint64_t kSystemCopySlice = std::uint64_t{64} << 20;

std::uint64_t BaseLength(std::uint32_t usedRomSize) {
  return std::uint64_t{usedRomSize} + kTrimMargin;
}

std::uint64_t KeptAfterData(std::uint64_t lastDataOffset, std::uint64_t fileSize) {
  return std::min(lastDataOffset + kTrimMargin, fileSize);
}

}  // namespace

std::uint32_t ReadUsedRomSize(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length < kUsedRomSizeOffset + 4) return 0;
  const unsigned char* p = header + kUsedRomSizeOffset;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

namespace {

// Eight bytes at a time: a byte is filler exactly when all its bits are equal,
// so a word is all filler when no bit differs from its lower neighbour within
// its byte.
constexpr std::uint64_t kLowBitsClear = 0xFEFEFEFEFEFEFEFEull;

inline std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint64_t NonFillerBits(std::uint64_t w) { return (w ^ (w << 1)) & kLowBitsClear; }

}  // namespace

std::size_t FindDataEnd(const unsigned char* data, std::size_t length) {
  std::size_t i = length;
  // Bytes past the last whole 32-byte run, one by one.
  while (i % 32 != 0) {
    if (!IsFillerByte(data[i - 1])) return i;
    --i;
  }
  // Then 32 bytes a step, backward; a step with data is searched bytewise.
  while (i >= 32) {
    const unsigned char* p = data + i - 32;
    const std::uint64_t any = NonFillerBits(LoadWord(p)) | NonFillerBits(LoadWord(p + 8)) |
                              NonFillerBits(LoadWord(p + 16)) | NonFillerBits(LoadWord(p + 24));
    if (any != 0) {
      for (std::size_t k = i; k > i - 32; --k) {
        if (!IsFillerByte(data[k - 1])) return k;
      }
    }
    i -= 32;
  }
  return 0;
}

std::uint64_t ComputeTrimmedLength(const unsigned char* image, std::uint64_t fileSize,
                                   std::uint32_t usedRomSize) {
  const std::uint64_t base = BaseLength(usedRomSize);
  if (base >= fileSize) return fileSize;
  const std::size_t end = FindDataEnd(image + base, static_cast<std::size_t>(fileSize - base));
  if (end == 0) return base;
  return KeptAfterData(base + end - 1, fileSize);
}

bool ReadHeader(file_layer::InputFile& input, unsigned char (&header)[kHeaderSize],
                std::size_t& length, int& error) {
  length = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, input.Size()));
  return input.ReadAt(0, header, length, error);
}

OutputTarget InspectOutput(const std::string& outputPath, const file_layer::InputFile& input) {
  const file_layer::PathInfo info = file_layer::Inspect(outputPath);
  OutputTarget target;
  target.isInput = info.kind == file_layer::PathKind::Regular && info.id == input.Id();
  target.exists = info.kind == file_layer::PathKind::Regular && !target.isInput;
  target.refused = info.kind == file_layer::PathKind::Directory || info.kind == file_layer::PathKind::Other;
  return target;
}

TrimOutcome CopyPrefix(file_layer::InputFile& input, file_layer::TempOutput& output,
                       std::uint64_t length, bool systemCopy, std::vector<unsigned char>& block,
                       const std::function<void(std::uint64_t)>& step,
                       const std::function<bool()>& stop, int& error) {
  auto stopped = [&stop, &error] {
    if (!stop || !stop()) return false;
    error = EINTR;
    return true;
  };
  std::uint64_t offset = 0;
  // The system's copy first, a slice at a time so that progress is seen.
  while (systemCopy && offset < length) {
    if (stopped()) return TrimOutcome::OutputWriteFailed;
    const std::uint64_t slice = std::min<std::uint64_t>(kSystemCopySlice, length - offset);
    const std::uint64_t copied = output.SystemCopy(input, offset, slice);
    offset += copied;
    if (copied != 0) step(copied);
    if (copied < slice) break;
  }
  // Whatever is left (all of it where the system does not copy) by blocks.
  while (offset < length) {
    if (stopped()) return TrimOutcome::OutputWriteFailed;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length - offset));
    if (block.size() < chunk) block.resize(chunk);
    if (!input.ReadAt(offset, block.data(), chunk, error)) return TrimOutcome::InputReadFailed;
    if (!output.Write(block.data(), chunk, error)) return TrimOutcome::OutputWriteFailed;
    offset += chunk;
    step(chunk);
  }
  return TrimOutcome::Trimmed;
}

namespace {

class TrimRun {
 public:
  TrimRun(const std::string& in, const std::string& out, const TrimOptions& options)
      : in_(in), out_(out), options_(options) {}

  TrimReport Run();

 private:
  TrimReport Fail(TrimOutcome outcome, int error) {
    report_.outcome = outcome;
    report_.systemError = error;
    return report_;
  }
  void Progress(std::uint64_t step) {
    done_ += step;
    if (options_.progress) options_.progress(done_, total_);
  }
  bool Scan(std::uint32_t usedRomSize, int& error);
  // Trimmed on success, else InputReadFailed or OutputWriteFailed.
  TrimOutcome Copy(file_layer::TempOutput& output, int& error);
  TrimReport CutInPlace();
  TrimReport WriteCopy();

  const std::string& in_;
  const std::string& out_;
  const TrimOptions& options_;
  file_layer::InputFile input_;
  std::vector<unsigned char> block_;
  TrimReport report_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

// Scans backward from the end for the last data byte at or beyond the base
// length; the first one found decides the kept length.
bool TrimRun::Scan(std::uint32_t usedRomSize, int& error) {
  const std::uint64_t size = report_.fileSize;
  const std::uint64_t base = BaseLength(usedRomSize);
  if (base >= size) {
    report_.keptLength = size;
    return true;
  }
  std::uint64_t pos = size;
  std::uint64_t nextHint = size;
  while (pos > base) {
    if (options_.stopRequested && options_.stopRequested()) {
      error = EINTR;
      return false;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, pos - base));
    const std::uint64_t start = pos - chunk;
    // Reading backward defeats the system's read-ahead: now and then ask
    // for the stretch below before it is needed.
    if (start > base && start <= nextHint) {
      const std::uint64_t ahead = std::min<std::uint64_t>(kReadAhead, start - base);
      input_.AdviseWillNeed(start - ahead, ahead);
      nextHint = start - std::min<std::uint64_t>(kReadAheadStep, start);
    }
    if (!input_.ReadAt(start, block_.data(), chunk, error)) return false;
    Progress(chunk);
    const std::size_t end = FindDataEnd(block_.data(), chunk);
    if (end != 0) {
      report_.keptLength = KeptAfterData(start + end - 1, size);
      return true;
    }
    pos = start;
  }
  report_.keptLength = base;
  return true;
}

TrimOutcome TrimRun::Copy(file_layer::TempOutput& output, int& error) {
  return CopyPrefix(input_, output, report_.keptLength, options_.systemCopy, block_,
                    [this](std::uint64_t step) { Progress(step); }, options_.stopRequested, error);
}

TrimReport TrimRun::CutInPlace() {
  report_.inPlace = true;
  const file_layer::FileId id = input_.Id();
  input_.Close();
  if (options_.dryRun || report_.keptLength == report_.fileSize) {
    report_.outcome = TrimOutcome::Trimmed;
    return report_;
  }
  int error = 0;
  if (!file_layer::CutFile(out_, id, report_.keptLength, error)) {
    return Fail(TrimOutcome::OutputWriteFailed, error);
  }
  report_.outcome = TrimOutcome::Trimmed;
  return report_;
}

TrimReport TrimRun::WriteCopy() {
  int error = 0;
  file_layer::TempOutput output;
  if (!output.Create(out_, error)) return Fail(TrimOutcome::OutputOpenFailed, error);
  const TrimOutcome copied = Copy(output, error);
  if (copied != TrimOutcome::Trimmed) {
    output.Discard();
    return Fail(copied, error);
  }
  input_.Close();
  if (!output.Commit(error)) return Fail(TrimOutcome::OutputWriteFailed, error);
  report_.outcome = TrimOutcome::Trimmed;
  return report_;
}

TrimReport TrimRun::Run() {
  int error = 0;
  if (!input_.Open(in_, error)) return Fail(TrimOutcome::InputOpenFailed, error);
  report_.fileSize = input_.Size();
  input_.AdviseSequential();

  unsigned char header[kHeaderSize];
  std::size_t headerLength = 0;
  if (!ReadHeader(input_, header, headerLength, error)) return Fail(TrimOutcome::InputReadFailed, error);
  const std::uint32_t usedRomSize = ReadUsedRomSize(header, headerLength);

  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, report_.fileSize)));
  total_ = report_.fileSize;
  if (!Scan(usedRomSize, error)) return Fail(TrimOutcome::InputReadFailed, error);
  // From here on the work left is the copy of the kept prefix.
  total_ = done_ + report_.keptLength;

  const OutputTarget target = InspectOutput(out_, input_);
  if (target.isInput) return CutInPlace();
  if (target.refused) return Fail(TrimOutcome::OutputOpenFailed, kNotRegularFile);
  if (options_.dryRun) {
    report_.outcome = TrimOutcome::Trimmed;
    return report_;
  }
  return WriteCopy();
}

}  // namespace

TrimReport TrimRomFile(const std::string& inputPath, const std::string& outputPath,
                       const TrimOptions& options) {
  TrimRun run(inputPath, outputPath, options);
  return run.Run();
}

TrimOutcome TrimRomFile(const std::string& inputPath, const std::string& outputPath) {
  return TrimRomFile(inputPath, outputPath, TrimOptions{}).outcome;
}
