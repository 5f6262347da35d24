// The steps that every file operation (trim, restore...) is built from:
// opening and inspecting the input, deciding what the output path names,
// writing through a temporary file, and copying the leading bytes of the
// input. Internal to the core.
#ifndef VAMU_CORE_FILE_STEPS_H
#define VAMU_CORE_FILE_STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_layer.h"
#include "rom_trim.h"

// The file layer's own codes, as the public header names them.
static_assert(file_layer::kErrNotRegular == kNotRegularFile, "one code for 'not a regular file'");
static_assert(file_layer::kErrChanged == kFileChanged, "one code for 'changed while read'");
static_assert(file_layer::kErrExists == kOutputExists, "one code for 'output exists'");

// Reads the header into `header`: kHeaderSize bytes, or the whole of a
// shorter file; `length` says how many.
bool ReadHeader(file_layer::InputFile& input, unsigned char (&header)[kHeaderSize],
                std::size_t& length, int& error);

// What the output path names, decided by identity (id, size and time), not
// spelling.
struct OutputTarget {
  bool isInput = false;         // the input file itself: work in place
  bool exists = false;          // some other regular file
  bool refused = false;         // a folder, FIFO, device...: never written
  bool writeProtected = false;  // (isInput or exists) and write-protected
};
OutputTarget InspectOutput(const std::string& outputPath, const file_layer::InputFile& input);

// Copies bytes [0, length) of `input` to the end of `output`: by the system
// where it can and `systemCopy` allows, else through `block`. `step` hears of
// every piece done; `stop` (may be empty) is asked between pieces. Trimmed on
// success, else InputReadFailed or OutputWriteFailed with `error` set (EINTR
// when stopped).
TrimOutcome CopyPrefix(file_layer::InputFile& input, file_layer::TempOutput& output,
                       std::uint64_t length, bool systemCopy, std::vector<unsigned char>& block,
                       const std::function<void(std::uint64_t)>& step,
                       const std::function<bool()>& stop, int& error);

// The rules a new or replaced output is written under.
file_layer::OutputRules RulesFor(bool replaceExisting, bool force, const file_layer::InputFile& input);

#endif  // VAMU_CORE_FILE_STEPS_H
