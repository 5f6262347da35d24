// Restoring a trimmed image: padding it with filler back to its cartridge size.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {

bool DecideRestoreSize(const RestoreOptions& options, const unsigned char* header, std::size_t headerLength,
                       RestoreReport& report) {
  if (options.size != 0) {
    // A size given is never below the file: nothing is cut by a restore.
    if (options.size < report.fileSize) return false;
    report.resultSize = options.size;
  } else {
    report.resultSize = ComputeCartridgeSize(header, headerLength, report.fileSize);
    const std::uint64_t capacity = ReadCapacity(header, headerLength);
    report.capacityUnknown = IsCapacityUnknown(header, headerLength);
    report.capacityBelowSize = capacity != 0 && capacity < report.fileSize;
  }
  report.alreadyFull = report.resultSize == report.fileSize;
  return true;
}

namespace {

class RestoreOperation : public FileOperation {
 public:
  RestoreOperation(const RestoreOptions& options, RestoreReport& report)
      : FileOperation(options, report), restore_(options), result_(report) {}

  void Run(const std::string& in, const std::string& out) {
    if (!OpenInput(in)) return;
    if (!DecideRestoreSize(restore_, header_, headerLength_, result_)) {
      Fail(FileOutcome::OutputOpenFailed, EINVAL);
      return;
    }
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
    // The input itself is replaced through the same temporary file, as an
    // existing output that the user asked for by naming it.
    if (WriteThroughTemp(out, options_.replaceExisting || target_.isInput, report_.resultSize,
                         [this](file_layer::TempOutput& output) {
                           return CopyPrefix(output, report_.fileSize) &&
                                  WriteFill(output, restore_.fill, report_.resultSize - report_.fileSize, true);
                         }))
      Succeed();
  }

  // The stream is copied as it comes; its size, and so the padding, is
  // known only at its end.
  void Run(const ImageStream& in, const std::string& out) {
    if (!PlanOutput(out, in)) return;
    if (options_.dryRun) {
      if (ReadStream(in, [](const unsigned char*, std::size_t, int&) { return true; }) && Decide()) Succeed();
      return;
    }
    if (WriteThroughTemp(out, options_.replaceExisting, 0, [this, &in](file_layer::TempOutput& output) {
          return ReadStream(in,
                            [this, &output](const unsigned char* data, std::size_t length, int& error) {
                              return output.Write(data, length, error) ||
                                     Fail(FileOutcome::OutputWriteFailed, error);
                            }) &&
                 Decide() && Room(output) &&
                 WriteFill(output, restore_.fill, report_.resultSize - report_.fileSize, true);
        }))
      Succeed();
  }

 private:
  bool Decide() {
    if (!DecideRestoreSize(restore_, header_, headerLength_, result_))
      return Fail(FileOutcome::OutputOpenFailed, EINVAL);
    result_.copiedUnchanged = result_.alreadyFull;
    total_ = report_.resultSize;
    return true;
  }

  bool Room(file_layer::TempOutput& output) {
    int error = 0;
    return output.CheckRoom(report_.resultSize - report_.fileSize, error) ||
           Fail(FileOutcome::OutputWriteFailed, error);
  }

  const RestoreOptions& restore_;
  RestoreReport& result_;
};

}  // namespace

RestoreReport RestoreRomFile(const std::string& inputPath, const std::string& outputPath,
                             const RestoreOptions& options) {
  RestoreReport report;
  RestoreOperation(options, report).Run(inputPath, outputPath);
  return report;
}

RestoreReport RestoreRomStream(const ImageStream& input, const std::string& outputPath,
                               const RestoreOptions& options) {
  RestoreReport report;
  RestoreOperation(options, report).Run(input, outputPath);
  return report;
}

}  // namespace vamu
