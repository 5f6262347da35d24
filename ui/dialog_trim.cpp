// The dialog's trim.
#include "dialog_trim.h"

namespace vamu {

TrimOutcome ToTrimOutcome(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Done: return TrimOutcome::Trimmed;
    case FileOutcome::InputOpenFailed: return TrimOutcome::InputOpenFailed;
    case FileOutcome::OutputOpenFailed: return TrimOutcome::OutputOpenFailed;
    case FileOutcome::InputReadFailed: return TrimOutcome::InputReadFailed;
    case FileOutcome::OutputWriteFailed: return TrimOutcome::OutputWriteFailed;
  }
  // Reached only when the outcome matches none of the cases above; it then counts as a failed
  // write, never as success.
  return TrimOutcome::OutputWriteFailed;
}

TrimOutcome TrimRomFile(const std::string& inputPath, const std::string& outputPath) {
  TrimOptions options;
  options.replaceExisting = true;
  // Only the outcome is kept; the rest of the report, its error included, is dropped here.
  return ToTrimOutcome(TrimRom(inputPath, outputPath, options).outcome);
}

}  // namespace vamu
