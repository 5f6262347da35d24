// Restoring trimmed images to their cartridge size, and the round trip
// restore(trim(image)) == image.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace fs = std::filesystem;
using fixture::Bytes;

using namespace vamu;

namespace {

constexpr std::uint64_t kKiB = 1024;

struct CapacityCase {
  const char* name;
  int capacityByte;  // -1: header too short to hold it
  std::uint64_t fileSize;
  std::uint64_t expected;
  // What a restore reports of it: no DS capacity, or one below the file.
  bool capacityUnknown = false;
  bool capacityBelowSize = false;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

const CapacityCase kCapacityCases[] = {
    {"FromHeader", 3, 300 * kKiB, 1024 * kKiB},               // 128 KiB << 3
    {"HeaderExactlyFileSize", 3, 1024 * kKiB, 1024 * kKiB},
    {"HeaderBelowFileSize", 1, 300 * kKiB, 512 * kKiB, false, true},        // next power of two
    {"HeaderLargestCartridge", 12, 5 * kKiB, std::uint64_t{512} << 20},  // 512 MiB
    {"HeaderPastLargestCartridge", 13, 5 * kKiB, 8 * kKiB, true},              // unknown: next power
    {"HeaderFourGiB", 15, 2 * kKiB, 2 * kKiB, true},  // a bogus byte never means gigabytes
    {"HeaderOverFourGiB", 16, 5 * kKiB, 8 * kKiB, true},
    {"HeaderHuge", 200, 5 * kKiB, 8 * kKiB, true},
    {"NoHeader", -1, 20, 32},
    {"PowerOfTwoAlready", 0, 64 * kKiB, 128 * kKiB},           // header says 128 KiB
    {"HeaderBelowPowerOfTwoFile", 0, 256 * kKiB, 256 * kKiB, false, true},
    {"Empty", -1, 0, 0},
    {"OverFourGiBFile", 15, (std::uint64_t{4} << 30) + 1, std::uint64_t{8} << 30, true},
};

class CapacityTest : public testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, FollowsHeaderOrNextPowerOfTwo) {
  const CapacityCase& c = GetParam();
  Bytes header(512, 0);
  if (c.capacityByte >= 0) header[kDeviceCapacityOffset] = static_cast<unsigned char>(c.capacityByte);
  const std::size_t length = c.capacityByte >= 0 ? 512 : 0;
  EXPECT_EQ(ComputeCartridgeSize(header.data(), length, c.fileSize), c.expected);
}

// A restore of such a file (a dry run: the sizes and what it says of them).
TEST_P(CapacityTest, RestoreSaysHowItChoseTheSize) {
  const CapacityCase& c = GetParam();
  if (c.fileSize > (1 << 20)) GTEST_SKIP() << "the rule alone is checked for files this large";
  Bytes image = fixture::MakeImage(static_cast<std::size_t>(c.fileSize), 0);
  if (c.capacityByte >= 0) image[kDeviceCapacityOffset] = static_cast<unsigned char>(c.capacityByte);
  const std::string in = fixture::ScratchRoot() + "capacity_" + c.name + ".nds";
  fixture::WriteFile(in, image);
  RestoreOptions dry;
  dry.dryRun = true;
  const RestoreReport r = RestoreRom(in, in + ".out", dry);
  std::remove(in.c_str());
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.resultSize, c.expected);
  EXPECT_EQ(r.capacityUnknown, c.capacityUnknown);
  EXPECT_EQ(r.capacityBelowSize, c.capacityBelowSize);
}

INSTANTIATE_TEST_SUITE_P(Table, CapacityTest, testing::ValuesIn(kCapacityCases),
                         [](const testing::TestParamInfo<CapacityCase>& p) { return p.param.name; });

TEST(RestoreNameTest, DropsTrimFromTheEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"/roms/Game_trim.nds", "/roms/Game.nds"},
      {"/roms/Game_TRIM.NDS", "/roms/Game.NDS"},
      {"C:\\roms\\Game_Trim.Ids", "C:\\roms\\Game.Ids"},
      {"_trim.nds", ".nds"},
      {"/roms/Game.nds", nullptr},
      {"/roms/Game_trim.srl", nullptr},
      {"/roms/Game_trim.nds.bak", nullptr},
      {"", nullptr},
  };
  for (const auto& [in, expected] : cases) {
    const auto got = DeriveRestoredName(in);
    if (expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << in;
    } else {
      ASSERT_TRUE(got.has_value()) << in;
      EXPECT_EQ(*got, expected);
    }
  }
}

using RestoreFileTest = fixture::FolderTest;

// A 1 MiB cartridge image (capacity byte 3), 0xFF padded, in several layouts.
struct Layout {
  const char* name;
  std::uint32_t used;
  std::vector<std::size_t> dataAt;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

const Layout kLayouts[] = {
    {"Plain", 300000, {}},
    {"DataNearEnd", 300000, {(1 << 20) - 600}},
    {"SignatureBehindUsedArea", 300000, {300000 + 600, 300000 + 601, 300000 + 2000}},
    {"AlreadyFull", 1 << 20, {}},
    {"DataAtLastByte", 300000, {(1 << 20) - 1}},
};

class RoundTripTest : public RestoreFileTest, public testing::WithParamInterface<Layout> {};

TEST_P(RoundTripTest, RestoreOfTrimGivesTheImageBack) {
  const Layout& l = GetParam();
  Bytes image = fixture::MakeImage(1 << 20, l.used);
  image[kDeviceCapacityOffset] = 3;
  for (std::size_t at : l.dataAt) image[at] = 0x5A;
  fixture::WriteFile(Path("game.nds"), image);

  ASSERT_EQ(TrimRom(Path("game.nds"), Path("game_trim.nds"), fixture::Replacing()).outcome, FileOutcome::Done);
  const RestoreReport r = RestoreRom(Path("game_trim.nds"), Path("restored.nds"), RestoreOptions{});
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.resultSize, image.size());
  const bool full = fs::file_size(Path("game_trim.nds")) == image.size();
  EXPECT_EQ(r.alreadyFull, full);
  // An image at its size is copied unchanged to another output.
  EXPECT_EQ(r.copiedUnchanged, full);
  EXPECT_EQ(fixture::ReadFile(Path("restored.nds")), image);

  // In place: the trimmed file itself becomes the image again.
  const RestoreReport again = RestoreRom(Path("game_trim.nds"), Path("game_trim.nds"), RestoreOptions{});
  ASSERT_EQ(again.outcome, FileOutcome::Done);
  EXPECT_TRUE(again.inPlace);
  EXPECT_EQ(fixture::ReadFile(Path("game_trim.nds")), image);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTripTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& p) { return p.param.name; });

TEST_F(RestoreFileTest, ExistingOutputIsRefusedUnlessReplacing) {
  Bytes trimmed = fixture::MakeImage(200000, 199000);
  trimmed[kDeviceCapacityOffset] = 1;  // 256 KiB
  fixture::WriteFile(Path("t_trim.nds"), trimmed);
  const Bytes old(77, 0x11);
  fixture::WriteFile(Path("t.nds"), old);

  RestoreReport r = RestoreRom(Path("t_trim.nds"), Path("t.nds"), RestoreOptions{});
  EXPECT_EQ(r.outcome, FileOutcome::OutputOpenFailed);
  EXPECT_EQ(r.error, vamu::Errc::output_exists);
  EXPECT_EQ(fixture::ReadFile(Path("t.nds")), old);

  RestoreOptions replace;
  replace.replaceExisting = true;
  replace.fill = 0x00;
  r = RestoreRom(Path("t_trim.nds"), Path("t.nds"), replace);
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  Bytes expected = trimmed;
  expected.resize(256 * kKiB, 0x00);
  EXPECT_EQ(fixture::ReadFile(Path("t.nds")), expected);
  EXPECT_EQ(fixture::ReadFile(Path("t_trim.nds")), trimmed) << "the input changed";
}

#ifndef _WIN32
// A hard link of the input as the output: the link's name gets the restored
// image and the input keeps its own, so the report does not say "in place".
TEST_F(RestoreFileTest, HardLinkOutputIsNotInPlace) {
  Bytes trimmed = fixture::MakeImage(200000, 199000);
  trimmed[kDeviceCapacityOffset] = 1;  // 256 KiB
  fixture::WriteFile(Path("t_trim.nds"), trimmed);
  fs::create_hard_link(Path("t_trim.nds"), Path("link.nds"));
  const RestoreReport r = RestoreRom(Path("t_trim.nds"), Path("link.nds"), RestoreOptions{});
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_FALSE(r.inPlace);
  EXPECT_EQ(fs::file_size(Path("link.nds")), 256 * kKiB);
  EXPECT_EQ(fixture::ReadFile(Path("t_trim.nds")), trimmed);
}
#endif

TEST_F(RestoreFileTest, FailuresLeaveNothingBehind) {
  RestoreReport r = RestoreRom(Path("absent_trim.nds"), Path("absent.nds"), RestoreOptions{});
  EXPECT_EQ(r.outcome, FileOutcome::InputOpenFailed);
  EXPECT_FALSE(fs::exists(Path("absent.nds")));

  fixture::WriteFile(Path("t_trim.nds"), fixture::MakeImage(3000, 2000));
  r = RestoreRom(Path("t_trim.nds"), Path("no/such/folder.nds"), RestoreOptions{});
  EXPECT_EQ(r.outcome, FileOutcome::OutputOpenFailed);
  fs::create_directories(Path("folder.nds"));
  r = RestoreRom(Path("t_trim.nds"), Path("folder.nds"), RestoreOptions{});
  EXPECT_EQ(r.outcome, FileOutcome::OutputOpenFailed);

  RestoreOptions dry;
  dry.dryRun = true;
  r = RestoreRom(Path("t_trim.nds"), Path("t.nds"), dry);
  EXPECT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.resultSize, 4096u);
  EXPECT_FALSE(fs::exists(Path("t.nds")));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename().string().find(vamu::kTempFilePrefix) == 0;
  EXPECT_EQ(entries, 0u);
}

// ---- The filler ----

// Without a filler given, a restore takes the one the copy ends in: a trim
// always keeps some of the padding run, so the copy's last byte is its
// filler. A last byte of data (no trim of ours left it) gives 0xFF. A file
// and a stream of the same bytes agree, on a dry run too; a filler given
// wins; and InspectRom tells the same filler beforehand.
struct FillerCase {
  const char* name;
  std::size_t size;      // of the copy (the 128 KiB cartridge its header names)
  int last;              // the byte it ends in from 350 on; -1: 0xFF, and a last byte of data
  std::optional<unsigned char> given;
  unsigned char used;    // the filler appended
};

void PrintTo(const FillerCase& c, std::ostream* os) { *os << c.name; }

const FillerCase kFillerCases[] = {
    {"EndsInZero", 1512, 0x00, std::nullopt, 0x00},
    {"EndsInFF", 1512, 0xFF, std::nullopt, 0xFF},
    {"EndsInData", 1512, -1, std::nullopt, 0xFF},
    {"ZeroButFFGiven", 1512, 0x00, 0xFF, 0xFF},
    {"FFButZeroGiven", 1512, 0xFF, 0x00, 0x00},
    {"WithinTheHeaderEndsInZero", 400, 0x00, std::nullopt, 0x00},
    {"PastSeveralBlocksEndsInZero", (1 << 20) + 4000, 0x00, std::nullopt, 0x00},
};

class FillerTest : public RestoreFileTest, public testing::WithParamInterface<FillerCase> {};

TEST_P(FillerTest, IsTheOneTheCopyEndsInUnlessGiven) {
  const FillerCase& c = GetParam();
  Bytes copy = fixture::MakeImage(c.size, 300);
  copy[kDeviceCapacityOffset] = c.size > (128u << 10) ? 4 : 0;  // 2 MiB, or 128 KiB
  for (std::size_t i = 350; i < copy.size(); ++i) copy[i] = static_cast<unsigned char>(c.last >= 0 ? c.last : 0xFF);
  if (c.last < 0) copy.back() = 0x42;
  fixture::WriteFile(Path("t_trim.nds"), copy);
  const std::uint64_t full = c.size > (128u << 10) ? 2u << 20 : 128u << 10;
  Bytes expected = copy;
  expected.resize(full, c.used);

  const RomInfo info = InspectRom(Path("t_trim.nds"));
  ASSERT_EQ(info.outcome, FileOutcome::Done);
  if (!c.given) EXPECT_EQ(info.restoreFill, c.used);

  // A stream of the same bytes, in blocks of 1000 (the last one shorter).
  ImageStream stream;
  stream.declaredSize = copy.size();
  stream.read = [&copy](const BlockSink& sink, std::error_code& error) {
    for (std::size_t at = 0; at < copy.size(); at += 1000) {
      if (!sink(copy.data() + at, std::min<std::size_t>(1000, copy.size() - at), error)) return false;
    }
    return true;
  };
  const RomInfo streamInfo = InspectRom(stream);
  ASSERT_EQ(streamInfo.outcome, FileOutcome::Done);
  EXPECT_EQ(streamInfo.restoreFill, info.restoreFill);

  for (const bool byStream : {false, true}) {
    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(std::string(byStream ? "stream" : "file") + (dryRun ? ", dry run" : ""));
      RestoreOptions options;
      options.fill = c.given;
      options.dryRun = dryRun;
      options.replaceExisting = true;
      const RestoreReport r = byStream ? RestoreRom(stream, Path("t.nds"), options)
                                       : RestoreRom(Path("t_trim.nds"), Path("t.nds"), options);
      ASSERT_EQ(r.outcome, FileOutcome::Done) << r.error;
      EXPECT_EQ(r.resultSize, full);
      EXPECT_EQ(r.fill, c.used);
      if (!dryRun) EXPECT_TRUE(fixture::ReadFile(Path("t.nds")) == expected) << "padded with another filler";
      fs::remove(Path("t.nds"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, FillerTest, testing::ValuesIn(kFillerCases),
                         [](const testing::TestParamInfo<FillerCase>& p) { return p.param.name; });

// ---- The copy's sink and the settle hook ----

// What the settle hook does with the size and filler it is asked about.
struct SettleCase {
  const char* name;
  bool accept;
  std::uint64_t size;  // 0: as planned
  unsigned char fill;
  FileOutcome outcome;
  std::error_code error;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

// The input: 3 MiB 512 bytes (several copy blocks), a capacity byte of 2
// (512 KiB, below the file): planned at the next power of two, 4 MiB.
constexpr std::size_t kSettleInput = (3 << 20) + 512;

const SettleCase kSettleCases[] = {
    {"KeepsThePlan", true, 0, 0xFF, FileOutcome::Done, {}},
    {"OtherSizeAndFiller", true, (3 << 20) + 100000, 0x00, FileOutcome::Done, {}},
    {"SizeOfTheFile", true, kSettleInput, 0x00, FileOutcome::Done, {}},
    {"Declined", false, 0, 0xFF, FileOutcome::InputReadFailed, vamu::Errc::not_settled},
    {"BelowTheFile", true, kSettleInput - 1, 0xFF, FileOutcome::OutputOpenFailed, vamu::ErrnoError(EINVAL)},
};

class SettleTest : public RestoreFileTest, public testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTest, SinkSeesTheCopyAndSettleDecidesThePadding) {
  const SettleCase& c = GetParam();
  Bytes trimmed = fixture::MakeImage(kSettleInput, kSettleInput);
  trimmed[kDeviceCapacityOffset] = 2;
  fixture::WriteFile(Path("t_trim.nds"), trimmed);
  const Bytes old(77, 0x11);
  fixture::WriteFile(Path("t.nds"), old);

  Bytes seen;
  int asked = 0;
  RestoreOptions options;
  options.replaceExisting = true;
  options.copied = [&](const unsigned char* data, std::size_t length) {
    EXPECT_EQ(asked, 0) << "bytes after the settle";
    seen.insert(seen.end(), data, data + length);
  };
  options.settle = [&](std::uint64_t& size, unsigned char& fill) {
    ++asked;
    EXPECT_EQ(size, 4u << 20);
    EXPECT_EQ(fill, 0xFF);
    EXPECT_EQ(seen.size(), trimmed.size()) << "asked before the copy was done";
    if (c.size != 0) size = c.size;
    fill = c.fill;
    return c.accept;
  };
  const RestoreReport r = RestoreRom(Path("t_trim.nds"), Path("t.nds"), options);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(seen == trimmed) << "the sink saw " << seen.size() << " bytes, not the input's in order";
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.error, c.error);
  std::size_t temps = 0;
  for (const auto& e : fs::directory_iterator(dir_)) temps += e.path().filename().string().find(kTempFilePrefix) == 0;
  EXPECT_EQ(temps, 0u);
  if (c.outcome != FileOutcome::Done) {
    EXPECT_EQ(fixture::ReadFile(Path("t.nds")), old) << "a declined restore wrote its output";
    return;
  }
  Bytes expected = trimmed;
  expected.resize(static_cast<std::size_t>(c.size != 0 ? c.size : 4u << 20), c.fill);
  EXPECT_EQ(r.resultSize, expected.size());
  EXPECT_EQ(r.alreadyFull, expected.size() == trimmed.size());
  // The capacity byte's note holds only for the size it gave.
  EXPECT_EQ(r.capacityBelowSize, c.size == 0);
  EXPECT_TRUE(fixture::ReadFile(Path("t.nds")) == expected);
}

INSTANTIATE_TEST_SUITE_P(Hooks, SettleTest, testing::ValuesIn(kSettleCases),
                         [](const testing::TestParamInfo<SettleCase>& p) { return p.param.name; });

// Nothing is copied on a dry run or for an image already full in place, so
// neither hook is called.
TEST_F(RestoreFileTest, HooksAreNotCalledWhenNothingIsCopied) {
  Bytes full = fixture::MakeImage(256 * kKiB, 200000);
  full[kDeviceCapacityOffset] = 1;  // 256 KiB: full already
  fixture::WriteFile(Path("full.nds"), full);
  fixture::WriteFile(Path("t_trim.nds"), fixture::MakeImage(200000, 199000));
  int calls = 0;
  RestoreOptions options;
  options.copied = [&](const unsigned char*, std::size_t) { ++calls; };
  options.settle = [&](std::uint64_t&, unsigned char&) { return ++calls, true; };
  RestoreReport r = RestoreRom(Path("full.nds"), Path("full.nds"), options);
  EXPECT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_TRUE(r.inPlace && r.alreadyFull);
  options.dryRun = true;
  r = RestoreRom(Path("t_trim.nds"), Path("t.nds"), options);
  EXPECT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_FALSE(fs::exists(Path("t.nds")));
  EXPECT_EQ(calls, 0);
}

}  // namespace
