// Restoring a trimmed image: padding it with filler back to its cartridge size.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_trim.h"

namespace vamu {

namespace {

constexpr std::size_t kFillBlock = std::size_t{1} << 20;

class RestoreOperation : public FileOperation {
 public:
  RestoreOperation(const RestoreOptions& options, RestoreReport& report)
      : FileOperation(options, report), restore_(options), result_(report) {}

  void Run(const std::string& in, const std::string& out) {
    if (!OpenInput(in)) return;
    if (restore_.size != 0) {
      // A size given is never below the file: nothing is cut by a restore.
      if (restore_.size < report_.fileSize) {
        Fail(FileOutcome::OutputOpenFailed, EINVAL);
        return;
      }
      report_.resultSize = restore_.size;
    } else {
      report_.resultSize = ComputeCartridgeSize(header_, headerLength_, report_.fileSize);
      const std::uint64_t capacity = ReadCapacity(header_, headerLength_);
      result_.capacityUnknown = IsCapacityUnknown(header_, headerLength_);
      result_.capacityBelowSize = capacity != 0 && capacity < report_.fileSize;
    }
    result_.alreadyFull = report_.resultSize == report_.fileSize;
    // The output is checked first, as for every restore.
    if (!PlanOutput(out, false)) return;
    if (result_.alreadyFull && target_.isInput) {
      report_.inPlace = true;  // nothing to add, nothing written
      Succeed();
      return;
    }
    result_.copiedUnchanged = result_.alreadyFull;
    if (options_.dryRun) {
      report_.inPlace = target_.isInput;
      Succeed();
      return;
    }
    total_ = report_.resultSize;
    fill_ = restore_.fill;
    // Until settled, only the copy's room is known to be needed.
    const std::uint64_t room = restore_.settle ? report_.fileSize : report_.resultSize;
    // The input itself is replaced through the same temporary file, as an
    // existing output that the user asked for by naming it.
    if (WriteThroughTemp(out, options_.replaceExisting || target_.isInput, room,
                         [this](file_layer::TempOutput& output) { return Pad(output); }))
      Succeed();
  }

 private:
  bool Pad(file_layer::TempOutput& output) {
    if (restore_.copied) input_.AdviseSequential();
    if (!CopyPrefix(output, report_.fileSize, restore_.copied)) return false;
    if (restore_.settle && !Settle(output)) return false;
    block_.assign(kFillBlock, fill_);
    int error = 0;
    for (std::uint64_t left = report_.resultSize - report_.fileSize; left > 0;) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kFillBlock, left));
      if (Stopped(FileOutcome::OutputWriteFailed)) return false;
      if (!output.Write(block_.data(), chunk, error)) return Fail(FileOutcome::OutputWriteFailed, error);
      left -= chunk;
      Progress(chunk);
    }
    return true;
  }

  // The size and filler as the settle hook has them, once the copy is done.
  bool Settle(file_layer::TempOutput& output) {
    std::uint64_t size = report_.resultSize;
    if (!restore_.settle(size, fill_)) return Fail(FileOutcome::InputReadFailed, kNotSettled);
    if (size < report_.fileSize) return Fail(FileOutcome::OutputOpenFailed, EINVAL);
    if (size != report_.resultSize) {
      // Not the capacity rule's size: what it said of the header no longer applies.
      result_.capacityUnknown = false;
      result_.capacityBelowSize = false;
    }
    report_.resultSize = size;
    total_ = size;
    result_.alreadyFull = result_.copiedUnchanged = size == report_.fileSize;
    int error = 0;
    if (!output.CheckRoom(size - report_.fileSize, error)) return Fail(FileOutcome::OutputWriteFailed, error);
    return true;
  }

  const RestoreOptions& restore_;
  RestoreReport& result_;
  unsigned char fill_ = 0xFF;  // the filler appended: the options', or as settled
};

}  // namespace

RestoreReport RestoreRomFile(const std::string& inputPath, const std::string& outputPath,
                             const RestoreOptions& options) {
  RestoreReport report;
  RestoreOperation(options, report).Run(inputPath, outputPath);
  return report;
}

}  // namespace vamu
