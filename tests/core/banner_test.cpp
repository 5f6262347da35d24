// The banner reader over banners built here: each version's titles and
// checksums, a checksum that no longer agrees, the icon's pixels and
// colours, and banners that are missing or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vamu/banner.h"
#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

using Bytes = std::vector<unsigned char>;

// Stores the low byte first, as the banner's 16-bit fields are laid out. There is no range check:
// at + 1 must lie inside the buffer.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The fields follow one another in the order of the language values. The whole field is cleared
// first, so a shorter title ends in a NUL and nothing of an earlier title stays behind it. The
// title is UTF-16 and may have at most 0x80 units (256 bytes); a longer one would run into the
// next field.
void PutTitle(Bytes& b, BannerLanguage language, const std::u16string& title) {
  const std::size_t at = kBannerTitlesOffset + static_cast<std::size_t>(language) * kBannerTitleBytes;
  std::fill(b.begin() + at, b.begin() + at + kBannerTitleBytes, 0);
  for (std::size_t i = 0; i < title.size(); ++i) Put16(b, at + 2 * i, title[i]);
}

// The size of each version's banner, as the system menu reads it.
std::size_t SizeOf(std::uint16_t version) {
  // From version 1 to 3 the banner grows by one title field of 0x100 bytes at a time. Any other
  // version gets the full 0x23C0 bytes, which is how 0x0103 is served.
  switch (version) {
    case 0x0001: return 0x840;
    case 0x0002: return 0x940;
    case 0x0003: return 0xA40;
    default: return 0x23C0;
  }
}

// A banner of `version` with a title in every language its version has,
// some icon bytes and the animated icon's area filled, and its checksums
// as the system menu checks them.
Bytes MakeBanner(std::uint16_t version) {
  Bytes b(SizeOf(version), 0);
  Put16(b, 0, version);
  PutTitle(b, BannerLanguage::Japanese, u"\u30B2\u30FC\u30E0");
  PutTitle(b, BannerLanguage::English, u"Test Game\nSubtitle\nVamu");
  PutTitle(b, BannerLanguage::French, u"Jeu d\u2019essai \u00E9t\u00E9");
  PutTitle(b, BannerLanguage::German, u"Testspiel");
  PutTitle(b, BannerLanguage::Italian, u"Gioco");
  PutTitle(b, BannerLanguage::Spanish, u"Juego");
  // These two fields lie at 0x840 and 0x940, past the end of the smaller banners, so writing them
  // without the version check would run off the buffer. 0x0103 is greater than both limits and
  // gets both titles.
  if (version >= 0x0002) PutTitle(b, BannerLanguage::Chinese, u"\u6E38\u620F");
  if (version >= 0x0003) PutTitle(b, BannerLanguage::Korean, u"\uAC8C\uC784");
  // The product is cut to a byte, so the pattern wraps (i = 37 gives 259, stored as 3) and
  // neighbouring bytes differ.
  for (std::size_t i = 0; i < kBannerIconBytes; ++i) b[kBannerIconOffset + i] = static_cast<unsigned char>(i * 7);
  if (version == 0x0103)
    for (std::size_t i = 0x1240; i < 0x23C0; ++i) b[i] = static_cast<unsigned char>(i);
  // Each row holds where a checksum is stored and the range it covers, the end not included. The
  // first three ranges share a start and nest; the fourth stands apart. The ranges begin at 0x20,
  // behind the stored values, so writing one checksum does not change another, but all titles and
  // icon bytes must be in place by now.
  const struct { std::size_t at, from, to; } crcs[] = {
      {0x02, 0x20, 0x840}, {0x04, 0x20, 0x940}, {0x06, 0x20, 0xA40}, {0x08, 0x1240, 0x23C0}};
  // A range that ends past this version's size is skipped: 0x840 bytes take one checksum, 0x940
  // two, 0xA40 three and 0x23C0 all four. The sum comes from the library's own ComputeHeaderCrc,
  // so these tests show that ranges and places agree, not that the CRC itself is right.
  for (const auto& c : crcs)
    if (c.to <= b.size()) Put16(b, c.at, ComputeHeaderCrc(b.data() + c.from, c.to - c.from));
  return b;
}

struct VersionCase {
  const char* name;
  std::uint16_t version;
  std::size_t checksums;
  std::size_t titles;
};
// GoogleTest finds this by the argument's type and prints the name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class BannerVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(BannerVersionTest, ReadsTitlesAndChecksumsOfItsVersion) {
  const VersionCase& c = GetParam();
  const Bytes b = MakeBanner(c.version);
  const Banner banner = ReadBanner(b.data(), b.size());
  // Stops here on failure, since the fields below mean little for a banner that was not read.
  ASSERT_EQ(banner.state, BannerState::Ok);
  EXPECT_EQ(banner.version, c.version);
  EXPECT_EQ(banner.size, b.size());
  EXPECT_EQ(banner.checksumCount, c.checksums);
  EXPECT_TRUE(BannerChecksumsOk(banner));
  EXPECT_EQ(banner.titles[0], "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
  EXPECT_EQ(banner.titles[1], "Test Game\nSubtitle\nVamu");
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the e of "essai" would join \x99.
  EXPECT_EQ(banner.titles[2], "Jeu d\xE2\x80\x99" "essai \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(banner.titles[5], "Juego");
  // Compared as two truths, so it fails both when a title is lost and when a version without that
  // field reports one.
  EXPECT_EQ(!banner.titles[6].empty(), c.titles >= 7);
  EXPECT_EQ(!banner.titles[7].empty(), c.titles >= 8);
  if (c.titles >= 7) {
    EXPECT_EQ(banner.titles[6], "\xE6\xB8\xB8\xE6\x88\x8F");
  }
  if (c.titles >= 8) {
    EXPECT_EQ(banner.titles[7], "\xEA\xB2\x8C\xEC\x9E\x84");
  }
}

// A byte past its version's size is no part of it: a longer read changes
// nothing.
TEST_P(BannerVersionTest, IgnoresBytesPastItsSize) {
  Bytes b = MakeBanner(GetParam().version);
  // The added bytes are 0xAB rather than zero, so a version 1 banner is followed by what would
  // read as a filled Chinese title. The 16 more make the buffer longer than the largest banner
  // too.
  b.resize(kMaxBannerSize + 16, 0xAB);
  const Banner banner = ReadBanner(b.data(), b.size());
  EXPECT_EQ(banner.state, BannerState::Ok);
  EXPECT_TRUE(BannerChecksumsOk(banner));
}

INSTANTIATE_TEST_SUITE_P(Versions, BannerVersionTest,
                         testing::Values(VersionCase{"Version1", 0x0001, 1, 6}, VersionCase{"Version2", 0x0002, 2, 7},
                                         VersionCase{"Version3", 0x0003, 3, 8},
                                         VersionCase{"Dsi", 0x0103, 4, 8}),
                         [](const testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

// A byte changed inside one checksum's range fails that checksum alone.
struct DamageCase {
  const char* name;
  std::uint16_t version;
  std::size_t at;
  // The expected result of each checksum in stored order; its length is also the checksum count
  // the version must have.
  std::vector<bool> okAfter;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class BannerDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(BannerDamageTest, FailsTheChecksumsOverTheByte) {
  const DamageCase& c = GetParam();
  Bytes b = MakeBanner(c.version);
  // Flipping a bit changes the byte whatever it held, and a CRC-16 catches any single-bit change,
  // so the result cannot depend on the banner's contents.
  b[c.at] ^= 0x01;
  const Banner banner = ReadBanner(b.data(), b.size());
  ASSERT_EQ(banner.state, BannerState::Ok);
  ASSERT_EQ(banner.checksumCount, c.okAfter.size());
  for (std::size_t i = 0; i < c.okAfter.size(); ++i) EXPECT_EQ(banner.checksums[i].Ok(), c.okAfter[i]) << i;
  EXPECT_FALSE(BannerChecksumsOk(banner));
}

// Offsets are chosen at the edges of the ranges. 0x83F is the last byte of the first range, while
// 0x840 is in the second alone, giving {true, false}. 0x220 lies in all three nested ranges but
// below 0x1240, so just the fourth still agrees. At 0x02 the content is whole and the stored value
// is what changed.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BannerDamageTest,
    testing::Values(DamageCase{"IconOfVersion1", 0x0001, 0x20, {false}},
                    DamageCase{"LastSpanishByte", 0x0001, 0x83F, {false}},
                    DamageCase{"StoredChecksum", 0x0001, 0x02, {false}},
                    DamageCase{"ChineseTitle", 0x0002, 0x840, {true, false}},
                    DamageCase{"KoreanTitle", 0x0003, 0xA3F, {true, true, false}},
                    DamageCase{"DsiIconBitmap", 0x0103, 0x1240, {true, true, true, false}},
                    DamageCase{"DsiLastByte", 0x0103, 0x23BF, {true, true, true, false}},
                    DamageCase{"PaletteUnderAll", 0x0103, 0x220, {false, false, false, true}}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// The icon's tiles: 8x8 pixels each, four tiles a row, two pixels a byte
// with the left one in the low nibble; colours BGR555 widened to 8 bits.
TEST(BannerIconTest, PlacesTilePixelsAndColours) {
  // All zeros, so every pixel not set below has index 0.
  Bytes b(0x840, 0);
  Put16(b, 0, 0x0001);
  unsigned char* icon = &b[kBannerIconOffset];
  icon[0] = 0x21;      // tile 0, row 0: pixels (0,0)=1 and (1,0)=2
  icon[4] = 0x03;      // tile 0, row 1: pixel (0,1)=3
  icon[3] = 0x40;      // tile 0, row 0: pixel (7,0)=4
  icon[32] = 0x05;     // tile 1, row 0: pixel (8,0)=5
  icon[4 * 32] = 0x06; // tile 4 (second row of tiles): pixel (0,8)=6
  // Byte 511 is 15 * 32 + 31, the last byte of the last tile. The tile starts at (24, 24), so its
  // last pair is x = 30 and 31 at y = 31.
  icon[511] = 0xF7;    // tile 15, row 7: pixels (30,31)=7 and (31,31)=15
  Put16(b, kBannerPaletteOffset + 2 * 0, 0x7FFF);  // transparent, whatever it holds
  Put16(b, kBannerPaletteOffset + 2 * 1, 0x001F);  // red
  Put16(b, kBannerPaletteOffset + 2 * 2, 0x03E0);  // green
  // Red is 16 of 31 here. Widening repeats the top bits at the bottom: 16 << 3 | 16 >> 2 is 132,
  // while a full 31 becomes 255.
  Put16(b, kBannerPaletteOffset + 2 * 15, 0x7C00 | 0x0010);  // blue with some red
  const Banner banner = ReadBanner(b.data(), b.size());
  ASSERT_EQ(banner.state, BannerState::Ok);
  EXPECT_FALSE(BannerChecksumsOk(banner));  // no checksum was written
  // The decoded indices run row by row over the whole 32-pixel width, no longer tile by tile.
  const auto at = [&](int x, int y) { return banner.iconIndices[y * 32 + x]; };
  EXPECT_EQ(at(0, 0), 1);
  EXPECT_EQ(at(1, 0), 2);
  EXPECT_EQ(at(0, 1), 3);
  EXPECT_EQ(at(7, 0), 4);
  EXPECT_EQ(at(8, 0), 5);
  EXPECT_EQ(at(0, 8), 6);
  EXPECT_EQ(at(30, 31), 7);
  EXPECT_EQ(at(31, 31), 15);
  EXPECT_EQ(at(2, 0), 0);

  std::vector<unsigned char> rgba(kIconPixels * 4);
  IconRgba(banner, rgba.data());
  const auto pixel = [&](int x, int y) {
    const unsigned char* p = &rgba[(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Index 0 keeps its palette colour and gets alpha 0; the other indices get alpha 255.
  EXPECT_EQ(pixel(2, 0), (std::vector<int>{255, 255, 255, 0}));
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(31, 31), (std::vector<int>{132, 0, 255, 255}));
}

TEST(BannerTitleTest, ReadsSurrogatesAndFallsBackToEnglish) {
  Bytes b = MakeBanner(0x0001);
  PutTitle(b, BannerLanguage::German, std::u16string(u"A\U0001F3AEB") + char16_t(0xDC00) + u"C");
  // Italian is the fifth field, index 4. The checksum is left stale by both changes, and the
  // titles are expected all the same.
  std::fill(b.begin() + kBannerTitlesOffset + 4 * kBannerTitleBytes,
            b.begin() + kBannerTitlesOffset + 5 * kBannerTitleBytes, 0);  // no Italian title
  const Banner banner = ReadBanner(b.data(), b.size());
  EXPECT_EQ(banner.titles[3], "A\xF0\x9F\x8E\xAE" "B\xEF\xBF\xBD" "C");
  EXPECT_EQ(BannerTitle(banner, BannerLanguage::Italian), "Test Game\nSubtitle\nVamu");
  EXPECT_EQ(BannerTitle(banner, BannerLanguage::German), banner.titles[3]);
}

// A title that fills its whole field has no NUL and ends with it.
TEST(BannerTitleTest, ReadsATitleThatFillsItsField) {
  Bytes b = MakeBanner(0x0001);
  // 0x80 units of two bytes fill all 256. Spanish is version 1's last field, so a search for a NUL
  // beyond it would leave the buffer.
  PutTitle(b, BannerLanguage::Spanish, std::u16string(0x80, u'x'));
  const Banner banner = ReadBanner(b.data(), b.size());
  EXPECT_EQ(banner.titles[5], std::string(0x80, 'x'));
}

struct CutCase {
  const char* name;
  std::uint16_t version;
  // How many bytes ReadBanner is told it has, not how many were built.
  std::size_t length;
  BannerState state;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class BannerCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(BannerCutTest, SaysWhatIsMissing) {
  const CutCase& c = GetParam();
  Bytes b = MakeBanner(c.version);
  // The buffer stays whole and just the length is cut, so a reader that overlooked the length
  // would find a good banner and fail the test. Length 0 comes with a null pointer, which must not
  // be read.
  const Banner banner = ReadBanner(c.length == 0 ? nullptr : b.data(), c.length);
  EXPECT_EQ(banner.state, c.state);
  // A banner with no checksums read must not count as one whose checksums all agree.
  EXPECT_FALSE(BannerChecksumsOk(banner));
  EXPECT_TRUE(banner.titles[1].empty());
}

// One byte cannot hold the 16-bit version. 0x940 bytes would do for version 2, but the version
// field says 3, which needs 0xA40: the version decides the length asked for.
INSTANTIATE_TEST_SUITE_P(
    Cuts, BannerCutTest,
    testing::Values(CutCase{"Nothing", 0x0001, 0, BannerState::Missing},
                    CutCase{"HalfAVersion", 0x0001, 1, BannerState::Short},
                    CutCase{"Version1OneByteShort", 0x0001, 0x83F, BannerState::Short},
                    CutCase{"Version3AsLongAsVersion2", 0x0003, 0x940, BannerState::Short},
                    CutCase{"DsiAsLongAsVersion3", 0x0103, 0xA40, BannerState::Short}),
    [](const testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

TEST(BannerCutTest, UnknownVersionReadsNothingPastIt) {
  Bytes b = MakeBanner(0x0001);
  // 4 lies between known versions, so it must be matched exactly and not taken as "3 or later".
  // The number itself is still reported.
  Put16(b, 0, 0x0004);
  const Banner banner = ReadBanner(b.data(), b.size());
  EXPECT_EQ(banner.state, BannerState::UnknownVersion);
  EXPECT_EQ(banner.version, 0x0004);
  EXPECT_TRUE(banner.titles[1].empty());
}

struct SpanCase {
  const char* name;
  // The length told to LocateBanner; the header buffer is 0x200 bytes in every case.
  std::size_t headerLength;
  std::uint32_t offset;
  std::uint64_t fileSize;
  std::uint64_t spanOffset;
  std::size_t spanLength;
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class BannerSpanTest : public testing::TestWithParam<SpanCase> {};

TEST_P(BannerSpanTest, ReadsOnlyWhatTheFileHolds) {
  const SpanCase& c = GetParam();
  Bytes header(0x200, 0);
  header[0x68] = static_cast<unsigned char>(c.offset);
  header[0x69] = static_cast<unsigned char>(c.offset >> 8);
  header[0x6A] = static_cast<unsigned char>(c.offset >> 16);
  header[0x6B] = static_cast<unsigned char>(c.offset >> 24);
  const BannerSpan span = LocateBanner(header.data(), c.headerLength, c.fileSize);
  EXPECT_EQ(span.offset, c.spanOffset);
  EXPECT_EQ(span.length, c.spanLength);
}

// FileEndsInside leaves 0x8840 - 0x8000 = 0x840 bytes. PastTheEnd names the file's very length,
// where no byte is left. HighOffset has its top bit set and would turn negative as a signed 32-bit
// number. The offset field takes 0x68 to 0x6B, so a header of 0x6B bytes lacks its last byte.
INSTANTIATE_TEST_SUITE_P(
    Spans, BannerSpanTest,
    testing::Values(SpanCase{"Whole", 0x200, 0x8000, 0x100000, 0x8000, 0x23C0},
                    SpanCase{"NoBanner", 0x200, 0, 0x100000, 0, 0},
                    SpanCase{"PastTheEnd", 0x200, 0x100000, 0x100000, 0, 0},
                    SpanCase{"FileEndsInside", 0x200, 0x8000, 0x8840, 0x8000, 0x840},
                    SpanCase{"HighOffset", 0x200, 0xF0000000u, 0x100000000ull, 0xF0000000u, 0x23C0},
                    SpanCase{"HeaderTooShort", 0x6B, 0x8000, 0x100000, 0, 0}),
    [](const testing::TestParamInfo<SpanCase>& i) { return std::string(i.param.name); });

}  // namespace
