// The hexadecimal spelling of digests (vamu/digest.h) for the wasm build:
// the native digest.cpp holds it beside its hashing through libgcrypt,
// which the page does not have (it hashes with hash-wasm). The fixdat
// writer spells an entry's digests through it.
#include "vamu/digest.h"

namespace vamu {

std::string ToHex(std::uint32_t crc32) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(crc32 >> 24), static_cast<std::uint8_t>(crc32 >> 16),
                                 static_cast<std::uint8_t>(crc32 >> 8), static_cast<std::uint8_t>(crc32)};
  return ToHex(bytes, 4);
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace vamu
