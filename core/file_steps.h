// The steps that every file operation (trim, restore, inspect, read) is made
// of: opening the input and reading its header, settling what the output
// path names, copying the input's leading bytes, writing through a temporary
// file, and cutting in place. Internal to the core.
#ifndef VAMU_CORE_FILE_STEPS_H
#define VAMU_CORE_FILE_STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_layer.h"
#include "vamu/rom_trim.h"

namespace vamu {

// The file layer's own codes, as the public header names them.
static_assert(file_layer::kErrNotRegular == kNotRegularFile, "one code for 'not a regular file'");
static_assert(file_layer::kErrChanged == kFileChanged, "one code for 'changed while read'");
static_assert(file_layer::kErrExists == kOutputExists, "one code for 'output exists'");

// What the output path names, decided by identity (id, size and time), not
// spelling.
struct OutputTarget {
  bool isInput = false;         // the input file itself: work in place
  bool exists = false;          // some other regular file
  bool refused = false;         // a folder, FIFO, device...: never written
  bool writeProtected = false;  // (isInput or exists) and write-protected
};

// The base of every operation: the shared steps, over the operation's own
// report (a FileReport, or one that extends it). Each step returns false
// once the operation has failed, with the report saying why.
class FileOperation {
 protected:
  FileOperation(const FileOptions& options, FileReport& report) : options_(options), report_(report) {}

  // Opens the input (a regular file) and reads its header.
  bool OpenInput(const std::string& path);
  // Settles what `outputPath` names before any work: a folder or device is
  // refused; another existing file only when the options allow replacing
  // it. When it is the input itself and `cutInPlace`, the input is opened
  // for writing too (not on a dry run), write protection allowing.
  bool PlanOutput(const std::string& outputPath, bool cutInPlace);
  // Writes the output through a temporary file beside it: checks the room
  // for `room` bytes (0: no check), lets `content` write it, checks that the
  // input did not change meanwhile, then moves it into place. `replacing`
  // allows an existing file there.
  bool WriteThroughTemp(const std::string& outputPath, bool replacing, std::uint64_t room,
                        const std::function<bool(file_layer::TempOutput&)>& content);
  // Appends bytes [0, length) of the input to `output`: by the system where
  // it can and the options allow, else by blocks.
  bool CopyPrefix(file_layer::TempOutput& output, std::uint64_t length);
  // The kept length by the rule (into report_.resultSize), from a scan
  // backward from the end of the input for its last data byte.
  bool ScanKeptLength();
  // Cuts the input (opened for writing by PlanOutput) to `length` bytes,
  // provided it did not change since it was opened.
  bool CutInPlace(std::uint64_t length);

  // True (and the operation failed with EINTR as `outcome`) when asked to stop.
  bool Stopped(FileOutcome outcome);
  void Progress(std::uint64_t step);
  bool Fail(FileOutcome outcome, int error);
  bool Succeed();

  const FileOptions& options_;
  FileReport& report_;
  file_layer::InputFile input_;
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerLength_ = 0;
  OutputTarget target_;
  std::vector<unsigned char> block_;
  std::uint64_t done_ = 0;   // bytes of work done,
  std::uint64_t total_ = 0;  // of this many, for the progress
};

}  // namespace vamu

#endif  // VAMU_CORE_FILE_STEPS_H
