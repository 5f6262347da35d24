// What an image is, read from its header, and whether it is whole.
#include <algorithm>
#include <cerrno>

#include "file_layer.h"
#include "file_steps.h"
#include "rom_trim.h"

namespace {

constexpr std::size_t kCrcLength = kHeaderCrcOffset;  // bytes 0x000-0x15D
constexpr std::uint64_t kMinCapacity = std::uint64_t{128} << 10;

std::string Text(const unsigned char* header, std::size_t length, std::size_t at, std::size_t size) {
  if (length < at + size) return std::string();
  std::string text(reinterpret_cast<const char*>(header + at), size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::uint32_t U32At(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint16_t ComputeHeaderCrc(const unsigned char* header, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= header[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

RomInfo InspectRomFile(const std::string& path, const std::function<bool()>& stopRequested) {
  RomInfo info;
  int error = 0;
  unsigned char header[kHeaderSize];
  std::size_t length = 0;
  {
    file_layer::InputFile input;
    if (!input.Open(path, error)) {
      info.systemError = error;
      return info;
    }
    info.fileSize = input.Size();
    if (!ReadHeader(input, header, length, error)) {
      info.outcome = TrimOutcome::InputReadFailed;
      info.systemError = error;
      return info;
    }
    info.usedSize = ReadUsedRomSize(header, length);
    // The signature sits right at the end of the used area.
    if (info.usedSize + std::uint64_t{kSignatureSize} <= info.fileSize) {
      unsigned char mark[2];
      if (!input.ReadAt(info.usedSize, mark, sizeof mark, error)) {
        info.outcome = TrimOutcome::InputReadFailed;
        info.systemError = error;
        return info;
      }
      info.downloadPlaySignature = mark[0] == 'a' && mark[1] == 'c';
    }
  }
  info.title = Text(header, length, 0x000, 12);
  info.gameCode = Text(header, length, 0x00C, 4);
  info.makerCode = Text(header, length, 0x010, 2);
  info.unitCode = length > kUnitCodeOffset ? header[kUnitCodeOffset] : 0;
  info.romVersion = length > 0x1E ? header[0x1E] : 0;
  if (length > kDeviceCapacityOffset && header[kDeviceCapacityOffset] <= kMaxCapacityCode)
    info.capacity = kMinCapacity << header[kDeviceCapacityOffset];
  if ((info.unitCode == kUnitDsEnhanced || info.unitCode == kUnitDsiOnly) && length >= kDsiUsedSizeOffset + 4)
    info.dsiUsedSize = U32At(header + kDsiUsedSizeOffset);
  info.declaredSize = ReadDeclaredUsedSize(header, length);
  info.headerComplete = length >= kHeaderCrcOffset + 2;
  if (info.headerComplete) {
    info.headerCrc = ComputeHeaderCrc(header, kCrcLength);
    info.storedCrc = static_cast<std::uint16_t>(header[kHeaderCrcOffset] | (header[kHeaderCrcOffset + 1] << 8));
  }

  // The kept length, by the trim's own scan (a dry run in place writes nothing).
  TrimOptions dry;
  dry.dryRun = true;
  dry.stopRequested = stopRequested;
  const TrimReport scan = TrimRomFile(path, path, dry);
  if (scan.outcome != TrimOutcome::Trimmed) {
    info.outcome = scan.outcome;
    info.systemError = scan.systemError;
    return info;
  }
  info.keptLength = scan.keptLength;
  if (info.fileSize < info.declaredSize) {
    info.state = RomState::Short;
  } else if (info.keptLength == info.fileSize) {
    info.state = RomState::Trimmed;
  } else if (info.capacity != 0 && info.fileSize == info.capacity) {
    info.state = RomState::Full;
  } else {
    info.state = RomState::Trimmable;
  }
  info.outcome = TrimOutcome::Trimmed;
  return info;
}
