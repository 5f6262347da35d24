// The steps that every file operation (trim, restore, inspect, read) is made
// of: opening the input and reading its header, scanning for its kept
// length, settling what the output path names, copying the input's leading
// bytes, writing through a temporary file, and cutting in place. Internal to
// the core.
#ifndef VAMU_CORE_FILE_STEPS_H
#define VAMU_CORE_FILE_STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_layer.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {

// What the output path names, decided by identity (id, size and time), not
// spelling.
struct OutputTarget {
  bool isInput = false;         // the input file itself: work in place
  bool exists = false;          // some other regular file
  bool refused = false;         // a folder, FIFO, device...: never written
  bool writeProtected = false;  // (isInput or exists) and write-protected
};

// The base of every operation: the steps that read the input, over the
// operation's own report (a FileReport, or one that extends it). Each step
// returns false once the operation has failed, with the report saying why.
class FileReader {
 protected:
  FileReader(const ProgressOptions& options, FileReport& report) : reading_(options), report_(report) {}

  // Opens the input (a regular file) and reads its header.
  bool OpenInput(const std::string& path);
  // The kept length by the rule (into report_.resultSize), from where the
  // input's final run of filler starts: its last block is read first, which
  // settles it unless that block is all of one filler value; then the stretch
  // from the base length up to that block is read forward, block by block,
  // the run's start moving behind each byte of another value met.
  // Every byte of the input from the kept length on is then runValue_.
  bool ScanKeptLength();
  // The input as a stream instead of a file: hands every block to `each`
  // (which fails the operation itself when it returns false), with the
  // progress and the stop between blocks, and takes the header from the
  // first bytes. Sets the report's sizes as OpenInput does, once the whole
  // stream is read; an output written later gets the stream's mode.
  bool ReadStream(const ImageStream& stream, const BlockSink& each);

  // The input file's last byte (nothing for an empty file): from the header
  // read already, or read now. False (the operation failed) when the read did.
  bool ReadLastByte(std::optional<unsigned char>& last) {
    last.reset();
    if (report_.fileSize == 0) return true;
    if (report_.fileSize <= headerLength_) {
      last = header_[report_.fileSize - 1];
      return true;
    }
    unsigned char byte = 0;
    file_layer::Error error;
    if (!input_.ReadAt(report_.fileSize - 1, &byte, 1, error)) return Fail(FileOutcome::InputReadFailed, error);
    last = byte;
    return true;
  }

  // True (and the operation failed with EINTR as `outcome`) when asked to stop.
  bool Stopped(FileOutcome outcome);
  void Progress(std::uint64_t step);
  bool Fail(FileOutcome outcome, std::error_code error);
  bool Succeed();
  // What the header and the size say of the input (declaredSize, notImage,
  // shortImage), once both are known.
  void NoteHeader();

  // Opens the existing output `path` for a dry run to compare with what it
  // would write (an output that does not open is simply not up to date).
  void CompareWith(const std::string& path);
  // Sets report_.upToDate, when comparing: whether the output is `total`
  // bytes long, its first `fromInput` bytes those of the input (a stream's
  // were compared as they passed), and the rest `fill`.
  void SettleComparison(std::uint64_t fromInput, std::uint64_t total, unsigned char fill);

  const ProgressOptions& reading_;
  FileReport& report_;
  file_layer::InputFile input_;
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerLength_ = 0;
  file_layer::ReadBlock block_;
  unsigned char runValue_ = 0;  // the filler past the kept length, once ScanKeptLength cut any
  std::uint64_t done_ = 0;   // bytes of work done,
  std::uint64_t total_ = 0;  // of this many, for the progress
  bool streamed_ = false;    // read by ReadStream: no input file
  std::uint32_t streamMode_ = 0;
  // The existing output a dry run compares with (CompareWith), and whether
  // all compared so far agreed.
  file_layer::InputFile existing_;
  bool comparing_ = false;
  bool same_ = true;
  file_layer::ReadBlock compared_;
};

// The base of an operation that writes (trim, restore): the steps that
// settle, write and cut its output.
class FileOperation : public FileReader {
 protected:
  FileOperation(const FileOptions& options, FileReport& report) : FileReader(options, report), options_(options) {}

  // Settles what `outputPath` names before any work: a folder or device is
  // refused; another existing file only when the options allow replacing
  // it. When it is the input itself and `cutInPlace`, the input is opened
  // for writing too (not on a dry run), write protection allowing.
  bool PlanOutput(const std::string& outputPath, bool cutInPlace);
  // The same for an output of a stream (never in place), which a new output
  // takes its mode from.
  bool PlanOutput(const std::string& outputPath, const ImageStream& stream);
  // Writes the output through a temporary file beside it: checks the room
  // for `room` bytes (0: no check), lets `content` write it, checks that the
  // input did not change meanwhile, then moves it into place. `replacing`
  // allows an existing file there.
  bool WriteThroughTemp(const std::string& outputPath, bool replacing, std::uint64_t room,
                        const std::function<bool(file_layer::TempOutput&)>& content);
  // Appends bytes [0, length) of the input to `output`: by the system where
  // it can and the options allow, else by blocks. With a `sink`, always by
  // blocks, each of which also goes to the sink.
  using CopySink = std::function<void(const unsigned char* data, std::size_t length)>;
  bool CopyPrefix(file_layer::TempOutput& output, std::uint64_t length, const CopySink& sink = {});
  // Appends `count` bytes of `value`; `progress`: they count as work done.
  bool WriteFill(file_layer::TempOutput& output, unsigned char value, std::uint64_t count, bool progress);
  // Cuts the input (opened for writing by PlanOutput) to `length` bytes,
  // provided it did not change since it was opened.
  bool CutInPlace(std::uint64_t length);

  const FileOptions& options_;
  OutputTarget target_;
};

// The size a restore pads to (into report.resultSize), from options.size or
// the header's capacity; false when options.size is below the image.
bool DecideRestoreSize(const RestoreOptions& options, const unsigned char* header, std::size_t headerLength,
                       RestoreReport& report);

}  // namespace vamu

#endif  // VAMU_CORE_FILE_STEPS_H
