// What InspectRom reads from an image and the state it gives, the banner
// it reads where the header points, and the header checksum against known
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "fixture.h"
#include "vamu_test/banner_bytes.h"
#include "vamu/banner.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

using fixture::Bytes;

// CRC-16 with polynomial 0xA001 (reflected) from 0xFFFF, no final xor: the
// catalogued check value of "123456789" is 0x4B37; the rest were worked out
// by a separate implementation.
struct CrcCase {
  const char* name;
  Bytes bytes;
  std::uint16_t expected;
};

void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

// With no bytes the start value 0xFFFF comes back unchanged, as there is no final xor. The two
// header rows use the length the header checksum covers, filled with a single value.
const CrcCase kCrcCases[] = {
    {"Empty", {}, 0xFFFF},
    {"OneByte", {'A'}, 0x707F},
    {"CheckString", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
    {"HeaderOfZeros", Bytes(kHeaderCrcOffset, 0x00), 0x1BCC},
    {"HeaderOfFF", Bytes(kHeaderCrcOffset, 0xFF), 0x790B},
};

class HeaderCrcTest : public testing::TestWithParam<CrcCase> {};

TEST_P(HeaderCrcTest, MatchesKnownValue) {
  const CrcCase& c = GetParam();
  // For the empty case data() may be null, so a length of 0 must mean that nothing is read.
  EXPECT_EQ(ComputeHeaderCrc(c.bytes.data(), c.bytes.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, HeaderCrcTest, testing::ValuesIn(kCrcCases),
                         [](const testing::TestParamInfo<CrcCase>& p) { return p.param.name; });

// Missing is for images too short to hold the checksum: none is written and InspectRom must report
// the header as incomplete.
enum class Crc { Good, Bad, Missing };

struct InspectCase {
  const char* name;
  std::uint64_t size;
  std::uint32_t used;
  std::optional<unsigned char> capacity;  // byte 0x14
  unsigned char unit;                     // byte 0x12
  // 0 leaves the field out of the image spec altogether.
  std::uint32_t dsiSize;                  // at 0x210
  bool signature;                         // "ac" right behind the used area
  Crc crc;
  RomState state;
  // Differs from dsiSize where the unit code is a plain DS one: the field then holds 700000 and 0
  // must be reported.
  std::uint32_t dsiUsedSize;  // as InspectRom reports it
  bool signatureSeen;
};

void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t kMiB = 1 << 20;

// Capacity 3 names 128 KiB << 3 = 1 MiB, so a 1 MiB file is Full, and 900000 bytes with 600000
// used is Trimmable. 600512 bytes, 512 past the used size, still count as Trimmed. A file of
// 650000 bytes is Short when the DSi size of 700000 counts and Trimmable when it does not.
// SignatureCutOff has the "ac" mark but ends 100 bytes behind the used area, so no signature is
// reported.
const InspectCase kInspectCases[] = {
    {"Full", kMiB, 600000, 3, 0x00, 0, false, Crc::Good, RomState::Full, 0, false},
    {"Trimmable", 900000, 600000, 3, 0x00, 0, false, Crc::Good, RomState::Trimmable, 0, false},
    {"TrimmableCapacityUnknown", kMiB, 600000, 0x20, 0x00, 0, false, Crc::Good, RomState::Trimmable, 0, false},
    {"Trimmed", 600512, 600000, 3, 0x00, 0, false, Crc::Good, RomState::Trimmed, 0, false},
    {"Short", 500000, 600000, 3, 0x00, 0, false, Crc::Good, RomState::Short, 0, false},
    // DSi titles: the DSi used size is read and counts for the state.
    {"DsiEnhanced", kMiB, 600000, 3, 0x02, 700000, false, Crc::Good, RomState::Full, 700000, false},
    {"DsiOnlyShortOfItsDsiArea", 650000, 600000, 3, 0x03, 700000, false, Crc::Good, RomState::Short, 700000, false},
    {"DsIgnoresTheDsiField", 650000, 600000, 3, 0x00, 700000, false, Crc::Good, RomState::Trimmable, 0, false},
    {"Signature", kMiB, 600000, 3, 0x00, 0, true, Crc::Good, RomState::Full, 0, true},
    {"SignatureCutOff", 600100, 600000, 3, 0x00, 0, true, Crc::Good, RomState::Trimmed, 0, false},
    {"HeaderCrcBad", kMiB, 600000, 3, 0x00, 0, false, Crc::Bad, RomState::Full, 0, false},
    // Shorter than the DS header: no image, whatever the bytes say.
    {"NotImageEmpty", 0, 0, std::nullopt, 0x00, 0, false, Crc::Missing, RomState::NotImage, 0, false},
    {"NotImage100Bytes", 100, 0, std::nullopt, 0x00, 0, false, Crc::Missing, RomState::NotImage, 0, false},
    {"NotImage130Bytes", 130, 0, 3, 0x00, 0, false, Crc::Missing, RomState::NotImage, 0, false},
    {"NotImageOneShortOfHeader", kDsHeaderSize - 1, 0x100, 3, 0x00, 0, false, Crc::Missing, RomState::NotImage, 0, false},
    {"JustTheHeader", kDsHeaderSize, 0, 3, 0x00, 0, false, Crc::Good, RomState::Trimmed, 0, false},
};

// Builds the image a case describes. The checksum comes last because it covers header fields set
// through the spec; a field changed after it would turn a Good case into a bad one.
Bytes BuildInspected(const InspectCase& c) {
  vamu::test::ImageSpec spec;
  spec.size = c.size;
  spec.used = c.used;
  // A Short case declares more than the file holds (600000 of 500000), so the content has to stop
  // at the file's end.
  spec.contentEnd = std::min<std::uint64_t>(c.used, c.size);
  spec.blankHeader = kDsHeaderSize;  // text fields padded with NULs, as dump tools write them
  spec.title = "INSPECTED";
  spec.gameCode = "AVMJ";
  spec.makerCode = "01";
  spec.romVersion = 2;
  spec.unitCode = c.unit;
  spec.capacity = c.capacity;
  if (c.dsiSize != 0) spec.dsiSize = c.dsiSize;
  if (c.signature) spec.put.push_back({c.used, {'a', 'c'}});
  Bytes image = vamu::test::Build(spec);
  // The short images have no room for the checksum, and writing it would run past the buffer. For
  // Bad, the xor with 0x0101 flips a bit in both stored bytes, so the value cannot match by
  // chance.
  if (c.crc != Crc::Missing) {
    const std::uint16_t crc = ComputeHeaderCrc(image.data(), kHeaderCrcOffset);
    vamu::test::PutLe16(&image[kHeaderCrcOffset], static_cast<std::uint16_t>(c.crc == Crc::Good ? crc : crc ^ 0x0101));
  }
  return image;
}

// FolderTest already brings testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second testing::Test base. The slash in a parameterized test's name is
// why FolderTest swaps slashes before it makes the folder.
class InspectTest : public fixture::FolderTest, public testing::WithParamInterface<InspectCase> {};

TEST_P(InspectTest, ReadsTheHeaderAndGivesTheState) {
  const InspectCase& c = GetParam();
  const Bytes image = BuildInspected(c);
  fixture::WriteFile(Path("in.nds"), image);
  const RomInfo info = InspectRom(Path("in.nds"));
  ASSERT_EQ(info.outcome, FileOutcome::Done);
  EXPECT_EQ(info.state, c.state);
  EXPECT_EQ(info.fileSize, c.size);
  EXPECT_EQ(info.notImage, c.state == RomState::NotImage);
  EXPECT_EQ(info.shortImage, c.state == RomState::Short);
  EXPECT_EQ(info.dsiUsedSize, c.dsiUsedSize);
  EXPECT_EQ(info.downloadPlaySignature, c.signatureSeen);
  EXPECT_EQ(info.headerComplete, c.crc != Crc::Missing);
  if (c.crc != Crc::Missing) {
    // Both sides are truths: the checksums must agree for Good and must differ for Bad.
    EXPECT_EQ(info.headerCrc == info.storedCrc, c.crc == Crc::Good);
    EXPECT_EQ(info.headerCrc, ComputeHeaderCrc(image.data(), kHeaderCrcOffset));
  }
  // The text fields are checked just for images that hold the whole DS header; shorter ones have
  // parts of it cut off.
  if (c.size >= kDsHeaderSize) {
    EXPECT_EQ(info.title, "INSPECTED");
    EXPECT_EQ(info.gameCode, "AVMJ");
    EXPECT_EQ(info.makerCode, "01");
    EXPECT_EQ(info.romVersion, 2u);
    EXPECT_EQ(info.usedSize, c.used);
    EXPECT_EQ(info.unitCode, c.unit);
  }
  // The kept length is the trim's, and a trim tells of the same image.
  const std::uint32_t declared = ReadDeclaredUsedSize(image.data(), image.size());
  // Three ways to the same length must agree: InspectRom on the file, ComputeTrimmedLength on the
  // bytes in memory, and TrimRom below. A change to the rule in one of them alone fails here.
  EXPECT_EQ(info.resultSize, ComputeTrimmedLength(image.data(), image.size(), declared));
  // The folder is fresh for this test, so no out.nds stands in the way of a trim with default
  // options.
  const TrimReport trim = TrimRom(Path("in.nds"), Path("out.nds"), TrimOptions{});
  ASSERT_EQ(trim.outcome, FileOutcome::Done);
  EXPECT_EQ(trim.resultSize, info.resultSize);
  EXPECT_EQ(trim.notImage, info.notImage);
  EXPECT_EQ(trim.shortImage, info.shortImage);
  // The output must be the image's first resultSize bytes, unchanged. This holds for NotImage and
  // Short cases as well, whose trim also ends as Done.
  EXPECT_EQ(fixture::ReadFile(Path("out.nds")), fixture::Prefix(image, info.resultSize));
}

INSTANTIATE_TEST_SUITE_P(States, InspectTest, testing::ValuesIn(kInspectCases),
                         [](const testing::TestParamInfo<InspectCase>& p) { return p.param.name; });

// What --info tells of a dump: the logo checksum, the secure area and its
// checksum, and an overdump. Each image is built to show one of them.
enum class Logo { Licensed, Damaged, OwnButUnlicensed };
// EncryptedCrcBad has the same area as Encrypted and differs in the stored checksum alone.
enum class Area { Encrypted, EncryptedCrcBad, Decrypted };

// The first fields say how BuildDumpCheck makes the image, the rest what must be read back from
// it.
struct DumpCheckCase {
  const char* name;
  std::uint64_t size;
  // Where the header says the ARM9 code starts. From 0x8000 on there is no secure area, whatever
  // the bytes at 0x4000 are.
  std::uint32_t arm9Offset;
  unsigned char capacity;  // byte 0x14
  Logo logo;
  Area area;
  // As InspectRom reports them:
  bool logoOk;
  SecureAreaState state;
  bool secureCrcOk;
  bool overdump;
};

void PrintTo(const DumpCheckCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t kKiB = 1024;

// The Decrypted rows store a checksum that does match their bytes, yet secureCrcOk is false: it
// holds just for an encrypted area. The area runs from 0x4000 to 0x8000, so a file of 0x7FFF bytes
// has none and one of 0x8000 has it whole. An ARM9 start of 0x200 still finds the mark at 0x4000.
// Capacity 1 means 262144 bytes: that size is no overdump and one byte more is, unless the
// capacity byte is unknown.
const DumpCheckCase kDumpCheckCases[] = {
    {"LicensedEncrypted", 256 * kKiB, 0x4000, 1, Logo::Licensed, Area::Encrypted, true, SecureAreaState::Encrypted, true, false},
    {"EncryptedChecksumBad", 256 * kKiB, 0x4000, 1, Logo::Licensed, Area::EncryptedCrcBad, true, SecureAreaState::Encrypted, false, false},
    {"Decrypted", 256 * kKiB, 0x4000, 1, Logo::Licensed, Area::Decrypted, true, SecureAreaState::Decrypted, false, false},
    {"DecryptedMarkAtArm9StartBelow0x4000", 256 * kKiB, 0x200, 1, Logo::Licensed, Area::Decrypted, true, SecureAreaState::Decrypted, false, false},
    {"LogoDamaged", 256 * kKiB, 0x4000, 1, Logo::Damaged, Area::Encrypted, false, SecureAreaState::Encrypted, true, false},
    {"LogoOwnChecksumNotLicensed", 256 * kKiB, 0x4000, 1, Logo::OwnButUnlicensed, Area::Encrypted, false, SecureAreaState::Encrypted, true, false},
    // Homebrew: the ARM9 code starts at 0x8000 or later.
    {"HomebrewAt0x8000", 256 * kKiB, 0x8000, 1, Logo::OwnButUnlicensed, Area::Decrypted, false, SecureAreaState::None, false, false},
    {"HomebrewFarOn", 256 * kKiB, 0x20000, 1, Logo::OwnButUnlicensed, Area::Encrypted, false, SecureAreaState::None, false, false},
    {"JustBelow0x8000", 256 * kKiB, 0x7FFF, 1, Logo::Licensed, Area::Decrypted, true, SecureAreaState::Decrypted, false, false},
    // A file that ends inside the secure area has none.
    {"EndsInsideTheSecureArea", 0x7FFF, 0x4000, 1, Logo::Licensed, Area::Decrypted, true, SecureAreaState::None, false, false},
    {"EndsAtItsEnd", 0x8000, 0x4000, 1, Logo::Licensed, Area::Decrypted, true, SecureAreaState::Decrypted, false, false},
    // Larger than the cartridge its capacity byte names (128 KiB << 1).
    {"Overdump", 256 * kKiB + 1, 0x4000, 1, Logo::Licensed, Area::Encrypted, true, SecureAreaState::Encrypted, true, true},
    {"AtCapacity", 256 * kKiB, 0x4000, 1, Logo::Licensed, Area::Encrypted, true, SecureAreaState::Encrypted, true, false},
    {"CapacityUnknownIsNoOverdump", 256 * kKiB + 1, 0x4000, 0x20, Logo::Licensed, Area::Encrypted, true, SecureAreaState::Encrypted, true, false},
};

// The last two logo bytes chosen so that the logo's CRC-16 is `wanted`
// (two appended bytes reach every value of a CRC-16).
void ForceLogoCrc(Bytes& image, std::uint16_t wanted) {
  unsigned char* logo = &image[kLogoOffset];
  const std::size_t length = kLogoCrcOffset - kLogoOffset;
  // Tries all 65536 values of the two bytes, running the CRC over the whole logo for each. The
  // counter is wider than 16 bits on purpose: a 16-bit one would wrap at 0xFFFF and the loop could
  // not end.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    logo[length - 2] = static_cast<unsigned char>(v);
    logo[length - 1] = static_cast<unsigned char>(v >> 8);
    // Returns with the matching bytes left in the image.
    if (ComputeHeaderCrc(logo, length) == wanted) return;
  }
  ADD_FAILURE() << "no logo bytes give the checksum";
}

Bytes BuildDumpCheck(const DumpCheckCase& c) {
  // The used size is the file's size, so the whole image is content with no filler behind it.
  Bytes image = fixture::MakeImage(static_cast<std::size_t>(c.size), static_cast<std::uint32_t>(c.size));
  image[kDeviceCapacityOffset] = c.capacity;
  vamu::test::PutLe32(&image[kArm9RomOffsetOffset], c.arm9Offset);
  switch (c.logo) {
    case Logo::Licensed: ForceLogoCrc(image, kLicensedLogoCrc); break;
    // One bit away from the licensed value, which is still the one stored below, so the logo and
    // its stored checksum disagree.
    case Logo::Damaged: ForceLogoCrc(image, kLicensedLogoCrc ^ 0x0400); break;
    // Here the logo's checksum and the stored one agree on 0x1234. LogoChecksumOk must still say
    // no, because the value is not the licensed one.
    case Logo::OwnButUnlicensed: ForceLogoCrc(image, 0x1234); break;
  }
  vamu::test::PutLe16(&image[kLogoCrcOffset], c.logo == Logo::OwnButUnlicensed ? 0x1234 : kLicensedLogoCrc);
  // The mark is two 32-bit words, hence the room for 8 bytes. It has to be written before the
  // area's checksum is taken below, or that checksum would be of other bytes.
  if (c.size >= kSecureAreaOffset + 8 && c.area == Area::Decrypted) {
    vamu::test::PutLe32(&image[kSecureAreaOffset], kDecryptedSecureAreaMark);
    vamu::test::PutLe32(&image[kSecureAreaOffset + 4], kDecryptedSecureAreaMark);
  }
  // Stays as it is when the file does not hold the whole area, since there is nothing complete to
  // sum.
  std::uint16_t areaCrc = 0x5A5A;
  if (c.size >= kSecureAreaOffset + kSecureAreaSize) areaCrc = ComputeHeaderCrc(&image[kSecureAreaOffset], kSecureAreaSize);
  // One flipped bit is enough to make the stored value disagree while the area itself is
  // untouched.
  if (c.area == Area::EncryptedCrcBad) areaCrc ^= 0x0001;
  vamu::test::PutLe16(&image[kSecureAreaCrcOffset], areaCrc);
  return image;
}

class DumpCheckTest : public fixture::FolderTest, public testing::WithParamInterface<DumpCheckCase> {};

// The same image given as a stream (an archive member) in blocks that no
// boundary of the secure area falls on tells the same.
TEST_P(DumpCheckTest, TellsWhatTheHeaderAndSecureAreaSay) {
  const DumpCheckCase& c = GetParam();
  const Bytes image = BuildDumpCheck(c);
  fixture::WriteFile(Path("in.nds"), image);
  ImageStream stream;
  // The stream holds a reference to the image, so the image must outlive it.
  stream.read = [&image](const BlockSink& sink, std::error_code& error) {
    // With blocks of 3001 bytes the area's start, 16384, falls inside the block from 15005 to
    // 18005, and its end, 32768, inside the one from 30010. The last block is cut to what is left.
    // When the sink returns false the reading stops and passes that on, with the error the sink
    // may have set.
    for (std::size_t at = 0; at < image.size(); at += 3001)
      if (!sink(image.data() + at, std::min<std::size_t>(3001, image.size() - at), error)) return false;
    return true;
  };
  // The file and the stream go through the same checks, so the two ways of reading cannot drift
  // apart.
  for (const RomInfo& info : {InspectRom(Path("in.nds")), InspectRom(stream)}) {
    ASSERT_EQ(info.outcome, FileOutcome::Done);
    EXPECT_TRUE(info.logoComplete);
    EXPECT_EQ(LogoChecksumOk(info), c.logoOk);
    EXPECT_EQ(info.secureArea, c.state);
    EXPECT_EQ(SecureAreaChecksumOk(info), c.secureCrcOk);
    // Puts the value together from the image's own bytes, low byte first, so it is checked even
    // where the area counts as missing.
    EXPECT_EQ(info.storedSecureAreaCrc, image[kSecureAreaCrcOffset] | image[kSecureAreaCrcOffset + 1] << 8);
    EXPECT_EQ(info.overdump, c.overdump);
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, DumpCheckTest, testing::ValuesIn(kDumpCheckCases),
                         [](const testing::TestParamInfo<DumpCheckCase>& p) { return p.param.name; });

// A header too short for a field leaves it missing, not guessed.
struct ShortHeaderCase {
  const char* name;
  std::uint64_t size;
  bool logoComplete;
  SecureAreaState state;
};

void PrintTo(const ShortHeaderCase& c, std::ostream* os) { *os << c.name; }

// The ARM9 offset takes four bytes: with three of them the state is Unknown, as nothing tells
// where the code starts. With all four the offset is known but the file ends long before the
// secure area, so the state is None. One byte of the logo checksum is not enough, two are.
const ShortHeaderCase kShortHeaderCases[] = {
    {"NoArm9Offset", kArm9RomOffsetOffset + 3, false, SecureAreaState::Unknown},
    {"Arm9OffsetButNoLogoChecksum", kLogoCrcOffset + 1, false, SecureAreaState::None},
    {"LogoChecksumJustHeld", kLogoCrcOffset + 2, true, SecureAreaState::None},
};

class ShortHeaderTest : public fixture::FolderTest, public testing::WithParamInterface<ShortHeaderCase> {};

TEST_P(ShortHeaderTest, SaysWhatItCannotTell) {
  const ShortHeaderCase& c = GetParam();
  // The image may end inside the header, so its used size of 0x100 is no guide to what it holds.
  Bytes image = fixture::MakeImage(static_cast<std::size_t>(c.size), 0x100);
  // Written just when all four bytes fit; otherwise the write would pass the end of the image.
  if (c.size >= kArm9RomOffsetOffset + 4) vamu::test::PutLe32(&image[kArm9RomOffsetOffset], 0x4000);
  fixture::WriteFile(Path("in.nds"), image);
  const RomInfo info = InspectRom(Path("in.nds"));
  ASSERT_EQ(info.outcome, FileOutcome::Done);
  EXPECT_EQ(info.logoComplete, c.logoComplete);
  // False even where the checksum field is held: the logo is plain content here and was not made
  // to give the licensed value.
  EXPECT_FALSE(LogoChecksumOk(info));
  EXPECT_EQ(info.secureArea, c.state);
  EXPECT_FALSE(SecureAreaChecksumOk(info));
  EXPECT_FALSE(info.overdump);
}

INSTANTIATE_TEST_SUITE_P(Headers, ShortHeaderTest, testing::ValuesIn(kShortHeaderCases),
                         [](const testing::TestParamInfo<ShortHeaderCase>& p) { return p.param.name; });

// The banner the header points to, read from a file and from a stream
// whose blocks no boundary of the banner falls on (and from one of tiny
// blocks), alike.
enum class BannerPlace { None, AtOffset, PastTheEnd, CutShort };

struct BannerCase {
  const char* name;
  std::uint16_t version;
  BannerPlace place;
  // The English title then reads "Tast", which shows that titles are given even when their
  // checksum fails.
  bool damaged;  // a title byte changed behind its checksum
  BannerState state;
  bool checksumsOk;
  const char* english;
  // Empty for version 1, which has no Chinese field, though the builder is handed a Chinese title
  // each time.
  const char* chinese;
};

void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.name; }

const BannerCase kBannerCases[] = {
    {"Version1", 0x0001, BannerPlace::AtOffset, false, BannerState::Ok, true, "Test Game\nVamu", ""},
    {"Version2HasChinese", 0x0002, BannerPlace::AtOffset, false, BannerState::Ok, true, "Test Game\nVamu", "\xE6\xB8\xB8"},
    {"Dsi", 0x0103, BannerPlace::AtOffset, false, BannerState::Ok, true, "Test Game\nVamu", "\xE6\xB8\xB8"},
    {"ChecksumBad", 0x0001, BannerPlace::AtOffset, true, BannerState::Ok, false, "Tast Game\nVamu", ""},
    {"NoneNamed", 0x0001, BannerPlace::None, false, BannerState::Missing, false, "", ""},
    {"NamedPastTheEnd", 0x0001, BannerPlace::PastTheEnd, false, BannerState::Missing, false, "", ""},
    {"FileEndsInside", 0x0001, BannerPlace::CutShort, false, BannerState::Short, false, "", ""},
};

// Chosen with the stream blocks in mind. 0x9000 is 36864, inside the 3001-byte block that starts
// at 36012, and a DSi banner of 9152 bytes from there reaches into four blocks. In blocks of 5 it
// is the last byte of its block, so the two bytes of the version arrive apart.
constexpr std::size_t kBannerAt = 0x9000;

Bytes BuildWithBanner(const BannerCase& c) {
  Bytes banner = vamu::test::MakeBanner(c.version, {u"\u30B2", u"Test Game\nVamu", u"Jeu", u"Spiel", u"Gioco",
                                                    u"Juego", u"\u6E38", u"\uAC8C"});
  // English is the second title field, and 2 bytes in is the low byte of its second letter. The
  // checksum was made with the banner and is not redone, so it fails.
  if (c.damaged) banner[kBannerTitlesOffset + kBannerTitleBytes + 2] = 'a';
  // CutShort ends the file one byte before the banner does: for version 1 at 0x9840 - 1. The other
  // images are 0x10000 bytes, with room for the largest banner.
  const std::size_t size = c.place == BannerPlace::CutShort ? kBannerAt + banner.size() - 1 : 0x10000;
  Bytes image = fixture::MakeImage(size, static_cast<std::uint32_t>(size));
  // 0 means that no banner is named. 0x10000 is the file's own size, the first offset with no byte
  // behind it.
  const std::uint32_t offset = c.place == BannerPlace::None         ? 0
                               : c.place == BannerPlace::PastTheEnd ? 0x10000
                                                                    : kBannerAt;
  vamu::test::PutLe32(&image[kBannerOffsetOffset], offset);
  // Without a valid offset no banner bytes are placed. In the CutShort case the copy is limited to
  // the room left, or its last byte would land past the image.
  if (c.place != BannerPlace::None && c.place != BannerPlace::PastTheEnd)
    std::copy(banner.begin(), banner.begin() + static_cast<std::ptrdiff_t>(std::min(banner.size(), size - kBannerAt)),
              image.begin() + kBannerAt);
  return image;
}

// The block size is copied into the reader but the image is held by reference, so the image must
// live as long as the stream; a temporary would be gone before the first read. A block of 0 would
// not advance.
ImageStream StreamOf(const Bytes& image, std::size_t block) {
  ImageStream stream;
  stream.read = [&image, block](const BlockSink& sink, std::error_code& error) {
    for (std::size_t at = 0; at < image.size(); at += block)
      if (!sink(image.data() + at, std::min(block, image.size() - at), error)) return false;
    return true;
  };
  return stream;
}

class InspectBannerTest : public fixture::FolderTest, public testing::WithParamInterface<BannerCase> {};

TEST_P(InspectBannerTest, ReadsTheBannerTheHeaderNames) {
  const BannerCase& c = GetParam();
  const Bytes image = BuildWithBanner(c);
  fixture::WriteFile(Path("in.nds"), image);
  // All three results must be alike. The tiny blocks split the header's fields as well as the
  // banner, so a reader that expects a field whole in one block fails here.
  for (const RomInfo& info : {InspectRom(Path("in.nds")), InspectRom(StreamOf(image, 3001)), InspectRom(StreamOf(image, 5))}) {
    ASSERT_EQ(info.outcome, FileOutcome::Done);
    EXPECT_EQ(info.banner.state, c.state);
    EXPECT_EQ(BannerChecksumsOk(info.banner), c.checksumsOk);
    // For a missing or short banner these expect empty titles, not the part that could be read.
    EXPECT_EQ(info.banner.titles[static_cast<std::size_t>(BannerLanguage::English)], c.english);
    EXPECT_EQ(info.banner.titles[static_cast<std::size_t>(BannerLanguage::Chinese)], c.chinese);
    // Version and Japanese title are asked for just when the banner was read whole.
    if (c.state == BannerState::Ok) {
      EXPECT_EQ(info.banner.version, c.version);
      EXPECT_EQ(info.banner.titles[static_cast<std::size_t>(BannerLanguage::Japanese)], "\xE3\x82\xB2");
    }
    // The banner changes nothing else that is read.
    EXPECT_EQ(info.fileSize, image.size());
    // The used size equals the file size in every case, so the state must be Trimmed even for a
    // cut or damaged banner.
    EXPECT_EQ(info.state, RomState::Trimmed);
  }
}

INSTANTIATE_TEST_SUITE_P(Banners, InspectBannerTest, testing::ValuesIn(kBannerCases),
                         [](const testing::TestParamInfo<BannerCase>& p) { return p.param.name; });

}  // namespace
