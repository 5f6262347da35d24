// The file-level trim: the kept prefix of the input copied, or the input
// cut to it in place.
#include "vamu/rom_trim.h"

#include "file_layer.h"
#include "file_steps.h"

namespace vamu {

namespace {

// A trim: scan backward for the start of the padding, then copy the kept
// prefix or cut the file in place.
class TrimOperation : public FileOperation {
 public:
  TrimOperation(const TrimOptions& options, TrimReport& report) : FileOperation(options, report) {}

  void Run(const std::string& in, const std::string& out) {
    if (!OpenInput(in) || !PlanOutput(out, true)) return;
    total_ = report_.fileSize;
    if (!ScanKeptLength()) return;
    // From here on the work left is the copy of the kept prefix.
    total_ = done_ + report_.resultSize;
    if (target_.isInput) {
      if (CutInPlace(report_.resultSize)) Succeed();
      return;
    }
    if (options_.dryRun) {
      Succeed();
      return;
    }
    const std::uint64_t kept = report_.resultSize;
    if (WriteThroughTemp(out, options_.replaceExisting, 0,
                         [this, kept](file_layer::TempOutput& output) { return CopyPrefix(output, kept); }))
      Succeed();
  }
};

}  // namespace

TrimReport TrimRomFile(const std::string& inputPath, const std::string& outputPath,
                       const TrimOptions& options) {
  TrimReport report;
  TrimOperation(options, report).Run(inputPath, outputPath);
  return report;
}

const char* Version() { return VAMU_VERSION; }

}  // namespace vamu
