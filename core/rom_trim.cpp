// The kept-length rule and the file-level trim.
#include "vamu/rom_trim.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"

namespace vamu {

namespace {

// Size of each read of the scan: small enough that the bytes just read are
// still in the processor's cache when the scan looks at them.
constexpr std::size_t kScanBlock = std::size_t{256} << 10;
// How far ahead of the backward scan the system is asked to read, and in
// pieces of what size: the pieces are asked for from the top down, so that
// the reads arrive in about the order that the scan wants them.
constexpr std::uint64_t kReadAhead = std::uint64_t{32} << 20;
constexpr std::uint64_t kReadAheadPiece = std::uint64_t{2} << 20;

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

namespace {

// The little-endian u32 at `offset`, or 0 when the header does not hold it.
std::uint32_t U32At(const unsigned char* header, std::size_t length, std::size_t offset) {
  if (header == nullptr || length < offset + 4) return 0;
  const unsigned char* p = header + offset;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint32_t ReadUsedRomSize(const unsigned char* header, std::size_t length) {
  return U32At(header, length, kUsedRomSizeOffset);
}

std::uint32_t ReadDsiUsedSize(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length <= kUnitCodeOffset) return 0;
  const unsigned char unit = header[kUnitCodeOffset];
  if (unit != kUnitDsEnhanced && unit != kUnitDsiOnly) return 0;
  return U32At(header, length, kDsiUsedSizeOffset);
}

std::uint32_t ReadDeclaredUsedSize(const unsigned char* header, std::size_t length) {
  return std::max(ReadUsedRomSize(header, length), ReadDsiUsedSize(header, length));
}

std::uint64_t ReadCapacity(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length <= kDeviceCapacityOffset) return 0;
  const unsigned char code = header[kDeviceCapacityOffset];
  return code <= kMaxCapacityCode ? (std::uint64_t{128} << 10) << code : 0;
}

namespace {

// The scan goes backward in runs of this many bytes.
constexpr std::size_t kRun = 256;

// Whether a run holds a data byte. A byte is filler when adding one to it
// leaves 0 or 1, so a run is all filler when no such sum has a bit above the
// lowest. Written as a plain loop without an early exit, which the compiler
// turns into a few vector adds and ors per run, as wide as the target allows.
[[gnu::always_inline]] inline bool RunHasData(const unsigned char* p) {
  unsigned char any = 0;
  for (std::size_t k = 0; k < kRun; ++k) any |= static_cast<unsigned char>(p[k] + 1) & 0xFE;
  return any != 0;
}

[[gnu::always_inline]] inline std::size_t FindDataEndIn(const unsigned char* data, std::size_t length) {
  std::size_t i = length;
  // Bytes past the last whole run, one by one.
  while (i % kRun != 0) {
    if (!IsFillerByte(data[i - 1])) return i;
    --i;
  }
  // Then a run a step, backward; a run with data is searched bytewise.
  while (i >= kRun) {
    if (RunHasData(data + i - kRun)) {
      for (std::size_t k = i; k > i - kRun; --k) {
        if (!IsFillerByte(data[k - 1])) return k;
      }
    }
    i -= kRun;
  }
  return 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VAMU_SCAN_AVX2 1
// The same scan in 32-byte vectors, for processors that have them (checked
// at run time): on a warm cache the scan then costs a fraction of the read.
__attribute__((target("avx2"))) std::size_t FindDataEndAvx2(const unsigned char* data, std::size_t length) {
  return FindDataEndIn(data, length);
}
#endif

}  // namespace

std::size_t FindDataEnd(const unsigned char* data, std::size_t length) {
#if VAMU_SCAN_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindDataEndAvx2(data, length);
#endif
  return FindDataEndIn(data, length);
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
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, report_.fileSize)));
  const std::uint64_t size = report_.fileSize;
  const std::uint64_t base = BaseLength(static_cast<std::uint32_t>(report_.declaredSize));
  if (base >= size) {
    report_.resultSize = KeptLength(base, size, std::nullopt);
    return true;
  }
  int error = 0;
  std::uint64_t pos = size;
  std::uint64_t hinted = size;  // the system has been asked for [hinted, size)
  while (pos > base) {
    if (Stopped(FileOutcome::InputReadFailed)) return false;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, pos - base));
    const std::uint64_t start = pos - chunk;
    // Reading backward defeats the system's read-ahead: keep the stretch
    // below asked for.
    while (hinted > base && start < hinted + kReadAhead) {
      const std::uint64_t piece = std::min<std::uint64_t>(kReadAheadPiece, hinted - base);
      input_.AdviseWillNeed(hinted - piece, piece);
      hinted -= piece;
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

}  // namespace vamu
