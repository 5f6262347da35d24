// The kept-length rule, in memory and through the file-level trim, checked
// against worked examples and against a plain forward reference of the rule.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <random>
#include <string>

#include "fixture.h"
#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

using fixture::Bytes;

// The rule as stated: visit every byte from the base length on, in order.
std::uint64_t ReferenceLength(const Bytes& image, std::uint32_t used) {
  const std::uint64_t size = image.size();
  const std::uint64_t base = std::uint64_t{used} + 512;
  if (base >= size) return size;
  std::uint64_t kept = base;
  for (std::uint64_t j = base; j < size; ++j) {
    const unsigned char b = image[static_cast<std::size_t>(j)];
    if (b != 0x00 && b != 0xFF) kept = j + 512 > size ? size : j + 512;
  }
  return kept;
}

struct RuleCase {
  const char* name;
  std::size_t size;
  std::uint32_t used;
  unsigned char filler;
  std::vector<std::pair<std::size_t, unsigned char>> pokes;  // offset, value
  std::uint64_t expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kMB = 1000000;
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kBig = 3 * kBlock + 777;  // spans several read blocks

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
    // Data bytes on either side of a read-block boundary of the backward scan.
    {"BlockEdgeLast", kBig, 4096, 0xFF, {{kBig - kBlock - 1, 0x42}}, kBig - kBlock - 1 + 512},
    {"BlockEdgeFirst", kBig, 4096, 0xFF, {{kBig - kBlock, 0x42}}, kBig - kBlock + 512},
    {"DataOnlyNearBase", kBig, 4096, 0x00, {{4096 + 512, 0x42}}, 4096 + 1024},
    {"FillerMixed", kBig, 4096, 0xFF, {{kBig - 10, 0x00}, {kBig - 2 * kBlock - 5, 0x77}}, kBig - 2 * kBlock - 5 + 512},
};

Bytes BuildImage(const RuleCase& c) {
  Bytes image = fixture::MakeImage(c.size, c.used < c.size ? c.used : static_cast<std::uint32_t>(c.size), c.filler);
  if (c.size >= 132) fixture::PutUsedRomSize(image, c.used);
  for (const auto& [offset, value] : c.pokes) image[offset] = value;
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
  const TrimReport planned = TrimRomFile(in, out, dry);
  EXPECT_EQ(planned.outcome, FileOutcome::Done);
  EXPECT_EQ(planned.resultSize, c.expected);
  EXPECT_FALSE(fixture::Exists(out)) << "a dry run wrote the output";

  // The system's copy and our own block copy give the same bytes.
  for (bool systemCopy : {true, false}) {
    TrimOptions options = fixture::Replacing();
    options.systemCopy = systemCopy;
    const TrimReport done = TrimRomFile(in, out, options);
    ASSERT_EQ(done.outcome, FileOutcome::Done) << "systemCopy " << systemCopy;
    EXPECT_EQ(done.fileSize, c.size);
    EXPECT_EQ(done.resultSize, c.expected);
    EXPECT_FALSE(done.inPlace);
    EXPECT_EQ(fixture::ReadFile(out), fixture::Prefix(image, c.expected)) << "systemCopy " << systemCopy;
    EXPECT_EQ(fixture::ReadFile(in), image) << "the input changed";
  }

  // Trimming the trimmed copy again gives the same file (header present).
  if (c.expected >= 132) {
    const std::string again = out + ".again";
    EXPECT_EQ(TrimRomFile(out, again), TrimOutcome::Trimmed);
    EXPECT_EQ(fixture::ReadFile(again), fixture::Prefix(image, c.expected));
    std::remove(again.c_str());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Examples, RuleTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& p) { return p.param.name; });

TEST(RuleTest, RandomImagesAgreeWithReference) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t size = rng() % 5000;
    Bytes image(size);
    const int mode = round % 4;
    for (auto& b : image) {
      const auto r = rng() % 100;
      b = mode == 0 ? static_cast<unsigned char>(rng()) : (r < 3 ? static_cast<unsigned char>(1 + rng() % 254) : (r < 50 ? 0x00 : 0xFF));
    }
    if (mode == 3 && size > 0) {  // long filler runs with one data byte anywhere
      for (auto& b : image) b = (rng() % 2) ? 0x00 : 0xFF;
      image[rng() % size] = static_cast<unsigned char>(1 + rng() % 254);
    }
    const std::uint32_t used = (rng() % 4 == 0) ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(rng() % 6000);
    ASSERT_EQ(ComputeTrimmedLength(image.data(), image.size(), used), ReferenceLength(image, used))
        << "round " << round << " size " << size << " used " << used;
  }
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
// codes 0x02 and 0x03 alone. Each image: 1 MiB, used size 300000 at 0x80,
// data up to 695904, zeros to 700000, then 0xFF filler; capacity 1 MiB.
struct DsiCase {
  const char* name;
  unsigned char unit;
  std::uint32_t dsiUsed;
  std::uint64_t expected;
};

void PrintTo(const DsiCase& c, std::ostream* os) { *os << c.name; }

const DsiCase kDsiCases[] = {
    {"DsEnhancedAreaEndsInZeros", 0x02, 700000, 700512},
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
  for (std::size_t i = 695904; i < 700000; ++i) image[i] = 0x00;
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
  const TrimReport r = TrimRomFile(in, out, TrimOptions{});
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.resultSize, c.expected);
  // Kept through its zeros, the image restores byte for byte (0xFF filler).
  if (c.expected >= 700000) {
    const RestoreReport restored = RestoreRomFile(out, back, RestoreOptions{});
    ASSERT_EQ(restored.outcome, FileOutcome::Done);
    EXPECT_EQ(fixture::ReadFile(back), image) << "the restore did not give the original back";
  }
  for (const std::string& p : {in, out, back}) std::remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(Units, DsiTest, testing::ValuesIn(kDsiCases),
                         [](const testing::TestParamInfo<DsiCase>& p) { return p.param.name; });

}  // namespace
