// The file-level trim: the kept prefix of the input copied, or the input
// cut to it in place.
#include "vamu/rom_trim.h"

#include <algorithm>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_stream.h"

namespace vamu {

namespace {

// A trim: find where the final run of padding starts (the last block read
// first, then, when that block is all padding, the stretch before it read
// forward), then copy the kept prefix or cut the file in place. With the
// options' `copied`, the whole image passes through it in that one read:
// the kept prefix as it is copied, the cut tail (which the scan found to be
// filler) from memory.
class TrimOperation : public FileOperation {
 public:
  TrimOperation(const TrimOptions& options, TrimReport& report)
      : FileOperation(options, report), trim_(options) {}

  void Run(const std::string& in, const std::string& out) {
    if (!OpenInput(in) || !PlanOutput(out, true)) return;
    total_ = report_.fileSize;
    if (!ScanKeptLength()) return;
    // From here on the work left is the copy of the kept prefix.
    total_ = done_ + report_.resultSize;
    if (target_.isInput) {
      // Nothing is copied in place: the hooks get the kept prefix read for
      // them alone (the scan has read the rest), before the cut.
      if ((options_.dryRun || (PassKept() && PassTail() && Accept())) && CutInPlace(report_.resultSize)) Succeed();
      return;
    }
    if (options_.dryRun) {
      SettleComparison(report_.resultSize, report_.resultSize, 0);
      Succeed();
      return;
    }
    const std::uint64_t kept = report_.resultSize;
    if (trim_.copied) input_.AdviseSequential();
    if (WriteThroughTemp(out, options_.replaceExisting, 0,
                         [this, kept](file_layer::TempOutput& output) {
                           return CopyPrefix(output, kept, trim_.copied) && PassTail() && Accept();
                         }))
      Succeed();
  }

  // A stream is read once, forward: every byte before the run that ends
  // what was read so far is kept whatever follows, and goes out at once;
  // the run itself is only counted, and goes out when data follows it, or,
  // at the end, as far as the kept length reaches into it. Every block
  // passes through the `copied` hook as it comes.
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
                              if (trim_.copied) trim_.copied(data, length);
                              return Keep(output, data, length);
                            }) &&
                 (SettleKeptLength(), WriteFill(output, heldValue_, report_.resultSize - scanner_.RunStart(), false)) &&
                 Accept();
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

  // In place: the kept prefix read by blocks for the `copied` hook alone.
  bool PassKept() {
    if (!trim_.copied) return true;
    input_.AdviseSequential();
    file_layer::Error error;
    for (std::uint64_t offset = 0; offset < report_.resultSize;) {
      if (Stopped(FileOutcome::InputReadFailed)) return false;
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPassBlock, report_.resultSize - offset));
      if (block_.size() < chunk) block_.resize(chunk);
      if (!input_.ReadAt(offset, block_.data(), chunk, error)) return Fail(FileOutcome::InputReadFailed, error);
      trim_.copied(block_.data(), chunk);
      offset += chunk;
      Progress(chunk);
    }
    return true;
  }

  // The cut tail for the `copied` hook: filler, as the scan found it, up
  // to the input's size; hashed rather than read, so no progress of its own.
  bool PassTail() {
    if (!trim_.copied || report_.resultSize == report_.fileSize) return true;
    block_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kPassBlock, report_.fileSize - report_.resultSize)),
                  runValue_);
    for (std::uint64_t left = report_.fileSize - report_.resultSize; left > 0;) {
      if (Stopped(FileOutcome::OutputWriteFailed)) return false;
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), left));
      trim_.copied(block_.data(), chunk);
      left -= chunk;
    }
    return true;
  }

  // Whether the `accept` hook lets the trim be committed.
  bool Accept() {
    if (trim_.accept && !trim_.accept()) return Fail(FileOutcome::InputReadFailed, Errc::not_settled);
    return true;
  }

  // Size of each block handed to the hooks by PassKept and PassTail.
  static constexpr std::size_t kPassBlock = std::size_t{1} << 20;

  const TrimOptions& trim_;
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
