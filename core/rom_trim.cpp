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

// The rule itself, for the image in memory, the file scan and the forward
// scanner alike, from where the final run of filler starts (the file size
// when the file ends in data): the whole file when the base length is not
// below its size; else 512 past the last byte before that run (capped at the
// size), or the base when the run starts at or before it.
std::uint64_t KeptLength(std::uint64_t base, std::uint64_t fileSize, std::uint64_t runStart) {
  if (base >= fileSize) return fileSize;
  if (runStart <= base) return base;
  return std::min(runStart - 1 + kTrimMargin, fileSize);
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

// Whether a run holds a byte other than `value`: the xor of each byte with
// it, or'ed together. Written as a plain loop without an early exit, which
// the compiler turns into a few vector xors and ors per run, as wide as the
// target allows.
[[gnu::always_inline]] inline bool RunDiffers(const unsigned char* p, unsigned char value) {
  unsigned char any = 0;
  for (std::size_t k = 0; k < kRun; ++k) any |= static_cast<unsigned char>(p[k] ^ value);
  return any != 0;
}

[[gnu::always_inline]] inline std::size_t FindRunStartIn(const unsigned char* data, std::size_t length,
                                                         unsigned char value) {
  std::size_t i = length;
  // Bytes past the last whole run, one by one.
  while (i % kRun != 0) {
    if (data[i - 1] != value) return i;
    --i;
  }
  // Then a run a step, backward; a run that differs is searched bytewise.
  while (i >= kRun) {
    if (RunDiffers(data + i - kRun, value)) {
      for (std::size_t k = i; k > i - kRun; --k) {
        if (data[k - 1] != value) return k;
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
__attribute__((target("avx2"))) std::size_t FindRunStartAvx2(const unsigned char* data, std::size_t length,
                                                              unsigned char value) {
  return FindRunStartIn(data, length, value);
}
#endif

}  // namespace

std::size_t FindRunStart(const unsigned char* data, std::size_t length, unsigned char value) {
#if VAMU_SCAN_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindRunStartAvx2(data, length, value);
#endif
  return FindRunStartIn(data, length, value);
}

std::uint64_t ComputeTrimmedLength(const unsigned char* image, std::uint64_t fileSize,
                                   std::uint32_t usedRomSize) {
  const std::uint64_t base = BaseLength(usedRomSize);
  if (base >= fileSize) return fileSize;
  const unsigned char last = image[fileSize - 1];
  if (!IsFillerByte(last)) return fileSize;
  const std::size_t tail = static_cast<std::size_t>(fileSize - base);
  return KeptLength(base, fileSize, base + FindRunStart(image + base, tail, last));
}

void KeptLengthScanner::Feed(const unsigned char* data, std::size_t length) {
  if (length == 0) return;
  const unsigned char last = data[length - 1];
  if (!IsFillerByte(last)) {
    runStart_ = size_ + length;
  } else {
    const std::size_t start = FindRunStart(data, length, last);
    // A block all of one value carries on the run before it, if it is of
    // that value too (an empty run carries nothing on).
    const bool carriesOn = start == 0 && runStart_ < size_ && value_ == last;
    if (!carriesOn) runStart_ = size_ + start;
  }
  value_ = last;
  size_ += length;
}

std::uint64_t KeptLengthScanner::Finish(std::uint32_t usedRomSize) const {
  return KeptLength(BaseLength(usedRomSize), size_, runStart_);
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

// Scans backward from the end for the start of the run that ends the file,
// down to the base length; the first byte of another value decides the kept
// length.
bool FileOperation::ScanKeptLength() {
  input_.AdviseSequential();
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, report_.fileSize)));
  const std::uint64_t size = report_.fileSize;
  const std::uint64_t base = BaseLength(static_cast<std::uint32_t>(report_.declaredSize));
  if (base >= size) {
    report_.resultSize = size;
    return true;
  }
  int error = 0;
  std::uint64_t pos = size;
  std::uint64_t hinted = size;  // the system has been asked for [hinted, size)
  unsigned char value = 0;      // the value of the final run, from the file's last byte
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
    if (pos == size) {
      value = block_[chunk - 1];
      if (!IsFillerByte(value)) {  // the file ends in data: kept whole
        report_.resultSize = size;
        return true;
      }
    }
    const std::size_t end = FindRunStart(block_.data(), chunk, value);
    if (end != 0) {
      report_.resultSize = KeptLength(base, size, start + end);
      return true;
    }
    pos = start;
  }
  report_.resultSize = base;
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
