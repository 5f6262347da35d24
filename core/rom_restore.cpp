// Restoring a trimmed image: padding it with filler back to its cartridge size.
#include <algorithm>
#include <cerrno>
#include <optional>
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
      Fail(FileOutcome::OutputOpenFailed, ErrnoError(EINVAL));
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
    if (!ChooseFill()) return;
    if (options_.dryRun) {
      report_.inPlace = target_.isInput;
      SettleComparison(report_.fileSize, report_.resultSize, fill_);
      Succeed();
      return;
    }
    total_ = report_.resultSize;
    // Until settled, only the copy's room is known to be needed.
    const std::uint64_t room = restore_.settle ? report_.fileSize : report_.resultSize;
    // The input itself is replaced through the same temporary file, as an
    // existing output that the user asked for by naming it.
    if (WriteThroughTemp(out, options_.replaceExisting || target_.isInput, room,
                         [this](file_layer::TempOutput& output) { return Pad(output); }))
      Succeed();
  }

  // The stream is copied as it comes (through the `copied` hook too); its
  // size, and so the padding, is known only at its end.
  void Run(const ImageStream& in, const std::string& out) {
    if (!PlanOutput(out, in)) return;
    if (options_.dryRun) {
      if (!ReadStream(in, [this](const unsigned char* data, std::size_t length, std::error_code&) {
            NoteLastByte(data, length);
            return true;
          }) || !Decide())
        return;
      SettleComparison(report_.fileSize, report_.resultSize, fill_);
      Succeed();
      return;
    }
    if (WriteThroughTemp(out, options_.replaceExisting, 0, [this, &in](file_layer::TempOutput& output) {
          return ReadStream(in,
                            [this, &output](const unsigned char* data, std::size_t length, std::error_code& error) {
                              if (restore_.copied) restore_.copied(data, length);
                              NoteLastByte(data, length);
                              return output.Write(data, length, error) ||
                                     Fail(FileOutcome::OutputWriteFailed, error);
                            }) &&
                 Decide() && (restore_.settle ? Settle(output) : Room(output)) &&
                 WriteFill(output, fill_, report_.resultSize - report_.fileSize, true);
        }))
      Succeed();
  }

 private:
  // Once a stream is read whole: its size, and its filler from the last
  // byte it gave.
  bool Decide() {
    if (!DecideRestoreSize(restore_, header_, headerLength_, result_))
      return Fail(FileOutcome::OutputOpenFailed, ErrnoError(EINVAL));
    result_.copiedUnchanged = result_.alreadyFull;
    total_ = report_.resultSize;
    fill_ = restore_.fill.value_or(RestoreFiller(lastByte_));
    result_.fill = fill_;
    return true;
  }

  void NoteLastByte(const unsigned char* data, std::size_t length) {
    if (length != 0) lastByte_ = data[length - 1];
  }

  // A file's filler: the options', or from its last byte.
  bool ChooseFill() {
    if (!restore_.fill && !ReadLastByte(lastByte_)) return false;
    fill_ = restore_.fill.value_or(RestoreFiller(lastByte_));
    result_.fill = fill_;
    return true;
  }

  // The room for the padding, once the image is in the temporary file.
  bool Room(file_layer::TempOutput& output) {
    file_layer::Error error;
    return output.CheckRoom(report_.resultSize - report_.fileSize, error) ||
           Fail(FileOutcome::OutputWriteFailed, error);
  }

  bool Pad(file_layer::TempOutput& output) {
    if (restore_.copied) input_.AdviseSequential();
    if (!CopyPrefix(output, report_.fileSize, restore_.copied)) return false;
    if (restore_.settle && !Settle(output)) return false;
    return WriteFill(output, fill_, report_.resultSize - report_.fileSize, true);
  }

  // The size and filler as the settle hook has them, once the copy is done.
  bool Settle(file_layer::TempOutput& output) {
    std::uint64_t size = report_.resultSize;
    if (!restore_.settle(size, fill_)) return Fail(FileOutcome::InputReadFailed, Errc::not_settled);
    if (size < report_.fileSize) return Fail(FileOutcome::OutputOpenFailed, ErrnoError(EINVAL));
    if (size != report_.resultSize) {
      // Not the capacity rule's size: what it said of the header no longer applies.
      result_.capacityUnknown = false;
      result_.capacityBelowSize = false;
    }
    report_.resultSize = size;
    result_.fill = fill_;
    total_ = size;
    result_.alreadyFull = result_.copiedUnchanged = size == report_.fileSize;
    return Room(output);
  }

  const RestoreOptions& restore_;
  RestoreReport& result_;
  unsigned char fill_ = 0xFF;  // the filler appended: the options', the image's own, or as settled
  std::optional<unsigned char> lastByte_;  // of the image, once read
};

}  // namespace

RestoreReport RestoreRom(const ImageSource& input, const std::string& outputPath, const RestoreOptions& options) {
  RestoreReport report;
  RestoreOperation operation(options, report);
  if (const ImageStream* stream = input.Stream()) operation.Run(*stream, outputPath);
  else operation.Run(input.Path(), outputPath);
  return report;
}

}  // namespace vamu
