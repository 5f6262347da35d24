// The kept-length rule and the file-level trim.
#include "vamu/rom_trim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"

namespace vamu {

namespace {

// Size of each read and write. Memory use is a few of these, whatever the
// size of the image.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// How far ahead of the backward scan the system is asked to read.
constexpr std::uint64_t kReadAhead = std::uint64_t{16} << 20;
// How far the scan goes between two such requests.
constexpr std::uint64_t kReadAheadStep = std::uint64_t{8} << 20;

std::uint64_t BaseLength(std::uint32_t usedRomSize) {
  return std::uint64_t{usedRomSize} + kTrimMargin;
}

// The rule itself, for the image in memory and the file scan alike: the
// whole file when the base length is not below its size; else 512 past the
// last data byte at or beyond the base (capped at the size), or the base
// when there is none.
std::uint64_t KeptLength(std::uint64_t base, std::uint64_t fileSize, std::optional<std::uint64_t> lastData) {
  if (base >= fileSize) return fileSize;
  if (!lastData) return base;
  return std::min(*lastData + kTrimMargin, fileSize);
}

}  // namespace

std::uint32_t ReadUsedRomSize(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length < kUsedRomSizeOffset + 4) return 0;
  const unsigned char* p = header + kUsedRomSizeOffset;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint32_t ReadDeclaredUsedSize(const unsigned char* header, std::size_t length) {
  const std::uint32_t used = ReadUsedRomSize(header, length);
  if (header == nullptr || length < kDsiUsedSizeOffset + 4) return used;
  const unsigned char unit = header[kUnitCodeOffset];
  if (unit != kUnitDsEnhanced && unit != kUnitDsiOnly) return used;
  const unsigned char* p = header + kDsiUsedSizeOffset;
  const std::uint32_t dsi = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                            (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return std::max(used, dsi);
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
  if (base >= fileSize) return KeptLength(base, fileSize, std::nullopt);
  const std::size_t end = FindDataEnd(image + base, static_cast<std::size_t>(fileSize - base));
  if (end == 0) return KeptLength(base, fileSize, std::nullopt);
  return KeptLength(base, fileSize, base + end - 1);
}

namespace {

// A trim: scan backward for the last data byte, then copy the kept prefix
// or cut the file in place.
class TrimOperation : public FileOperation {
 public:
  TrimOperation(const TrimOptions& options, TrimReport& report) : FileOperation(options, report) {}

  void Run(const std::string& in, const std::string& out) {
    if (!OpenInput(in) || !PlanOutput(out, true)) return;
    total_ = report_.fileSize;
    if (!ScanKeptLength()) return;
    // From here on the work left is the copy of the kept prefix.
    total_ = done_ + report_.resultSize;
    if (target_.isInput) {
      if (CutInPlace(report_.resultSize)) Succeed();
      return;
    }
    if (options_.dryRun) {
      Succeed();
      return;
    }
    const std::uint64_t kept = report_.resultSize;
    if (WriteThroughTemp(out, options_.replaceExisting, 0,
                         [this, kept](file_layer::TempOutput& output) { return CopyPrefix(output, kept); }))
      Succeed();
  }

};

}  // namespace

// Scans backward from the end for the last data byte at or beyond the base
// length; the first one found decides the kept length.
bool FileOperation::ScanKeptLength() {
  input_.AdviseSequential();
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, report_.fileSize)));
  const std::uint64_t size = report_.fileSize;
  const std::uint64_t base = BaseLength(static_cast<std::uint32_t>(report_.declaredSize));
  if (base >= size) {
    report_.resultSize = KeptLength(base, size, std::nullopt);
    return true;
  }
  int error = 0;
  std::uint64_t pos = size;
  std::uint64_t nextHint = size;
  while (pos > base) {
    if (Stopped(FileOutcome::InputReadFailed)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, pos - base));
    const std::uint64_t start = pos - chunk;
    // Reading backward defeats the system's read-ahead: now and then ask
    // for the stretch below before it is needed.
    if (start > base && start <= nextHint) {
      const std::uint64_t ahead = std::min<std::uint64_t>(kReadAhead, start - base);
      input_.AdviseWillNeed(start - ahead, ahead);
      nextHint = start - std::min<std::uint64_t>(kReadAheadStep, start);
    }
    if (!input_.ReadAt(start, block_.data(), chunk, error)) return Fail(FileOutcome::InputReadFailed, error);
    Progress(chunk);
    const std::size_t end = FindDataEnd(block_.data(), chunk);
    if (end != 0) {
      report_.resultSize = KeptLength(base, size, start + end - 1);
      return true;
    }
    pos = start;
  }
  report_.resultSize = KeptLength(base, size, std::nullopt);
  return true;
}

TrimReport TrimRomFile(const std::string& inputPath, const std::string& outputPath,
                       const TrimOptions& options) {
  TrimReport report;
  TrimOperation(options, report).Run(inputPath, outputPath);
  return report;
}

TrimOutcome ToTrimOutcome(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Done: return TrimOutcome::Trimmed;
    case FileOutcome::InputOpenFailed: return TrimOutcome::InputOpenFailed;
    case FileOutcome::OutputOpenFailed: return TrimOutcome::OutputOpenFailed;
    case FileOutcome::InputReadFailed: return TrimOutcome::InputReadFailed;
    case FileOutcome::OutputWriteFailed: return TrimOutcome::OutputWriteFailed;
  }
  return TrimOutcome::OutputWriteFailed;
}

TrimOutcome TrimRomFile(const std::string& inputPath, const std::string& outputPath) {
  // The dialog's trim: the user chose the output name, so an existing file
  // there is replaced (unless it is write-protected).
  TrimOptions options;
  options.replaceExisting = true;
  return ToTrimOutcome(TrimRomFile(inputPath, outputPath, options).outcome);
}

void SetPathEncoding(PathEncoding encoding) { file_layer::SetUtf8Paths(encoding == PathEncoding::Utf8); }

}  // namespace vamu
