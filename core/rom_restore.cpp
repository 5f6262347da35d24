// Restoring a trimmed image: padding it with filler back to its cartridge size.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "copy_prefix.h"
#include "file_layer.h"
#include "rom_trim.h"

namespace {

constexpr std::uint64_t kMinCapacity = std::uint64_t{128} << 10;
constexpr std::uint64_t kMaxCapacity = std::uint64_t{4} << 30;
constexpr std::size_t kFillBlock = std::size_t{1} << 20;

std::uint64_t NextPowerOfTwo(std::uint64_t n) {
  if (n == 0) return 0;
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

std::uint64_t ComputeCartridgeSize(const unsigned char* header, std::size_t headerLength,
                                   std::uint64_t fileSize) {
  if (header != nullptr && headerLength > kDeviceCapacityOffset) {
    const unsigned shift = header[kDeviceCapacityOffset];
    if (shift <= 15) {  // 128 KiB << 15 is 4 GiB
      const std::uint64_t capacity = kMinCapacity << shift;
      if (capacity >= fileSize && capacity <= kMaxCapacity) return capacity;
    }
  }
  return NextPowerOfTwo(fileSize);
}

RestoreReport RestoreRomFile(const std::string& inputPath, const std::string& outputPath,
                             const RestoreOptions& options) {
  RestoreReport report;
  auto fail = [&report](TrimOutcome outcome, int error) {
    report.outcome = outcome;
    report.systemError = error;
    return report;
  };

  int error = 0;
  file_layer::InputFile input;
  if (!input.Open(inputPath, error)) return fail(TrimOutcome::InputOpenFailed, error);
  report.fileSize = input.Size();

  unsigned char header[kHeaderSize];
  std::size_t headerLength = 0;
  if (!ReadHeader(input, header, headerLength, error)) return fail(TrimOutcome::InputReadFailed, error);
  report.restoredSize = ComputeCartridgeSize(header, headerLength, report.fileSize);

  const OutputTarget target = InspectOutput(outputPath, input);
  report.inPlace = target.isInput;
  if (report.restoredSize == report.fileSize) {
    report.alreadyFull = true;
    report.outcome = TrimOutcome::Trimmed;
    return report;
  }
  if (target.refused) return fail(TrimOutcome::OutputOpenFailed, kNotRegularFile);
  if (target.exists && !options.replaceExisting) return fail(TrimOutcome::OutputOpenFailed, EEXIST);
  if (options.dryRun) {
    report.outcome = TrimOutcome::Trimmed;
    return report;
  }

  const std::uint64_t total = report.restoredSize;
  std::uint64_t done = 0;
  auto step = [&](std::uint64_t n) {
    done += n;
    if (options.progress) options.progress(done, total);
  };

  file_layer::TempOutput output;
  if (!output.Create(outputPath, error)) return fail(TrimOutcome::OutputOpenFailed, error);
  std::vector<unsigned char> block;
  const TrimOutcome copied =
      CopyPrefix(input, output, report.fileSize, options.systemCopy, block, step,
                 options.stopRequested, error);
  if (copied != TrimOutcome::Trimmed) {
    output.Discard();
    return fail(copied, error);
  }
  input.Close();

  block.assign(kFillBlock, options.fill);
  for (std::uint64_t left = report.restoredSize - report.fileSize; left > 0;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kFillBlock, left));
    if (options.stopRequested && options.stopRequested()) {
      output.Discard();
      return fail(TrimOutcome::OutputWriteFailed, EINTR);
    }
    if (!output.Write(block.data(), chunk, error)) {
      output.Discard();
      return fail(TrimOutcome::OutputWriteFailed, error);
    }
    left -= chunk;
    step(chunk);
  }
  if (!output.Commit(error)) return fail(TrimOutcome::OutputWriteFailed, error);
  report.outcome = TrimOutcome::Trimmed;
  return report;
}
