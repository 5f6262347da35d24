// Restoring a trimmed image: padding it with filler back to its cartridge size.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_trim.h"

namespace {

constexpr std::uint64_t kMinCapacity = std::uint64_t{128} << 10;
constexpr std::size_t kFillBlock = std::size_t{1} << 20;

std::uint64_t NextPowerOfTwo(std::uint64_t n) {
  if (n == 0) return 0;
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

bool HasDsCapacity(const unsigned char* header, std::size_t headerLength) {
  return header != nullptr && headerLength > kDeviceCapacityOffset &&
         header[kDeviceCapacityOffset] <= kMaxCapacityCode;
}

}  // namespace

std::uint64_t ComputeCartridgeSize(const unsigned char* header, std::size_t headerLength,
                                   std::uint64_t fileSize) {
  if (HasDsCapacity(header, headerLength)) {
    const std::uint64_t capacity = kMinCapacity << header[kDeviceCapacityOffset];
    if (capacity >= fileSize) return capacity;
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
  if (options.size != 0) {
    // A size given is never below the file: nothing is cut by a restore.
    if (options.size < report.fileSize) return fail(TrimOutcome::OutputOpenFailed, EINVAL);
    report.restoredSize = options.size;
  } else {
    report.restoredSize = ComputeCartridgeSize(header, headerLength, report.fileSize);
    report.capacityUnknown = headerLength > kDeviceCapacityOffset && !HasDsCapacity(header, headerLength);
  }
  report.alreadyFull = report.restoredSize == report.fileSize;

  // The output is checked first, as for every restore.
  const OutputTarget target = InspectOutput(outputPath, input);
  if (target.refused) return fail(TrimOutcome::OutputOpenFailed, kNotRegularFile);
  if (target.exists && !options.replaceExisting) return fail(TrimOutcome::OutputOpenFailed, kOutputExists);
  if (report.alreadyFull && target.isInput) {
    report.inPlace = true;  // nothing to add, nothing written
    report.outcome = TrimOutcome::Trimmed;
    return report;
  }
  report.copiedUnchanged = report.alreadyFull;
  if (options.dryRun) {
    report.inPlace = target.isInput;
    report.outcome = TrimOutcome::Trimmed;
    return report;
  }

  const std::uint64_t total = report.restoredSize;
  std::uint64_t done = 0;
  auto step = [&](std::uint64_t n) {
    done += n;
    if (options.progress) options.progress(done, total);
  };

  // The input itself is replaced through the same temporary file: as an
  // existing output that the user asked for by naming it.
  file_layer::TempOutput output;
  if (!output.Create(outputPath, RulesFor(options.replaceExisting || target.isInput, options.force, input),
                     error)) {
    return fail(TrimOutcome::OutputOpenFailed, error);
  }
  if (!output.CheckRoom(report.restoredSize, error)) {
    output.Discard();
    return fail(TrimOutcome::OutputWriteFailed, error);
  }
  std::vector<unsigned char> block;
  const TrimOutcome copied =
      CopyPrefix(input, output, report.fileSize, options.systemCopy, block, step,
                 options.stopRequested, error);
  if (copied != TrimOutcome::Trimmed) {
    output.Discard();
    return fail(copied, error);
  }
  if (!input.CheckUnchanged(error)) {
    output.Discard();
    return fail(TrimOutcome::InputReadFailed, error);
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
  const file_layer::FileId written = output.Id();
  if (!output.Commit(error)) return fail(TrimOutcome::OutputWriteFailed, error);
  // In place only when the input's own name now holds the result (not when
  // the output was another name, a hard link, of the same file).
  report.inPlace = target.isInput && file_layer::Inspect(inputPath).id == written;
  report.outcome = TrimOutcome::Trimmed;
  return report;
}
