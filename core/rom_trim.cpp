// The file-level trim: the kept prefix of the input copied, or the input
// cut to it in place.
#include "vamu/rom_trim.h"

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_stream.h"

namespace vamu {

namespace {

// A trim: find where the final run of padding starts (the last block read
// first, then, when that block is all padding, the stretch before it read
// forward), then copy the kept prefix or cut the file in place.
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
      SettleComparison(report_.resultSize, report_.resultSize, 0);
      Succeed();
      return;
    }
    const std::uint64_t kept = report_.resultSize;
    if (WriteThroughTemp(out, options_.replaceExisting, 0,
                         [this, kept](file_layer::TempOutput& output) { return CopyPrefix(output, kept); }))
      Succeed();
  }

  // A stream is read once, forward: every byte before the run that ends
  // what was read so far is kept whatever follows, and goes out at once;
  // the run itself is only counted, and goes out when data follows it, or,
  // at the end, as far as the kept length reaches into it.
  void Run(const ImageStream& in, const std::string& out) {
    if (!PlanOutput(out, in)) return;
    if (options_.dryRun) {
      if (!ReadStream(in, [this](const unsigned char* data, std::size_t length, std::error_code&) {
            scanner_.Feed(data, length);
            return true;
          }))
        return;
      SettleKeptLength();
      SettleComparison(report_.resultSize, report_.resultSize, 0);
      Succeed();
      return;
    }
    if (WriteThroughTemp(out, options_.replaceExisting, 0, [this, &in](file_layer::TempOutput& output) {
          return ReadStream(in,
                            [this, &output](const unsigned char* data, std::size_t length, std::error_code&) {
                              return Keep(output, data, length);
                            }) &&
                 (SettleKeptLength(), WriteFill(output, heldValue_, report_.resultSize - scanner_.RunStart(), false));
        }))
      Succeed();
  }

 private:
  // The kept length, once the whole stream went through the scanner.
  void SettleKeptLength() { report_.resultSize = scanner_.Finish(static_cast<std::uint32_t>(report_.declaredSize)); }

  bool Keep(file_layer::TempOutput& output, const unsigned char* data, std::size_t length) {
    const std::uint64_t start = scanner_.Size();
    scanner_.Feed(data, length);
    const std::uint64_t run = scanner_.RunStart();
    if (run < start) return true;  // the held run goes on through the whole block
    // The held run ended before this block's own run: it was data.
    const std::uint64_t held = start - written_;
    if (!WriteFill(output, heldValue_, held, false)) return false;
    file_layer::Error error;
    const std::size_t certain = static_cast<std::size_t>(run - start);
    if (!output.Write(data, certain, error)) return Fail(FileOutcome::OutputWriteFailed, error);
    written_ = run;
    heldValue_ = scanner_.RunValue();
    return true;
  }

  KeptLengthScanner scanner_;
  std::uint64_t written_ = 0;      // bytes out so far; the held run is [written_, scanner_.Size())
  unsigned char heldValue_ = 0;
};

}  // namespace

TrimReport TrimRom(const ImageSource& input, const std::string& outputPath, const TrimOptions& options) {
  TrimReport report;
  TrimOperation operation(options, report);
  if (const ImageStream* stream = input.Stream()) operation.Run(*stream, outputPath);
  else operation.Run(input.Path(), outputPath);
  return report;
}

const char* Version() { return VAMU_VERSION; }

}  // namespace vamu
