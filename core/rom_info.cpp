// What an image is, read from its header, and whether it is whole.
#include <algorithm>
#include <cerrno>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_header.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace vamu {

void SettleState(RomInfo& info) {
  const std::uint64_t size = info.fileSize;
  if (info.notImage) {
    info.state = RomState::NotImage;
  } else if (info.shortImage) {
    info.state = RomState::Short;
  } else if (info.resultSize == size) {
    info.state = RomState::Trimmed;
  } else if (info.capacity != 0 && size == info.capacity) {
    info.state = RomState::Full;
  } else {
    info.state = RomState::Trimmable;
  }
}

namespace {

// Where the download-play signature would start: right at the end of the
// used area.
bool HasRoomForSignature(const RomInfo& info) {
  return info.usedSize + std::uint64_t{kSignatureSize} <= info.fileSize;
}

class InspectOperation : public FileReader {
 public:
  InspectOperation(const InspectOptions& options, RomInfo& info) : FileReader(options, info), info_(info) {}

  void Run(const std::string& path) {
    if (!OpenInput(path)) return;
    ReadHeaderFields(header_, headerLength_, info_);
    int error = 0;
    if (HasRoomForSignature(info_)) {
      unsigned char mark[2];
      if (!input_.ReadAt(info_.usedSize, mark, sizeof mark, error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      info_.downloadPlaySignature = mark[0] == 'a' && mark[1] == 'c';
    }
    // The kept length, by the trim's own scan.
    total_ = report_.fileSize;
    if (!ScanKeptLength()) return;
    SettleState(info_);
    Succeed();
  }

  // The two bytes at the used size are caught as they pass, once the
  // header has told where that is; within the header, they are taken from
  // it at the end.
  void Run(const ImageStream& in) {
    KeptLengthScanner scanner;
    unsigned char mark[2] = {};
    const bool read = ReadStream(in, [&](const unsigned char* data, std::size_t length, int&) {
      const std::uint64_t start = scanner.Size();
      if (headerLength_ >= kUsedRomSizeOffset + 4) {
        const std::uint64_t used = ReadUsedRomSize(header_, headerLength_);
        for (std::uint64_t at = std::max(used, start); at < used + 2 && at < start + length; ++at)
          mark[at - used] = data[at - start];
      }
      scanner.Feed(data, length);
      return true;
    });
    if (!read) return;
    ReadHeaderFields(header_, headerLength_, info_);
    if (info_.usedSize + std::size_t{2} <= headerLength_)
      std::copy(header_ + info_.usedSize, header_ + info_.usedSize + 2, mark);
    info_.downloadPlaySignature = HasRoomForSignature(info_) && mark[0] == 'a' && mark[1] == 'c';
    report_.resultSize = scanner.Finish(static_cast<std::uint32_t>(report_.declaredSize));
    SettleState(info_);
    Succeed();
  }

 private:
  RomInfo& info_;
};

}  // namespace

RomInfo InspectRomFile(const std::string& path, const InspectOptions& options) {
  RomInfo info;
  InspectOperation(options, info).Run(path);
  return info;
}

RomInfo InspectRomStream(const ImageStream& input, const InspectOptions& options) {
  RomInfo info;
  InspectOperation(options, info).Run(input);
  return info;
}

}  // namespace vamu
