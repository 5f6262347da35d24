// A small file written whole, by the same rules as every output: through a
// temporary file beside it, moved into place once complete.
#include <cerrno>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_trim.h"

namespace vamu {

// Writes the content to a temporary output and commits it to the path only once it is written
// whole, with the outcome returned in a report. The destination is inspected first, so a refusal
// comes before anything is created.
FileReport WriteWholeFile(const std::string& path, std::string_view content, const FileOptions& options) {
  FileReport report;
  report.resultSize = content.size();
  const file_layer::PathInfo there = file_layer::Inspect(path);
  if (there.kind == file_layer::PathKind::Directory || there.kind == file_layer::PathKind::Other) {
    report.outcome = FileOutcome::OutputOpenFailed;
    report.error = Errc::not_regular_file;
    return report;
  }
  if (there.kind == file_layer::PathKind::Regular && !options.replaceExisting) {
    report.outcome = FileOutcome::OutputOpenFailed;
    report.error = Errc::output_exists;
    return report;
  }
  // Placed after the destination checks, so a dry run still reports a directory or an existing
  // file that may not be replaced.
  if (options.dryRun) {
    report.outcome = FileOutcome::Done;
    return report;
  }
  file_layer::OutputRules rules;
  rules.replaceExisting = options.replaceExisting;
  rules.force = options.force;
  file_layer::Error error;
  file_layer::TempOutput output;
  if (!output.Create(path, rules, error)) {
    report.outcome = FileOutcome::OutputOpenFailed;
    report.error = error;
    return report;
  }
  // The order matters: a failed write skips the commit, and either failure leaves its cause in the
  // same error.
  if (!output.Write(content.data(), content.size(), error) || !output.Commit(error)) {
    report.outcome = FileOutcome::OutputWriteFailed;
    report.error = error;
    return report;
  }
  report.outcome = FileOutcome::Done;
  return report;
}

}  // namespace vamu
