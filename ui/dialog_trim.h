// The dialog's trim: the core's trim with the dialog's rule for an existing
// output, and the few outcomes that the dialog tells apart.
#ifndef VAMU_UI_DIALOG_TRIM_H
#define VAMU_UI_DIALOG_TRIM_H

#include <string>

#include "vamu/rom_trim.h"

namespace vamu {

enum class TrimOutcome {
  Trimmed,            // the kept prefix is in the output
  InputOpenFailed,    // the input does not open, or is no regular file; nothing touched
  OutputOpenFailed,   // the output (or its temporary file) does not open; nothing written
  InputReadFailed,    // a read of the input failed or came up short; nothing left behind
  OutputWriteFailed,  // a write, flush, cut or the final move failed; nothing left behind
};
TrimOutcome ToTrimOutcome(FileOutcome outcome);

// The user chose the output name, so an existing file there is replaced
// (unless it is write-protected).
TrimOutcome TrimRomFile(const std::string& inputPath, const std::string& outputPath);

}  // namespace vamu

#endif  // VAMU_UI_DIALOG_TRIM_H
