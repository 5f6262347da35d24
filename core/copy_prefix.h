// Copying the leading bytes of an open input into a new output, shared by
// the trim and the restore.
#ifndef VAMU_CORE_COPY_PREFIX_H
#define VAMU_CORE_COPY_PREFIX_H

#include <cstdint>
#include <functional>
#include <vector>

#include "file_layer.h"
#include "rom_trim.h"

// Copies bytes [0, length) of `input` to the end of `output`: by the system
// where it can and `systemCopy` allows, else through `block`. `step` hears of
// every piece done; `stop` (may be empty) is asked between pieces. Trimmed on
// success, else InputReadFailed or OutputWriteFailed with `error` set (EINTR
// when stopped).
TrimOutcome CopyPrefix(file_layer::InputFile& input, file_layer::TempOutput& output,
                       std::uint64_t length, bool systemCopy, std::vector<unsigned char>& block,
                       const std::function<void(std::uint64_t)>& step,
                       const std::function<bool()>& stop, int& error);

#endif  // VAMU_CORE_COPY_PREFIX_H
