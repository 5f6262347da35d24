// The steps that the file operations share.
#include "file_steps.h"

#include <algorithm>
#include <cerrno>

namespace {

// How much the system copies between two progress reports.
constexpr std::uint64_t kSystemCopySlice = std::uint64_t{64} << 20;
// Size of each read and write of the block copy.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

}  // namespace

bool ReadHeader(file_layer::InputFile& input, unsigned char (&header)[kHeaderSize],
                std::size_t& length, int& error) {
  length = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, input.Size()));
  return input.ReadAt(0, header, length, error);
}

OutputTarget InspectOutput(const std::string& outputPath, const file_layer::InputFile& input) {
  const file_layer::PathInfo info = file_layer::Inspect(outputPath);
  OutputTarget target;
  const bool regular = info.kind == file_layer::PathKind::Regular;
  target.isInput = regular && file_layer::SameFile(info.id, info.stamp, input.Id(), input.OpenedStamp());
  target.exists = regular && !target.isInput;
  target.refused = info.kind == file_layer::PathKind::Directory || info.kind == file_layer::PathKind::Other;
  target.writeProtected = regular && info.writeProtected;
  return target;
}

TrimOutcome CopyPrefix(file_layer::InputFile& input, file_layer::TempOutput& output,
                       std::uint64_t length, bool systemCopy, std::vector<unsigned char>& block,
                       const std::function<void(std::uint64_t)>& step,
                       const std::function<bool()>& stop, int& error) {
  auto stopped = [&stop, &error] {
    if (!stop || !stop()) return false;
    error = EINTR;
    return true;
  };
  std::uint64_t offset = 0;
  // The system's copy first, a slice at a time so that progress is seen.
  while (systemCopy && offset < length) {
    if (stopped()) return TrimOutcome::OutputWriteFailed;
    const std::uint64_t slice = std::min<std::uint64_t>(kSystemCopySlice, length - offset);
    const std::uint64_t copied = output.SystemCopy(input, offset, slice);
    offset += copied;
    if (copied != 0) step(copied);
    if (copied < slice) break;
  }
  // Whatever is left (all of it where the system does not copy) by blocks.
  while (offset < length) {
    if (stopped()) return TrimOutcome::OutputWriteFailed;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, length - offset));
    if (block.size() < chunk) block.resize(chunk);
    if (!input.ReadAt(offset, block.data(), chunk, error)) return TrimOutcome::InputReadFailed;
    if (!output.Write(block.data(), chunk, error)) return TrimOutcome::OutputWriteFailed;
    offset += chunk;
    step(chunk);
  }
  return TrimOutcome::Trimmed;
}

file_layer::OutputRules RulesFor(bool replaceExisting, bool force, const file_layer::InputFile& input) {
  file_layer::OutputRules rules;
  rules.replaceExisting = replaceExisting;
  rules.force = force;
  // Where the system has no permission bits (Windows) a new file is plain.
  if (input.Mode() != 0) rules.newMode = input.Mode() & 0777;
  return rules;
}
