// Banners for test images: a version's bytes with the titles given, some
// icon bytes, and the checksums worked out as the system menu checks them.
#ifndef VAMU_TEST_BANNER_BYTES_H
#define VAMU_TEST_BANNER_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vamu/banner.h"
#include "vamu/rom_trim.h"
#include "vamu_test/image.h"

namespace vamu::test {

// The bytes each version's banner takes.
inline std::size_t BannerBytes(std::uint16_t version) {
  switch (version) {
    case 0x0001: return 0x840;
    case 0x0002: return 0x940;
    case 0x0003: return 0xA40;
    default: return 0x23C0;
  }
}

// A banner of `version` holding `titles` (UTF-16, by BannerLanguage; those
// its version has no room for are left out), with its checksums right.
inline Bytes MakeBanner(std::uint16_t version, const std::array<std::u16string, 8>& titles) {
  Bytes b(BannerBytes(version), 0);
  PutLe16(&b[0], version);
  const std::size_t languages = version == 0x0001 ? 6 : version == 0x0002 ? 7 : 8;
  for (std::size_t language = 0; language < languages; ++language)
    for (std::size_t i = 0; i < titles[language].size() && i < 0x80; ++i)
      PutLe16(&b[0x240 + language * 0x100 + 2 * i], titles[language][i]);
  for (std::size_t i = 0; i < 0x200; ++i) b[0x20 + i] = static_cast<unsigned char>(i * 7);
  const struct { std::size_t at, from, to; } crcs[] = {
      {0x02, 0x20, 0x840}, {0x04, 0x20, 0x940}, {0x06, 0x20, 0xA40}, {0x08, 0x1240, 0x23C0}};
  for (const auto& c : crcs)
    if (c.to <= b.size()) PutLe16(&b[c.at], ComputeHeaderCrc(b.data() + c.from, c.to - c.from));
  return b;
}

}  // namespace vamu::test

#endif  // VAMU_TEST_BANNER_BYTES_H
