// The banner reader: where the header says the banner is, its version and
// checksums, the icon and the titles.
#include "vamu/banner.h"

#include <algorithm>

#include "vamu/rom_trim.h"

namespace vamu {

namespace {

// Low byte first, whatever the host's byte order: bytes 34 12 give 0x1234. Both bytes must be
// readable; nothing is checked here.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The size of the banner of `version`, or 0 for a version unknown.
std::size_t SizeOfVersion(std::uint16_t version) {
  switch (version) {
    case kBannerVersion1: return kBannerSizeVersion1;
    case kBannerVersion2: return kBannerSizeVersion2;
    case kBannerVersion3: return kBannerSizeVersion3;
    case kBannerVersionDsi: return kBannerSizeDsi;
    default: return 0;
  }
}

// How many titles and checksums a banner of `version` holds.
std::size_t TitlesOfVersion(std::uint16_t version) {
  // The default stands for versions 3 and DSi alike. An unknown version would also land there, but
  // ReadBanner turns those away by their size of 0 before it asks for a count.
  switch (version) {
    case kBannerVersion1: return 6;
    case kBannerVersion2: return 7;
    default: return 8;
  }
}
std::size_t ChecksumsOfVersion(std::uint16_t version) {
  switch (version) {
    case kBannerVersion1: return 1;
    case kBannerVersion2: return 2;
    case kBannerVersion3: return 3;
    default: return 4;
  }
}

// Appends one code point as one to four bytes: U+20AC takes the three-byte branch and becomes E2
// 82 AC. Surrogates are not filtered here, so the caller must have paired or replaced them.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A title field (UTF-16LE, up to its first NUL) in UTF-8.
std::string Title(const unsigned char* field) {
  constexpr std::size_t units = kBannerTitleBytes / 2;
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = U16(field + 2 * i);
    if (u == 0) break;
    // The bound on i + 1 keeps the look-ahead inside this field; a high surrogate in the last unit
    // counts as unpaired.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const std::uint16_t low = U16(field + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra ++i then skips the low half, which would otherwise be read again as a stray.
        AppendUtf8(out, 0x10000 + ((std::uint32_t{u} - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, as it has no valid UTF-8 form; the unit
    // after it is still read on its own.
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// A 5-bit colour channel widened to 8 bits.
unsigned char Widen(unsigned v) { return static_cast<unsigned char>((v << 3) | (v >> 2)); }

}  // namespace

// Returns the default span when the header is too short to hold the offset, or the offset is 0 or
// not inside the file. The length is what the file still has from there, capped at kMaxBannerSize,
// so it may be less than a whole banner; ReadBanner reports that as Short.
BannerSpan LocateBanner(const unsigned char* header, std::size_t headerLength, std::uint64_t fileSize) {
  BannerSpan span;
  if (header == nullptr || headerLength < kBannerOffsetOffset + 4) return span;
  const unsigned char* p = header + kBannerOffsetOffset;
  const std::uint32_t offset = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                               (std::uint32_t{p[3]} << 24);
  if (offset == 0 || offset >= fileSize) return span;
  span.offset = offset;
  span.length = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxBannerSize, fileSize - offset));
  return span;
}

Banner ReadBanner(const unsigned char* data, std::size_t length) {
  Banner banner;
  if (data == nullptr || length == 0) return banner;
  if (length < kBannerVersionOffset + 2) {
    banner.state = BannerState::Short;
    return banner;
  }
  banner.version = U16(data + kBannerVersionOffset);
  banner.size = SizeOfVersion(banner.version);
  if (banner.size == 0) {
    banner.state = BannerState::UnknownVersion;
    return banner;
  }
  // Version and size are already set when this returns Short, unlike the Short above, where not
  // even the version could be read.
  if (length < banner.size) {
    banner.state = BannerState::Short;
    return banner;
  }
  banner.state = BannerState::Ok;
  banner.checksumCount = ChecksumsOfVersion(banner.version);
  for (std::size_t i = 0; i < banner.checksumCount; ++i) {
    const BannerCrcField& field = kBannerCrcFields[i];
    banner.checksums[i].stored = U16(data + field.offset);
    banner.checksums[i].computed = ComputeHeaderCrc(data + field.from, field.to - field.from);
  }
  const std::size_t titles = TitlesOfVersion(banner.version);
  for (std::size_t i = 0; i < titles; ++i)
    banner.titles[i] = Title(data + kBannerTitlesOffset + i * kBannerTitleBytes);
  for (std::size_t i = 0; i < banner.palette.size(); ++i)
    banner.palette[i] = U16(data + kBannerPaletteOffset + 2 * i);
  // Each tile is 32 bytes: 8 rows of 4 bytes, two pixels a byte.
  const unsigned char* icon = data + kBannerIconOffset;
  for (std::size_t y = 0; y < kIconSide; ++y) {
    for (std::size_t x = 0; x < kIconSide; ++x) {
      // Tiles lie four to a row. Pixel x = 13, y = 10 is in tile 1 * 4 + 1 = 5, at byte 5 * 32 + 2
      // * 4 + 2 = 170; x is odd, so its index is the high nibble.
      const std::size_t tile = (y / 8) * 4 + x / 8;
      const unsigned char byte = icon[tile * 32 + (y % 8) * 4 + (x % 8) / 2];
      banner.iconIndices[y * kIconSide + x] = (x % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
    }
  }
  return banner;
}

bool BannerChecksumsOk(const Banner& banner) {
  // Needed because all_of over no checksums would answer true for a banner that was never read.
  if (banner.state != BannerState::Ok) return false;
  return std::all_of(banner.checksums.begin(), banner.checksums.begin() + banner.checksumCount,
                     [](const BannerChecksum& c) { return c.Ok(); });
}

// An empty title, such as one the banner's version does not hold, falls back to English, which may
// be empty too. The reference points into `banner` and must not outlive it.
const std::string& BannerTitle(const Banner& banner, BannerLanguage language) {
  const std::string& title = banner.titles[static_cast<std::size_t>(language)];
  return title.empty() ? banner.titles[static_cast<std::size_t>(BannerLanguage::English)] : title;
}

// `rgba` must have room for 4 * kIconPixels bytes. Red is in the lowest five bits of a colour,
// then green, then blue; the top bit is ignored. Index 0 is transparent whatever its colour, which
// is still written.
void IconRgba(const Banner& banner, unsigned char* rgba) {
  for (std::size_t i = 0; i < kIconPixels; ++i) {
    const unsigned index = banner.iconIndices[i];
    const std::uint16_t c = banner.palette[index];
    rgba[4 * i + 0] = Widen(c & 0x1F);
    rgba[4 * i + 1] = Widen((c >> 5) & 0x1F);
    rgba[4 * i + 2] = Widen((c >> 10) & 0x1F);
    rgba[4 * i + 3] = index == 0 ? 0 : 0xFF;
  }
}

}  // namespace vamu
