// The kept-length rule and the file-level trim.
#include "rom_trim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"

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
  if (base >= fileSize) return fileSize;
  const std::size_t end = FindDataEnd(image + base, static_cast<std::size_t>(fileSize - base));
  if (end == 0) return base;
  return KeptAfterData(base + end - 1, fileSize);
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
  if (options_.dryRun || report_.keptLength == report_.fileSize) {
    report_.outcome = TrimOutcome::Trimmed;
    return report_;
  }
  int error = 0;
  // Through the descriptor that was scanned, and only if the file is as it
  // was when the scan began.
  if (!input_.CutTo(report_.keptLength, error)) {
    return Fail(error == kFileChanged ? TrimOutcome::InputReadFailed : TrimOutcome::OutputWriteFailed, error);
  }
  report_.outcome = TrimOutcome::Trimmed;
  return report_;
}

TrimReport TrimRun::WriteCopy() {
  int error = 0;
  file_layer::TempOutput output;
  if (!output.Create(out_, RulesFor(options_.replaceExisting, options_.force, input_), error)) {
    return Fail(TrimOutcome::OutputOpenFailed, error);
  }
  const TrimOutcome copied = Copy(output, error);
  if (copied != TrimOutcome::Trimmed) {
    output.Discard();
    return Fail(copied, error);
  }
  // Bytes written behind the copy's back would be lost in it.
  if (!input_.CheckUnchanged(error)) {
    output.Discard();
    return Fail(TrimOutcome::InputReadFailed, error);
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

  // What the output names is settled before any work: the input itself (a
  // cut in place, for which the file is opened for writing too), some other
  // file, or nothing yet.
  const OutputTarget target = InspectOutput(out_, input_);
  if (target.refused) return Fail(TrimOutcome::OutputOpenFailed, kNotRegularFile);
  if (target.isInput && !options_.dryRun) {
    if (target.writeProtected && !options_.force) return Fail(TrimOutcome::OutputOpenFailed, EACCES);
    if (!input_.ReopenForWriting(error)) {
      return Fail(error == kFileChanged ? TrimOutcome::InputReadFailed : TrimOutcome::OutputOpenFailed, error);
    }
  }
  if (target.exists && !options_.replaceExisting && !options_.dryRun) {
    return Fail(TrimOutcome::OutputOpenFailed, kOutputExists);
  }
  input_.AdviseSequential();

  unsigned char header[kHeaderSize];
  std::size_t headerLength = 0;
  if (!ReadHeader(input_, header, headerLength, error)) return Fail(TrimOutcome::InputReadFailed, error);
  const std::uint32_t usedSize = ReadDeclaredUsedSize(header, headerLength);
  report_.declaredSize = usedSize;

  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, report_.fileSize)));
  total_ = report_.fileSize;
  if (!Scan(usedSize, error)) return Fail(TrimOutcome::InputReadFailed, error);
  // From here on the work left is the copy of the kept prefix.
  total_ = done_ + report_.keptLength;

  if (target.isInput) return CutInPlace();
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
  // The dialog's trim: the user chose the output name, so an existing file
  // there is replaced (unless it is write-protected).
  TrimOptions options;
  options.replaceExisting = true;
  return TrimRomFile(inputPath, outputPath, options).outcome;
}

#if !defined(_WIN32)
// Paths are bytes here.
void SetPathEncoding(PathEncoding) {}
#endif
