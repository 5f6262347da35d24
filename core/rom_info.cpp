// What an image is, read from its header, and whether it is whole.
#include <algorithm>
#include <cerrno>

#include "file_layer.h"
#include "file_steps.h"
#include "vamu/rom_trim.h"

namespace vamu {

namespace {

std::string Text(const unsigned char* header, std::size_t length, std::size_t at, std::size_t size) {
  if (length < at + size) return std::string();
  std::string text(reinterpret_cast<const char*>(header + at), size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

class InspectOperation : public FileOperation {
 public:
  InspectOperation(const InspectOptions& options, RomInfo& info) : FileOperation(options, info), info_(info) {}

  void Run(const std::string& path) {
    if (!OpenInput(path)) return;
    ReadFields();
    // The signature sits right at the end of the used area.
    int error = 0;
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
    if (size < report_.declaredSize) {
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
  void ReadFields() {
    const unsigned char* h = header_;
    const std::size_t length = headerLength_;
    info_.usedSize = ReadUsedRomSize(h, length);
    info_.title = Text(h, length, 0x000, 12);
    info_.gameCode = ReadGameCode(h, length);
    info_.makerCode = Text(h, length, 0x010, 2);
    info_.unitCode = length > kUnitCodeOffset ? h[kUnitCodeOffset] : 0;
    info_.romVersion = length > 0x1E ? h[0x1E] : 0;
    info_.capacity = ReadCapacity(h, length);
    info_.dsiUsedSize = ReadDsiUsedSize(h, length);
    info_.headerComplete = length >= kHeaderCrcOffset + 2;
    if (info_.headerComplete) {
      info_.headerCrc = ComputeHeaderCrc(h, kHeaderCrcOffset);
      info_.storedCrc = static_cast<std::uint16_t>(h[kHeaderCrcOffset] | (h[kHeaderCrcOffset + 1] << 8));
    }
  }

  RomInfo& info_;
};

}  // namespace

std::string ReadGameCode(const unsigned char* header, std::size_t length) { return Text(header, length, 0x00C, 4); }

std::uint16_t ComputeHeaderCrc(const unsigned char* header, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ header[i]);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

RomInfo InspectRomFile(const std::string& path, const InspectOptions& options) {
  RomInfo info;
  InspectOperation(options, info).Run(path);
  return info;
}

}  // namespace vamu
