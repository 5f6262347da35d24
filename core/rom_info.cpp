// What an image is, read from its header, and whether it is whole.
#include <algorithm>
#include <cerrno>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_header.h"
#include "vamu/rom_trim.h"

namespace vamu {

namespace {

class InspectOperation : public FileReader {
 public:
  InspectOperation(const InspectOptions& options, RomInfo& info) : FileReader(options, info), info_(info) {}

  void Run(const std::string& path) {
    if (!OpenInput(path)) return;
    ReadHeaderFields(header_, headerLength_, info_);
    int error = 0;
    // The secure area lies beyond the header read; a file that ends inside
    // it has none.
    std::size_t areaLength = 0;
    if (HasSecureArea(header_, headerLength_) && report_.fileSize >= kSecureAreaOffset + kSecureAreaSize) {
      if (!input_.ReadAt(kSecureAreaOffset, area_, sizeof area_, error)) {
        Fail(FileOutcome::InputReadFailed, error);
        return;
      }
      areaLength = sizeof area_;
    }
    ReadSecureAreaFields(header_, headerLength_, area_, areaLength, info_);
    info_.overdump = info_.capacity != 0 && report_.fileSize > info_.capacity;
    // The signature sits right at the end of the used area.
    if (info_.usedSize + std::uint64_t{kSignatureSize} <= report_.fileSize) {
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
    const std::uint64_t size = report_.fileSize;
    if (report_.notImage) {
      info_.state = RomState::NotImage;
    } else if (report_.shortImage) {
      info_.state = RomState::Short;
    } else if (report_.resultSize == size) {
      info_.state = RomState::Trimmed;
    } else if (info_.capacity != 0 && size == info_.capacity) {
      info_.state = RomState::Full;
    } else {
      info_.state = RomState::Trimmable;
    }
    Succeed();
  }

 private:
  RomInfo& info_;
  unsigned char area_[kSecureAreaSize] = {};
};

}  // namespace

RomInfo InspectRomFile(const std::string& path, const InspectOptions& options) {
  RomInfo info;
  InspectOperation(options, info).Run(path);
  return info;
}

}  // namespace vamu
