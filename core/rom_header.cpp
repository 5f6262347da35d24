// The header: every field reader, its checksum, and the cartridge size it
// gives.
#include "rom_header.h"

#include <algorithm>
#include <string>

namespace vamu {

namespace {

// The little-endian u32 at `offset`, or 0 when the header does not hold it.
std::uint32_t U32At(const unsigned char* header, std::size_t length, std::size_t offset) {
  // A field is read only when all four of its bytes fit: the one at 0x80 needs a length of at
  // least 0x84. The 0 for a missing field looks the same as a stored 0, so callers that must tell
  // them apart check the length themselves.
  if (header == nullptr || length < offset + 4) return 0;
  const unsigned char* p = header + offset;
  // Each byte is widened before its shift, because a plain int shifted by 24 could run into the
  // sign bit. Bytes 00 00 00 04 give 0x04000000.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The text field of `size` bytes at `at`, without trailing NULs; empty when
// the header does not hold it.
std::string Text(const unsigned char* header, std::size_t length, std::size_t at, std::size_t size) {
  if (length < at + size) return std::string();
  // The string is built with an explicit size, so a NUL inside the field survives and only those
  // at the end are dropped.
  std::string text(reinterpret_cast<const char*>(header + at), size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::uint16_t U16At(const unsigned char* header, std::size_t length, std::size_t offset) {
  if (header == nullptr || length < offset + 2) return 0;
  return static_cast<std::uint16_t>(header[offset] | (header[offset + 1] << 8));
}

// Doubles from 1 until n is reached, so an exact power stays as it is: 8 gives 8, 9 gives 16.
std::uint64_t NextPowerOfTwo(std::uint64_t n) {
  if (n == 0) return 0;
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

std::uint32_t ReadUsedRomSize(const unsigned char* header, std::size_t length) {
  return U32At(header, length, kUsedRomSizeOffset);
}

std::uint32_t ReadDsiUsedSize(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length <= kUnitCodeOffset) return 0;
  const unsigned char unit = header[kUnitCodeOffset];
  if (unit != kUnitDsEnhanced && unit != kUnitDsiOnly) return 0;
  return U32At(header, length, kDsiUsedSizeOffset);
}

std::uint32_t ReadDeclaredUsedSize(const unsigned char* header, std::size_t length) {
  // A reader whose field is absent or does not apply gives 0, so the maximum falls back to the
  // other value.
  return std::max(ReadUsedRomSize(header, length), ReadDsiUsedSize(header, length));
}

std::uint64_t ReadCapacity(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length <= kDeviceCapacityOffset) return 0;
  const unsigned char code = header[kDeviceCapacityOffset];
  // The shift is done in 64 bits: code 0x07 gives 16 MiB. The smallest capacity is 128 KiB, so 0
  // is free to mean that there is none.
  return code <= kMaxCapacityCode ? (std::uint64_t{128} << 10) << code : 0;
}

bool IsCapacityUnknown(const unsigned char* header, std::size_t length) {
  // ReadCapacity also gives 0 for a null or short header; testing those first leaves an
  // out-of-range code as the one remaining cause.
  return header != nullptr && length > kDeviceCapacityOffset && ReadCapacity(header, length) == 0;
}

std::string ReadGameCode(const unsigned char* header, std::size_t length) {
  return Text(header, length, 0x00C, 4);
}

std::uint64_t ComputeCartridgeSize(const unsigned char* header, std::size_t headerLength,
                                   std::uint64_t fileSize) {
  const std::uint64_t capacity = ReadCapacity(header, headerLength);
  // A file of 20 MiB with a 16 MiB capacity code fails this test and gets 32 MiB, so the result is
  // not below the file size.
  if (capacity != 0 && capacity >= fileSize) return capacity;
  return NextPowerOfTwo(fileSize);
}

// Also used for the logo and the secure area, since the loop depends only on the bytes it is
// given. A length of 0 returns the initial 0xFFFF.
std::uint16_t ComputeHeaderCrc(const unsigned char* header, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ header[i]);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

std::uint32_t ReadArm9RomOffset(const unsigned char* header, std::size_t length) {
  return U32At(header, length, kArm9RomOffsetOffset);
}

bool HasSecureArea(const unsigned char* header, std::size_t length) {
  // The length test must stay: a short header reads as offset 0, which would pass as below 0x8000.
  return length >= kArm9RomOffsetOffset + 4 &&
         ReadArm9RomOffset(header, length) < kSecureAreaOffset + kSecureAreaSize;
}

SecureAreaState ReadSecureAreaState(const unsigned char* area, std::size_t areaLength) {
  if (area == nullptr || areaLength < 8) return SecureAreaState::None;
  const bool marked = U32At(area, areaLength, 0) == kDecryptedSecureAreaMark &&
                      U32At(area, areaLength, 4) == kDecryptedSecureAreaMark;
  return marked ? SecureAreaState::Decrypted : SecureAreaState::Encrypted;
}

bool LogoChecksumOk(const RomInfo& info) {
  return info.logoComplete && info.logoCrc == info.storedLogoCrc && info.storedLogoCrc == kLicensedLogoCrc;
}

bool SecureAreaChecksumOk(const RomInfo& info) {
  // The state is tested first because the computed checksum is 0 for other states and could match
  // a stored 0 by chance.
  return info.secureArea == SecureAreaState::Encrypted && info.secureAreaCrc == info.storedSecureAreaCrc;
}

// Here `area` must start at 0x4000 of the image. The state alone needs 8 bytes, but the checksum
// needs the whole area, so a partial one counts as None.
void ReadSecureAreaFields(const unsigned char* header, std::size_t length, const unsigned char* area,
                          std::size_t areaLength, RomInfo& info) {
  info.storedSecureAreaCrc = U16At(header, length, kSecureAreaCrcOffset);
  if (length < kArm9RomOffsetOffset + 4) {
    info.secureArea = SecureAreaState::Unknown;
  } else if (!HasSecureArea(header, length) || areaLength < kSecureAreaSize) {
    info.secureArea = SecureAreaState::None;
  } else {
    info.secureArea = ReadSecureAreaState(area, areaLength);
  }
  // Encrypted is set only after areaLength was found to be at least kSecureAreaSize, which keeps
  // this read within `area`.
  info.secureAreaCrc =
      info.secureArea == SecureAreaState::Encrypted ? ComputeHeaderCrc(area, kSecureAreaSize) : 0;
}

void ReadHeaderFields(const unsigned char* header, std::size_t length, RomInfo& info) {
  const unsigned char* h = header;
  info.usedSize = ReadUsedRomSize(h, length);
  info.title = Text(h, length, 0x000, 12);
  info.gameCode = ReadGameCode(h, length);
  info.makerCode = Text(h, length, 0x010, 2);
  info.unitCode = length > kUnitCodeOffset ? h[kUnitCodeOffset] : 0;
  info.romVersion = length > 0x1E ? h[0x1E] : 0;
  info.capacity = ReadCapacity(h, length);
  info.dsiUsedSize = ReadDsiUsedSize(h, length);
  info.headerComplete = length >= kHeaderCrcOffset + 2;
  if (info.headerComplete) {
    // The sum stops just before the stored checksum, which is not part of its own input.
    info.headerCrc = ComputeHeaderCrc(h, kHeaderCrcOffset);
    info.storedCrc = U16At(h, length, kHeaderCrcOffset);
  }
  info.logoComplete = length >= kLogoCrcOffset + 2;
  if (info.logoComplete) {
    info.logoCrc = ComputeHeaderCrc(h + kLogoOffset, kLogoCrcOffset - kLogoOffset);
    info.storedLogoCrc = U16At(h, length, kLogoCrcOffset);
  }
}

// Works from fields already filled in: notImage, shortImage, both sizes and the capacity must be
// set before the call. The order of the tests decides where several apply.
RomState StateOf(const RomInfo& info) {
  if (info.notImage) return RomState::NotImage;
  if (info.shortImage) return RomState::Short;
  // Tested before Full, so an image at its capacity with nothing to cut counts as Trimmed.
  if (info.resultSize == info.fileSize) return RomState::Trimmed;
  if (info.capacity != 0 && info.fileSize == info.capacity) return RomState::Full;
  return RomState::Trimmable;
}

const char* RomStateName(RomState state) {
  switch (state) {
    case RomState::Full: return "full";
    case RomState::Trimmed: return "trimmed";
    case RomState::Trimmable: return "trimmable";
    case RomState::Short: return "short";
    case RomState::NotImage: return "not an image";
  }
  return "";
}

const char* UnitName(unsigned unitCode) {
  switch (unitCode) {
    case kUnitDs: return "DS";
    case kUnitDsEnhanced: return "DS + DSi";
    case kUnitDsiOnly: return "DSi only";
  }
  return "unknown";
}

}  // namespace vamu
