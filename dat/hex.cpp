// The hexadecimal spelling of digests (vamu/digest.h), apart from the
// hashing so that a build without libgcrypt (the page's module) spells
// digests the same way.
#include <string>

#include "vamu/digest.h"

namespace vamu {

std::string ToHex(std::uint32_t crc32) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(crc32 >> 24),
                                 static_cast<std::uint8_t>(crc32 >> 16),
                                 static_cast<std::uint8_t>(crc32 >> 8),
                                 static_cast<std::uint8_t>(crc32)};
  return ToHex(bytes, 4);
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  try {
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
      out += kDigits[bytes[i] >> 4];
      out += kDigits[bytes[i] & 0x0F];
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace vamu
