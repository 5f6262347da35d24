// The kept-length rule, in memory and through the file-level trim, checked
// against worked examples and against a plain forward reference of the rule.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "fixture.h"
#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

using fixture::Bytes;

// The rule as stated: the padding is the value of the last byte (when it is
// 0x00 or 0xFF); visit every byte from the base length on, in order, and
// count each that differs from it as data.
std::uint64_t ReferenceLength(const Bytes& image, std::uint32_t used) {
  const std::uint64_t size = image.size();
  const std::uint64_t base = std::uint64_t{used} + 512;
  if (base >= size) return size;
  const unsigned char pad = image.back();
  const bool padded = pad == 0x00 || pad == 0xFF;
  std::uint64_t kept = base;
  for (std::uint64_t j = base; j < size; ++j) {
    if (!padded || image[static_cast<std::size_t>(j)] != pad) kept = j + 512 > size ? size : j + 512;
  }
  return kept;
}

// `count` bytes from `offset` on: `value`, or with `alternate` set, `value`
// and `alternate` in turn.
struct Poke {
  std::size_t offset;
  unsigned char value;
  std::size_t count = 1;
  std::optional<unsigned char> alternate = std::nullopt;
};

struct RuleCase {
  const char* name;
  std::size_t size;
  std::uint32_t used;
  unsigned char filler;
  std::vector<Poke> pokes;
  std::uint64_t expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kMB = 1000000;
// The file scan reads the last kBlock bytes first, then the stretch before
// them forward in blocks on the file's multiples of kBlock.
constexpr std::size_t kBlock = std::size_t{256} << 10;
constexpr std::size_t kBig = 12 * kBlock + 777;  // spans several read blocks
constexpr std::size_t kStretch = std::size_t{1} << 20;

const RuleCase kRuleCases[] = {
    {"AllFF", kMB, 600000, 0xFF, {}, 600512},
    {"All00", kMB, 600000, 0x00, {}, 600512},
    {"Byte01", kMB, 600000, 0xFF, {{700000, 0x01}}, 700512},
    {"ByteFE", kMB, 600000, 0xFF, {{700000, 0xFE}}, 700512},
    {"TwoDataBytes", kMB, 600000, 0xFF, {{650000, 0x42}, {800000, 0x42}}, 800512},
    {"DataInMarginNotExamined", kMB, 600000, 0xFF, {{600300, 0x42}}, 600512},
    {"DataAtLastUnexamined", kMB, 600000, 0xFF, {{600511, 0x42}}, 600512},
    {"DataAtFirstExamined", kMB, 600000, 0xFF, {{600512, 0x42}}, 601024},
    {"DataAt999487", kMB, 600000, 0xFF, {{999487, 0x42}}, 999999},
    {"DataAt999488", kMB, 600000, 0xFF, {{999488, 0x42}}, kMB},
    {"DataPastEndMinusMargin", kMB, 600000, 0xFF, {{999800, 0x42}}, kMB},
    {"BaseBeyondEnd", kMB, 999600, 0xFF, {}, kMB},
    {"UsedBeyondEnd", kMB, 2000000, 0xFF, {}, kMB},
    {"BaseEqualsSize", kMB, 999488, 0xFF, {}, kMB},
    {"BaseOneBelowLastFF", kMB, 999487, 0xFF, {{999999, 0xFF}}, 999999},
    {"BaseOneBelowLastData", kMB, 999487, 0xFF, {{999999, 0x42}}, kMB},
    {"UsedZeroAllFiller", kMB, 0, 0xFF, {}, 512},
    {"Exactly512UsedZero", 512, 0, 0xFF, {}, 512},
    {"ShortFileWholeCopy", 300, 0, 0xFF, {}, 300},
    {"FileOf132", 132, 0, 0xFF, {}, 132},
    {"EmptyFile", 0, 0, 0xFF, {}, 0},
    // A base length past 2^32 never wraps: the whole file is kept.
    {"UsedNearTop", kMB, 0xFFFFFE00u, 0xFF, {}, kMB},
    {"UsedMax", kMB, 0xFFFFFFFFu, 0xFF, {}, kMB},
    // Data bytes on either side of the edge of the last block, read first.
    {"BlockEdgeLast", kBig, 4096, 0xFF, {{kBig - kBlock - 1, 0x42}}, kBig - kBlock - 1 + 512},
    {"BlockEdgeFirst", kBig, 4096, 0xFF, {{kBig - kBlock, 0x42}}, kBig - kBlock + 512},
    // ...and of a block of the forward read before it.
    {"ForwardEdgeLast", kBig, 4096, 0xFF, {{8 * kBlock - 1, 0x42}}, 8 * kBlock - 1 + 512},
    {"ForwardEdgeFirst", kBig, 4096, 0xFF, {{8 * kBlock, 0x42}}, 8 * kBlock + 512},
    // ...and of the stretches of 1 MiB, counted from the end, that the scan
    // in memory tests one at a time.
    {"StretchEdgeLast", kBig, 4096, 0xFF, {{kBig - kStretch - 1, 0x42}}, kBig - kStretch - 1 + 512},
    {"StretchEdgeFirst", kBig, 4096, 0x00, {{kBig - kStretch, 0x42}}, kBig - kStretch + 512},
    // Read forward, the last byte of data decides, not the first one met.
    {"ForwardLastDataWins", kBig, 4096, 0x00, {{2 * kBlock + 5, 0x42}, {7 * kBlock + 9, 0xFF}}, 7 * kBlock + 9 + 512},
    {"DataOnlyNearBase", kBig, 4096, 0x00, {{4096 + 512, 0x42}}, 4096 + 1024},
    // The other filler value is data once it comes before the final run:
    // here the 0x00 ten bytes before the end, so the whole file is kept.
    {"FillerMixed", kBig, 4096, 0xFF, {{kBig - 10, 0x00}, {kBig - 2 * kBlock - 5, 0x77}}, kBig},
    // Mixed filler behind the used area: a 2 KiB block of 0x00 32 KiB past
    // it in 0xFF padding, and the other way round.
    {"ZeroBlockInFFPadding", kMB, 600000, 0xFF, {{600000 + 32768, 0x00, 2048}}, 600000 + 32768 + 2047 + 512},
    {"FFBlockInZeroPadding", kMB, 600000, 0x00, {{600000 + 32768, 0xFF, 2048}}, 600000 + 32768 + 2047 + 512},
    {"AlternatingInFFPadding", kMB, 600000, 0xFF, {{700000, 0x00, 64, 0xFF}}, 700062 + 512},
    {"AlternatingToTheEnd", kMB, 600000, 0xFF, {{600512, 0x00, kMB - 600512, 0xFF}}, kMB},
    {"OneZeroInFFPadding", kMB, 600000, 0xFF, {{900000, 0x00}}, 900512},
    {"OneZeroAtTheEnd", kMB, 600000, 0xFF, {{kMB - 1, 0x00}}, kMB},
    {"OneFFAtTheEndOfZeros", kMB, 600000, 0x00, {{kMB - 1, 0xFF}}, kMB},
    {"LastByteData", kMB, 600000, 0xFF, {{kMB - 1, 0x42}}, kMB},
    // The other value only in the margin behind the used area: not examined.
    {"ZerosInMarginOnly", kMB, 600000, 0xFF, {{600000, 0x00, 512}}, 600512},
    {"ZeroRunAcrossBlockEdge", kBig, 4096, 0xFF, {{kBig - kBlock - 100, 0x00, 200}}, kBig - kBlock + 99 + 512},
    {"FFRunEndsAtBlockEdge", kBig, 4096, 0x00, {{kBig - kBlock - 300, 0xFF, 300}}, kBig - kBlock - 1 + 512},
};

Bytes BuildImage(const RuleCase& c) {
  Bytes image = fixture::MakeImage(c.size, c.used < c.size ? c.used : static_cast<std::uint32_t>(c.size), c.filler);
  if (c.size >= 132) fixture::PutUsedRomSize(image, c.used);
  for (const Poke& poke : c.pokes) {
    for (std::size_t i = 0; i < poke.count; ++i) {
      image[poke.offset + i] = (poke.alternate && i % 2 == 1) ? *poke.alternate : poke.value;
    }
  }
  return image;
}

class RuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, InMemoryMatchesExampleAndReference) {
  const RuleCase& c = GetParam();
  const Bytes image = BuildImage(c);
  EXPECT_EQ(ComputeTrimmedLength(image.data(), image.size(), c.used), c.expected);
  EXPECT_EQ(ReferenceLength(image, c.used), c.expected);
}

TEST_P(RuleTest, FileTrimWritesExactlyTheKeptPrefix) {
  const RuleCase& c = GetParam();
  const Bytes image = BuildImage(c);
  const std::string dir = fixture::ScratchRoot();
  const std::string in = dir + "rule_" + c.name + ".nds";
  const std::string out = dir + "rule_" + c.name + "_trim.nds";
  fixture::WriteFile(in, image);
  std::remove(out.c_str());

  TrimOptions dry;
  dry.dryRun = true;
  const TrimReport planned = TrimRom(in, out, dry);
  EXPECT_EQ(planned.outcome, FileOutcome::Done);
  EXPECT_EQ(planned.resultSize, c.expected);
  EXPECT_FALSE(fixture::Exists(out)) << "a dry run wrote the output";

  // The system's copy and our own block copy give the same bytes.
  for (bool systemCopy : {true, false}) {
    TrimOptions options = fixture::Replacing();
    options.systemCopy = systemCopy;
    const TrimReport done = TrimRom(in, out, options);
    ASSERT_EQ(done.outcome, FileOutcome::Done) << "systemCopy " << systemCopy;
    EXPECT_EQ(done.fileSize, c.size);
    EXPECT_EQ(done.resultSize, c.expected);
    EXPECT_FALSE(done.inPlace);
    EXPECT_EQ(fixture::ReadFile(out), fixture::Prefix(image, c.expected)) << "systemCopy " << systemCopy;
    EXPECT_EQ(fixture::ReadFile(in), image) << "the input changed";
  }

  // Cut in place, the input itself ends up the same.
  const std::string cut = dir + "rule_" + c.name + "_cut.nds";
  fixture::WriteFile(cut, image);
  const TrimReport inPlace = TrimRom(cut, cut, fixture::Replacing());
  ASSERT_EQ(inPlace.outcome, FileOutcome::Done);
  EXPECT_TRUE(inPlace.inPlace);
  EXPECT_EQ(fixture::ReadFile(cut), fixture::Prefix(image, c.expected));
  std::remove(cut.c_str());

  // Trimming the trimmed copy again gives the same file (header present).
  if (c.expected >= 132) {
    const std::string again = out + ".again";
    EXPECT_EQ(TrimRom(out, again, fixture::Replacing()).outcome, FileOutcome::Done);
    EXPECT_EQ(fixture::ReadFile(again), fixture::Prefix(image, c.expected));
    std::remove(again.c_str());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Examples, RuleTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& p) { return p.param.name; });

// A random image of up to 5000 bytes, by one of five recipes: random bytes;
// filler of both values with a few data bytes; the same with one data byte
// anywhere; long runs of either value; filler runs ending in one value.
Bytes RandomImage(std::mt19937& rng, int mode) {
  const std::size_t size = rng() % 5000;
  Bytes image(size);
  for (auto& b : image) {
    const auto r = rng() % 100;
    b = mode == 0 ? static_cast<unsigned char>(rng()) : (r < 3 ? static_cast<unsigned char>(1 + rng() % 254) : (r < 50 ? 0x00 : 0xFF));
  }
  if (mode == 2 && size > 0) {  // filler with one data byte anywhere
    for (auto& b : image) b = (rng() % 2) ? 0x00 : 0xFF;
    image[rng() % size] = static_cast<unsigned char>(1 + rng() % 254);
  }
  if (mode >= 3) {  // runs of one value each, of any length
    for (std::size_t i = 0; i < size;) {
      const std::size_t run = std::min<std::size_t>(size - i, 1 + rng() % 700);
      const unsigned char value = rng() % 8 == 0 ? static_cast<unsigned char>(rng()) : ((rng() % 2) ? 0x00 : 0xFF);
      std::fill(image.begin() + static_cast<std::ptrdiff_t>(i), image.begin() + static_cast<std::ptrdiff_t>(i + run), value);
      i += run;
    }
  }
  if (mode == 4 && size > 0) image.back() = 0x00;
  return image;
}

std::uint32_t RandomUsedSize(std::mt19937& rng) {
  return (rng() % 4 == 0) ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(rng() % 6000);
}

TEST(RuleTest, RandomImagesAgreeWithReference) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 2500; ++round) {
    const Bytes image = RandomImage(rng, round % 5);
    const std::uint32_t used = RandomUsedSize(rng);
    ASSERT_EQ(ComputeTrimmedLength(image.data(), image.size(), used), ReferenceLength(image, used))
        << "round " << round << " size " << image.size() << " used " << used;
  }
}

// The forward scanner, fed an image in pieces of any length (none too),
// gives the rule's length; a writer that writes what comes before the run
// at once and the run only at the end writes exactly the kept prefix.
void CheckScannerInPieces(const Bytes& image, std::uint32_t used, std::mt19937& rng, std::size_t maxPiece) {
  KeptLengthScanner scanner;
  Bytes written;
  for (std::size_t at = 0; at < image.size() || rng() % 8 == 0;) {
    const std::size_t piece = std::min<std::size_t>(image.size() - at, rng() % (maxPiece + 1));
    scanner.Feed(image.data() + at, piece);
    at += piece;
    ASSERT_EQ(scanner.Size(), at);
    const std::size_t run = static_cast<std::size_t>(scanner.RunStart());
    ASSERT_GE(run, written.size()) << "the run began in bytes already let go";
    ASSERT_LE(run, at);
    if (run < at) {
      ASSERT_TRUE(IsFillerByte(scanner.RunValue()));
      // The run's bytes up to the last piece were checked after the pieces before.
      for (std::size_t i = std::max(run, at - piece); i < at; ++i) ASSERT_EQ(image[i], scanner.RunValue()) << "at " << i;
      if (run > 0) {
        ASSERT_NE(image[run - 1], scanner.RunValue()) << "the run starts later than it does";
      }
    } else if (at > 0) {
      ASSERT_FALSE(IsFillerByte(image[at - 1]));
    }
    written.insert(written.end(), image.begin() + static_cast<std::ptrdiff_t>(written.size()),
                   image.begin() + static_cast<std::ptrdiff_t>(run));
  }
  const std::uint64_t kept = scanner.Finish(used);
  ASSERT_EQ(kept, ComputeTrimmedLength(image.data(), image.size(), used)) << "size " << image.size() << " used " << used;
  ASSERT_GE(kept, written.size());
  written.resize(static_cast<std::size_t>(kept), scanner.RunValue());
  ASSERT_EQ(written, fixture::Prefix(image, kept));
}

TEST(RuleTest, ForwardScannerAgreesInAnySplit) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 2500; ++round) {
    const Bytes image = RandomImage(rng, round % 5);
    const std::size_t maxPiece = round % 3 == 0 ? 3 : (round % 3 == 1 ? 300 : 5000);
    CheckScannerInPieces(image, RandomUsedSize(rng), rng, maxPiece);
    if (HasFatalFailure()) return;
  }
  // The worked examples too, in pieces that cross the scan's own runs.
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    CheckScannerInPieces(BuildImage(c), c.used, rng, 70000);
    if (HasFatalFailure()) return;
  }
}

// Uniform padding of either value behind random mixed blocks: trimmed, then
// padded back with that value to the original size, every image comes back
// byte for byte.
TEST(RuleTest, RestoreWithThePaddingGivesTheImageBack) {
  std::mt19937 rng(20261220);
  const std::string dir = fixture::ScratchRoot();
  const std::string in = dir + "roundtrip.nds", trimmed = dir + "roundtrip_trim.nds", back = dir + "roundtrip_back.nds";
  for (int round = 0; round < 40; ++round) {
    const unsigned char pad = round % 2 == 0 ? 0xFF : 0x00;
    // Up to 400 KiB, so that the scan crosses its 256 KiB blocks now and then.
    const std::size_t size = 2048 + rng() % (400 << 10);
    const std::uint32_t used = static_cast<std::uint32_t>(512 + rng() % (size / 2));
    Bytes image = fixture::MakeImage(size, used, pad);
    for (int blocks = static_cast<int>(rng() % 7); blocks > 0; --blocks) {
      const std::size_t at = used + rng() % (size - used);
      const std::size_t length = std::min<std::size_t>(size - at, 1 + rng() % 4096);
      const unsigned kind = rng() % 4;
      for (std::size_t i = 0; i < length; ++i) {
        unsigned char& b = image[at + i];
        b = kind == 0 ? static_cast<unsigned char>(~pad)                      // the other filler value
            : kind == 1 ? static_cast<unsigned char>(i % 2 ? 0x00 : 0xFF)  // alternating
            : kind == 2 ? static_cast<unsigned char>(rng())                 // anything
                        : static_cast<unsigned char>(rng() % 2 ? ~pad : 0x42);
      }
    }
    // The padding: at least the last byte, often much more.
    const std::size_t padding = std::min<std::size_t>(size - used, 1 + rng() % (64 << 10));
    std::fill(image.end() - static_cast<std::ptrdiff_t>(padding), image.end(), pad);
    fixture::WriteFile(in, image);

    const TrimReport cut = TrimRom(in, trimmed, fixture::Replacing());
    ASSERT_EQ(cut.outcome, FileOutcome::Done) << "round " << round;
    ASSERT_EQ(cut.resultSize, ReferenceLength(image, used)) << "round " << round;
    RestoreOptions restore;
    restore.fill = pad;
    restore.size = size;
    restore.replaceExisting = true;
    ASSERT_EQ(RestoreRom(trimmed, back, restore).outcome, FileOutcome::Done) << "round " << round;
    ASSERT_TRUE(fixture::ReadFile(back) == image) << "round " << round << ": the restore differs from the original";
  }
  for (const std::string& p : {in, trimmed, back}) std::remove(p.c_str());
}

TEST(RuleTest, UsedRomSizeIsLittleEndianAndZeroWhenTruncated) {
  Bytes header(512, 0);
  header[0x80] = 0xC0;
  header[0x81] = 0x27;
  header[0x82] = 0x09;
  header[0x83] = 0x00;
  EXPECT_EQ(ReadUsedRomSize(header.data(), header.size()), 600000u);
  header[0x83] = 0xFF;
  EXPECT_EQ(ReadUsedRomSize(header.data(), 132), 0xFF0927C0u);
  EXPECT_EQ(ReadUsedRomSize(header.data(), 131), 0u);
  EXPECT_EQ(ReadUsedRomSize(header.data(), 0), 0u);
}


// DSi titles: the area up to the DSi used size (0x210) is kept too, for unit
// codes 0x02 and 0x03 alone, even where the DSi area ends in bytes of the
// padding's own value. Each image: 1 MiB, used size 300000 at 0x80, data up
// to 695904, then 0xFF to the end; capacity 1 MiB.
struct DsiCase {
  const char* name;
  unsigned char unit;
  std::uint32_t dsiUsed;
  std::uint64_t expected;
};

void PrintTo(const DsiCase& c, std::ostream* os) { *os << c.name; }

const DsiCase kDsiCases[] = {
    {"DsEnhancedAreaEndsInFiller", 0x02, 700000, 700512},
    {"DsiOnly", 0x03, 700000, 700512},
    {"DsiAreaPastTheEndKeepsAll", 0x02, 2000000, 1 << 20},
    {"DsiSizeBelowUsedSize", 0x02, 1000, 696415},
    {"DsIgnoresGarbageAt210", 0x00, 700000, 696415},
    {"OtherUnitCodeIgnored", 0x5A, 700000, 696415},
    {"UnitOneIgnored", 0x01, 700000, 696415},
};

Bytes DsiImage(const DsiCase& c) {
  Bytes image = fixture::MakeImage(1 << 20, 695904, 0xFF);
  fixture::PutUsedRomSize(image, 300000);
  image[kUnitCodeOffset] = c.unit;
  image[kDeviceCapacityOffset] = 3;  // 1 MiB
  for (int i = 0; i < 4; ++i) image[kDsiUsedSizeOffset + i] = static_cast<unsigned char>(c.dsiUsed >> (8 * i));
  return image;
}

class DsiTest : public testing::TestWithParam<DsiCase> {};

TEST_P(DsiTest, KeepsTheDeclaredDsiAreaAndRestoresWhole) {
  const DsiCase& c = GetParam();
  const Bytes image = DsiImage(c);
  const std::uint32_t declared = ReadDeclaredUsedSize(image.data(), kHeaderSize);
  EXPECT_EQ(ComputeTrimmedLength(image.data(), image.size(), declared), c.expected);

  const std::string dir = fixture::ScratchRoot();
  const std::string in = dir + "dsi_" + c.name + ".nds";
  const std::string out = dir + "dsi_" + c.name + "_trim.nds";
  const std::string back = dir + "dsi_" + c.name + "_back.nds";
  fixture::WriteFile(in, image);
  std::remove(out.c_str());
  std::remove(back.c_str());
  const TrimReport r = TrimRom(in, out, TrimOptions{});
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.resultSize, c.expected);
  // Kept through its DSi area, the image restores byte for byte (0xFF filler).
  if (c.expected >= 700000) {
    const RestoreReport restored = RestoreRom(out, back, RestoreOptions{});
    ASSERT_EQ(restored.outcome, FileOutcome::Done);
    EXPECT_EQ(fixture::ReadFile(back), image) << "the restore did not give the original back";
  }
  for (const std::string& p : {in, out, back}) std::remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(Units, DsiTest, testing::ValuesIn(kDsiCases),
                         [](const testing::TestParamInfo<DsiCase>& p) { return p.param.name; });

}  // namespace
