// Reading an image once, block by block, for a front end's checksums.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {

namespace {

// Hands an image's bytes in order to the caller's sink, from a path or a stream, and returns a
// report with its header and size. A file is read here in blocks of at most 1 MiB, while a
// stream's blocks go on as ReadStream delivers them. The sink gets bytes before the whole read is
// known to have succeeded, so what it gathers counts only once the report shows success.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

class ReadOperation : public FileReader {
 public:
  ReadOperation(const ReadOptions& options, ReadReport& report)
      : FileReader(options, report), result_(report) {}

  void Run(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& sink) {
    if (!OpenInput(path)) return;
    result_.header.assign(header_, header_ + headerLength_);
    input_.AdviseSequential();
    total_ = report_.fileSize;
    block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, report_.fileSize)));
    file_layer::Error error;
    for (std::uint64_t offset = 0; offset < report_.fileSize;) {
      if (Stopped(FileOutcome::InputReadFailed)) return;
      // The last block is whatever remains: 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, report_.fileSize - offset));
      if (!input_.ReadAt(offset, block_.data(), chunk, error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      sink(block_.data(), chunk);
      offset += chunk;
      Progress(chunk);
    }
    // The blocks are read one after another, so a file changed in between could yield a mix of two
    // states; checking after the last block covers them all.
    if (!input_.CheckUnchanged(error)) {
      Fail(FileOutcome::InputReadFailed, error);
      return;
    }
    report_.resultSize = report_.fileSize;
    Succeed();
  }

  void Run(const ImageStream& in, const std::function<void(const unsigned char*, std::size_t)>& sink) {
    if (!ReadStream(in, [&sink](const unsigned char* data, std::size_t length, std::error_code&) {
          sink(data, length);
          return true;
        }))
      return;
    // Copied only after the stream ends, as the header fills while blocks pass.
    result_.header.assign(header_, header_ + headerLength_);
    report_.resultSize = report_.fileSize;
    Succeed();
  }

 private:
  ReadReport& result_;
};

}  // namespace

ReadReport ReadRom(const ImageSource& input,
                   const std::function<void(const unsigned char* data, std::size_t length)>& sink,
                   const ReadOptions& options) {
  ReadReport report;
  ReadOperation operation(options, report);
  if (const ImageStream* stream = input.Stream()) operation.Run(*stream, sink);
  else operation.Run(input.Path(), sink);
  return report;
}

}  // namespace vamu
