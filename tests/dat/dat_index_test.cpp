// Looking images up among DAT entries: by game code, size and CRC-32, and
// without a serial by size and CRC-32 alone; then a trimmed image found
// again through its candidate sizes and fillers, as a verify does.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "big_dat.h"
#include "vamu/dat_index.h"

namespace {

using vamu::DatEntry;
using vamu::DatFile;
using vamu::DatIndex;
using vamu::Digests;
using vamu::Hasher;

// The tests fill a DatIndex from the sample files, from DAT text written inline or from generated
// entries, then compare what its lookups give. Lookups return an optional, where an empty optional
// means the lookup failed and an empty list means nothing matched, so the two are checked apart.
// The trimmed-image tests go further: Image makes a full image, its digests are written into a
// small DAT, and Verify must get from the shortened bytes back to that entry. Entries come back as
// pointers, so each test keeps its index as a local while it reads them.
const std::string kSamples = VAMU_DAT_SAMPLES;

DatIndex SampleIndex() {
  DatIndex index;
  index.Add(vamu::ReadDatFile(kSamples + "/nds-sample.xml"));
  return index;
}

// A failed lookup is recorded as a test failure here and then gives an empty list, so a case that
// expects no match cannot pass because the lookup broke. EXPECT is used since ASSERT needs a
// function returning void.
std::vector<std::string> Names(const std::optional<std::vector<const DatEntry*>>& found) {
  EXPECT_TRUE(found.has_value()) << "the lookup failed";
  std::vector<std::string> names;
  if (found) {
    for (const DatEntry* e : *found) names.push_back(e->name);
  }
  return names;
}

using Sizes = std::optional<std::vector<std::uint64_t>>;

struct FindCase {
  const char* name;
  std::string gameCode;
  std::uint64_t size;
  std::uint32_t crc32;
  // Names in the order the lookup gives them; empty means the lookup must succeed and match
  // nothing.
  std::vector<std::string> found;
};

// GoogleTest finds this by the argument's type and prints the case name instead of the struct's
// raw bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

const std::string kChou = "'Chou' Kowai Hanashi DS - Ao no Shou (Japan)";
const std::string kGurgosus = "Gurgosus Bowling DS (World) (v1.1) (No Sound)";

// The failing rows change one thing at a time from a row that matches: the CRC-32 ends in 0E
// instead of 0F, the size is halved from 134217728 to 67108864, or the code's last letter differs.
// An entry with a serial is not found without its code, while one without a serial is found
// whatever code is given.
std::vector<FindCase> FindCases() {
  return {
      {"CodeSizeAndCrc", "BKAJ", 134217728, 0x6131F00F, {kChou}},
      {"CodeInLowerCase", "bkaj", 134217728, 0x6131F00F, {kChou}},
      {"WrongCrc", "BKAJ", 134217728, 0x6131F00E, {}},
      {"WrongSize", "BKAJ", 67108864, 0x6131F00F, {}},
      {"OtherCodeSameSizeAndCrc", "BKAE", 134217728, 0x6131F00F, {}},
      {"NoCodeForAnEntryWithSerial", "", 134217728, 0x6131F00F, {}},
      {"NoSerialFoundBySizeAndCrcWithAnyCode", "ABCD", 1056768, 0xC73A7A06, {kGurgosus}},
      {"NoSerialFoundWithoutCode", "", 1056768, 0xC73A7A06, {kGurgosus}},
      {"NoSerialWrongCrc", "", 1056768, 0xC73A7A07, {}},
  };
}

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, InTheSample) {
  const FindCase& c = GetParam();
  const DatIndex index = SampleIndex();
  // Stops here if the sample did not load in full, since the rows expecting no match would pass on
  // an empty index.
  ASSERT_EQ(index.size(), 23u);
  EXPECT_EQ(Names(index.Find(c.gameCode, c.size, c.crc32)), c.found);
}

INSTANTIATE_TEST_SUITE_P(Lookups, Find, testing::ValuesIn(FindCases()),
                         [](const testing::TestParamInfo<FindCase>& i) { return i.param.name; });

TEST(DatIndex, CandidateSizesAreTheCodesAndThoseWithoutSerial) {
  const DatIndex index = SampleIndex();
  // The second argument is the smallest size wanted. Raising it to 1056769, one byte past the
  // smaller size, drops that size, and 134217729 drops both.
  EXPECT_EQ(index.CandidateSizes("BKAJ", 0), (Sizes{{1056768, 134217728}}));
  EXPECT_EQ(index.CandidateSizes("BKAJ", 1056769), (Sizes{{134217728}}));
  // The vector is spelled out so that this is an optional holding an empty list, not an empty
  // optional.
  EXPECT_EQ(index.CandidateSizes("BKAJ", 134217729), (Sizes{std::vector<std::uint64_t>{}}));
  // No entry has this code, so what remains is the size of the entry without a serial.
  EXPECT_EQ(index.CandidateSizes("ZZZZ", 0), (Sizes{{1056768}}));
  EXPECT_EQ(Names(index.WithGameCode("ADGJ")),
            (std::vector<std::string>{"Nintendogs - Miniature Dachshund & Friends (Japan) (Rev 1)"}));
  EXPECT_TRUE(index.WithGameCode("").value().empty());
}

// All three entries share size and digests, so the code alone decides which is found. Each code of
// a list counts, the long form gives its middle part, and case is ignored: "twl-dsij" is found as
// DSIJ.
TEST(DatIndex, SerialsListingSeveralCodesOrTheLongForm) {
  const std::string digests =
      " size 512 crc 0A670778 md5 160FAEB4A7BBBCB655604B7F886601D4 sha1 FEC0D9C589E277657FA6D322E692BCDAFC64DFF4";
  const DatFile dat = vamu::ParseDat(
      "game ( name Two rom ( name a" + digests + " serial \"ABCE, ABCP\" ) )\n"
      "game ( name Long rom ( name b" + digests + " serial \"NTR-XYZJ-JPN\" ) )\n"
      "game ( name Dsi rom ( name c" + digests + " serial \"twl-dsij\" ) )\n");
  ASSERT_EQ(dat.entries.size(), 3u);
  DatIndex index;
  index.Add(dat);
  EXPECT_EQ(Names(index.Find("ABCE", 512, 0x0A670778)), std::vector<std::string>{"Two"});
  EXPECT_EQ(Names(index.Find("ABCP", 512, 0x0A670778)), std::vector<std::string>{"Two"});
  EXPECT_EQ(Names(index.Find("XYZJ", 512, 0x0A670778)), std::vector<std::string>{"Long"});
  EXPECT_EQ(Names(index.Find("DSIJ", 512, 0x0A670778)), std::vector<std::string>{"Dsi"});
  EXPECT_TRUE(Names(index.Find("ABCJ", 512, 0x0A670778)).empty());
}

TEST(DatIndex, EntriesOfSeveralDats) {
  DatIndex index = SampleIndex();
  index.Add(vamu::ReadDatFile(kSamples + "/nds-sample.dat"));
  EXPECT_EQ(index.size(), 46u);
  // The same dump listed by both is found twice.
  EXPECT_EQ(Names(index.Find("BKAJ", 134217728, 0x6131F00F)).size(), 2u);
}

TEST(DatIndex, EveryEntryOfARealSizeDatIsFound) {
  const std::vector<DatEntry> entries = big_dat::Entries();
  DatIndex index;
  index.Add(vamu::ParseDat(big_dat::Text(entries)));
  ASSERT_EQ(index.size(), entries.size());
  std::size_t missing = 0;
  for (const DatEntry& e : entries) {
    // Entries without a serial match any code, so "NONE" serves for them. No generated serial
    // equals it, as with 7701 entries the fourth character is still 'A'.
    const auto found = index.Find(e.serial.empty() ? "NONE" : e.serial, e.size, e.digests.crc32);
    ASSERT_TRUE(found.has_value());
    bool ok = false;
    // Size and CRC-32 only narrow the choice, so it is enough that one of the entries found agrees
    // in every digest.
    for (const DatEntry* f : *found) ok = ok || vamu::Matches(*f, e.size, e.digests);
    // Names the first three misses only, so a broken index does not flood the log; the total is
    // checked below.
    if (!ok && ++missing <= 3) ADD_FAILURE() << "not found: " << e.name;
  }
  EXPECT_EQ(missing, 0u);
}

TEST(Matches, NeedsSizeAndEveryDigest) {
  const DatIndex index = SampleIndex();
  const std::vector<const DatEntry*> found = index.WithGameCode("BKAJ").value();
  const DatEntry& e = *found.at(0);
  EXPECT_TRUE(vamu::Matches(e, e.size, e.digests));
  EXPECT_FALSE(vamu::Matches(e, e.size + 1, e.digests));
  Digests d = e.digests;
  // Single bits are flipped at different places, here in the middle of the MD5 and below in the
  // last byte of the SHA-1, so a comparison that stops early would show.
  d.md5[7] ^= 1;
  EXPECT_FALSE(vamu::Matches(e, e.size, d));
  d = e.digests;
  d.sha1[19] ^= 0x80;
  EXPECT_FALSE(vamu::Matches(e, e.size, d));
  d = e.digests;
  d.crc32 ^= 1;
  EXPECT_FALSE(vamu::Matches(e, e.size, d));
}

// ---- A trimmed image found again, as a verify finds it ----

using Bytes = std::vector<unsigned char>;

// An image of `size` bytes: content up to `used`, then `fill`.
Bytes Image(std::size_t size, std::size_t used, unsigned char fill) {
  Bytes image(size, fill);
  // Values run from 1 to 253 (i = 0 gives 1, i = 1 gives 32), so content never holds 0x00 or 0xFF
  // and cannot pass for fill.
  for (std::size_t i = 0; i < used; ++i) image[i] = static_cast<unsigned char>(1 + (i * 31) % 253);
  return image;
}

Digests DigestsOf(const Bytes& bytes) {
  Hasher h;
  h.Update(bytes.data(), bytes.size());
  return h.Result();
}

// Hashes the trimmed bytes once, then tries each candidate size with 0xFF
// and 0x00 on copies: the CRC-32 to find candidates, then every digest.
struct Found {
  // Null when no candidate matched; size and fill then mean nothing.
  const DatEntry* entry = nullptr;
  std::uint64_t size = 0;
  unsigned char fill = 0;
};

Found Verify(const DatIndex& index, const std::string& code, const Bytes& trimmed) {
  Hasher h;
  h.Update(trimmed.data(), trimmed.size());
  // Asking for sizes from the trimmed length upwards keeps the subtraction below from wrapping
  // round. An equal size must be included, or an image that was never trimmed would not be found.
  const Sizes sizes = index.CandidateSizes(code, trimmed.size());
  EXPECT_TRUE(sizes.has_value());
  for (const std::uint64_t size : sizes.value_or(std::vector<std::uint64_t>{})) {
    for (const unsigned char fill : {static_cast<unsigned char>(0xFF), static_cast<unsigned char>(0x00)}) {
      // Each try pads its own copy, leaving the hash of the trimmed bytes ready for the next size
      // and filler.
      Hasher padded = h.Copy();
      padded.UpdateFill(fill, size - trimmed.size());
      const Digests d = padded.Result();
      const auto found = index.Find(code, size, d.crc32);
      EXPECT_TRUE(found.has_value());
      if (!found) return {};
      for (const DatEntry* e : *found) {
        if (vamu::Matches(*e, size, d)) return {e, size, fill};
      }
    }
  }
  return {};
}

struct TrimmedCase {
  const char* name;
  std::string code;      // of the image
  std::string serial;    // in the DAT
  std::size_t size;      // untrimmed
  std::size_t used;
  unsigned char fill;
  // Lies between used and size, so only fill is cut off.
  std::size_t trimmedTo;
};

void PrintTo(const TrimmedCase& c, std::ostream* os) { *os << c.name; }

// The trimmed lengths keep 512 bytes of fill after the content, as in 300000 + 512 = 300512,
// except in the last row, where nothing is cut.
const TrimmedCase kTrimmedCases[] = {
    {"PowerOfTwoFF", "TEST", "TEST", 1 << 20, 300000, 0xFF, 300512},
    {"NoPowerOfTwoZero", "TEST", "TEST", (1 << 20) + 4096, 300000, 0x00, 300512},
    {"NoSerialInTheDat", "HBRW", "", 3 * 65536 + 100, 70000, 0xFF, 70512},
    {"AlreadyFull", "TEST", "TEST", 1 << 19, 1 << 19, 0xFF, 1 << 19},
};

class TrimmedImage : public testing::TestWithParam<TrimmedCase> {};

TEST_P(TrimmedImage, IsFoundWithItsSizeAndFill) {
  const TrimmedCase& c = GetParam();
  const Bytes image = Image(c.size, c.used, c.fill);
  const Digests d = DigestsOf(image);
  // A DAT made from the untrimmed image, among decoys of the same code and
  // of other sizes.
  const std::string row = " md5 " + vamu::ToHex(d.md5) + " sha1 " + vamu::ToHex(d.sha1) + " serial \"" +
                          c.serial + "\" ) )\n";
  // The first decoy has the right digests but twice the size, the last the right size but a CRC-32
  // off by one bit. Only the middle entry may be found.
  const std::string text =
      "game ( name Decoy rom ( name d size " + std::to_string(c.size * 2) + " crc " + vamu::ToHex(d.crc32) +
      row + "game ( name Image rom ( name i size " + std::to_string(c.size) + " crc " + vamu::ToHex(d.crc32) +
      row + "game ( name WrongCrc rom ( name w size " + std::to_string(c.size) + " crc " +
      vamu::ToHex(d.crc32 ^ 1) + row;
  const DatFile dat = vamu::ParseDat(text);
  ASSERT_EQ(dat.entries.size(), 3u) << dat.error;
  DatIndex index;
  index.Add(dat);

  const Bytes trimmed(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.trimmedTo));
  const Found found = Verify(index, c.code, trimmed);
  ASSERT_NE(found.entry, nullptr);
  EXPECT_EQ(found.entry->name, "Image");
  EXPECT_EQ(found.size, c.size);
  // With nothing cut off, both fillers add zero bytes and give the same digests, so the one
  // reported says nothing about the image.
  if (c.trimmedTo < c.size) {
    EXPECT_EQ(found.fill, c.fill);
  }

  // One byte changed anywhere, and nothing matches.
  Bytes damaged = trimmed;
  // The middle byte lies within the content in every row, for example 150256 of 300000, so no
  // filler could make up for it.
  damaged[damaged.size() / 2] ^= 0x01;
  EXPECT_EQ(Verify(index, c.code, damaged).entry, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Verify, TrimmedImage, testing::ValuesIn(kTrimmedCases),
                         [](const testing::TestParamInfo<TrimmedCase>& i) { return i.param.name; });

}  // namespace
