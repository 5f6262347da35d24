// Reading an image once, block by block, for a front end's checksums.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_trim.h"

namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;

}  // namespace

ReadReport ReadRomFile(const std::string& path,
                       const std::function<void(const unsigned char* data, std::size_t length)>& sink,
                       const ReadOptions& options) {
  ReadReport report;
  int error = 0;
  file_layer::InputFile input;
  if (!input.Open(path, error)) {
    report.systemError = error;
    return report;
  }
  report.fileSize = input.Size();
  input.AdviseSequential();
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, report.fileSize)));
  for (std::uint64_t offset = 0; offset < report.fileSize;) {
    if (options.stopRequested && options.stopRequested()) {
      report.outcome = TrimOutcome::InputReadFailed;
      report.systemError = EINTR;
      return report;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, report.fileSize - offset));
    if (!input.ReadAt(offset, block.data(), chunk, error)) {
      report.outcome = TrimOutcome::InputReadFailed;
      report.systemError = error;
      return report;
    }
    if (offset == 0) report.header.assign(block.begin(), block.begin() + std::min(chunk, kHeaderSize));
    sink(block.data(), chunk);
    offset += chunk;
    if (options.progress) options.progress(offset, report.fileSize);
  }
  if (!input.CheckUnchanged(error)) {
    report.outcome = TrimOutcome::InputReadFailed;
    report.systemError = error;
    return report;
  }
  report.outcome = TrimOutcome::Trimmed;
  return report;
}
