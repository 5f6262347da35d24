// The banner of a DS image: the icon and the titles that the system menu
// shows, which the header points to. Pure C++17, no output, no exceptions;
// the readers keep no state and may be used from any number of threads.
//
// Reading a banner takes two steps, so that a front end reads only the few
// kilobytes it needs, however big the image: LocateBanner says where the
// banner lies and how many bytes to read, and ReadBanner reads those bytes.
#ifndef VAMU_BANNER_H
#define VAMU_BANNER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vamu {

// Offset of the banner's offset in the header (u32, little-endian); 0 there
// means the image has no banner.
constexpr std::size_t kBannerOffsetOffset = 0x068;

// The banner's fields, from its start.
// Its version (u16): 0x0001 (six titles), 0x0002 (a Chinese title too),
// 0x0003 (a Korean one too), 0x0103 (DSi: an animated icon besides).
constexpr std::size_t kBannerVersionOffset = 0x000;
constexpr std::uint16_t kBannerVersion1 = 0x0001;
constexpr std::uint16_t kBannerVersion2 = 0x0002;
constexpr std::uint16_t kBannerVersion3 = 0x0003;
constexpr std::uint16_t kBannerVersionDsi = 0x0103;
// The CRC-16s (as the header checksum, see ComputeHeaderCrc), each a u16 at
// its offset over its range [from, to): the first over the icon and six
// titles, the second over those and the Chinese title, the third over
// those and the Korean title, the DSi one over the animated icon.
struct BannerCrcField {
  std::size_t offset;
  std::size_t from;
  std::size_t to;
};
constexpr BannerCrcField kBannerCrcFields[] = {
    {0x002, 0x0020, 0x0840},
    {0x004, 0x0020, 0x0940},
    {0x006, 0x0020, 0x0A40},
    {0x008, 0x1240, 0x23C0},
};
// The icon: 32x32 pixels of 4 bits, in 4x4 tiles of 8x8 (tiles and their
// rows from the top left; the low nibble of a byte is the left pixel of
// two), 512 bytes; then its palette, 16 colours of BGR555 (u16; colour 0 is
// transparent).
constexpr std::size_t kBannerIconOffset = 0x020;
constexpr std::size_t kBannerIconBytes = 0x200;
constexpr std::size_t kBannerPaletteOffset = 0x220;
constexpr std::size_t kIconSide = 32;
constexpr std::size_t kIconPixels = kIconSide * kIconSide;
// The titles: UTF-16LE, 0x100 bytes each, from 0x240, in the order of
// BannerLanguage.
constexpr std::size_t kBannerTitlesOffset = 0x240;
constexpr std::size_t kBannerTitleBytes = 0x100;
// The size of the banner of each version; a DSi banner is the largest.
constexpr std::size_t kBannerSizeVersion1 = 0x0840;
constexpr std::size_t kBannerSizeVersion2 = 0x0940;
constexpr std::size_t kBannerSizeVersion3 = 0x0A40;
constexpr std::size_t kBannerSizeDsi = 0x23C0;
constexpr std::size_t kMaxBannerSize = kBannerSizeDsi;

enum class BannerLanguage { Japanese, English, French, German, Italian, Spanish, Chinese, Korean };
constexpr std::size_t kBannerLanguages = 8;

enum class BannerState {
  Ok,              // read; see the checksums for whether it is whole
  Missing,         // the header names none (offset 0, or a header too short), or one past the file's end
  Short,           // the file ends inside the banner
  UnknownVersion,  // a version other than the four above: nothing read past it
};

// Where the banner lies: `length` bytes from `offset` to read (at most
// kMaxBannerSize; fewer where the file ends first), or none (length 0).
struct BannerSpan {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// The span of the banner that a header of `headerLength` bytes names, in an
// image of `fileSize` bytes.
BannerSpan LocateBanner(const unsigned char* header, std::size_t headerLength, std::uint64_t fileSize);

struct BannerChecksum {
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  bool Ok() const { return stored == computed; }
};

struct Banner {
  BannerState state = BannerState::Missing;
  std::uint16_t version = 0;  // as stored, once the banner holds it
  std::size_t size = 0;       // the bytes of its version
  // The checksums its version has (checksumCount of kBannerCrcFields, in
  // order: 1 for version 1, 2, 3, and 4 for DSi).
  std::size_t checksumCount = 0;
  std::array<BannerChecksum, 4> checksums{};
  // The titles in UTF-8 (as many as the version has; the rest empty),
  // without trailing NULs; lines are parted by '\n'. A lone surrogate reads
  // as U+FFFD.
  std::array<std::string, kBannerLanguages> titles{};
  // The icon: each pixel's palette index, row by row from the top left, and
  // the palette as stored (BGR555).
  std::array<unsigned char, kIconPixels> iconIndices{};
  std::array<std::uint16_t, 16> palette{};
};

// Reads the banner from its bytes as read from the span's offset (`length`
// of them: 0 for none).
Banner ReadBanner(const unsigned char* data, std::size_t length);

// Whether every checksum of a banner that was read agrees.
bool BannerChecksumsOk(const Banner& banner);

// The title in `language`, or the English one when that is empty.
const std::string& BannerTitle(const Banner& banner, BannerLanguage language);

// The icon as 32x32 pixels of 8-bit RGBA (4096 bytes into `rgba`), row by
// row; colour 0 is transparent, every other opaque.
void IconRgba(const Banner& banner, unsigned char* rgba);

}  // namespace vamu

#endif  // VAMU_BANNER_H
