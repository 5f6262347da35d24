// VerifyImage on real files: the size and filler a DAT entry gives, the
// capacity rule without a match, and the read's progress and stop; and
// VerifiedRestore, which restores by the match in the same read.
#include "vamu/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace {

using vamu::test::Bytes;

constexpr const char kCode[] = "AVFE";

// A dump as the DAT lists it: used to `used`, then `filler` to `size`.
Bytes Dump(std::uint64_t size, std::uint32_t used, unsigned char filler, unsigned char capacity) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = used;
  spec.filler = filler;
  spec.gameCode = kCode;
  spec.capacity = capacity;
  return vamu::test::Build(spec);
}

vamu::Digests DigestsOf(const Bytes& bytes) {
  vamu::Hasher h;
  h.Update(bytes.data(), bytes.size());
  return h.Result();
}

vamu::DatFile DatOf(const Bytes& dump) {
  vamu::DatFile dat;
  dat.status = vamu::DatStatus::Ok;
  vamu::DatEntry entry;
  entry.name = "Verify Game (World)";
  entry.romName = "Verify Game (World).nds";
  entry.serial = kCode;
  entry.size = dump.size();
  entry.digests = DigestsOf(dump);
  dat.entries.push_back(entry);
  return dat;
}

class VerifyImageTest : public ::testing::Test {
 protected:
  // Writes the first `length` bytes of `image` (a trimmed copy) to a file of
  // this test's own and returns its path.
  std::string Trimmed(const Bytes& image, std::uint64_t length) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name
    path_ = (std::filesystem::temp_directory_path() /
             ("vamu-verify-" + name + "-" + std::to_string(std::random_device{}()) + ".nds"))
                .string();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(length));
    return path_;
  }
  void TearDown() override {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  std::string path_;
};

// ---- A match by the DAT ----

struct MatchCase {
  const char* what;
  std::uint64_t dumpSize;         // as the DAT lists it (not always a power of two)
  unsigned char dumpFiller;
  std::optional<unsigned char> fillAsked;
  bool matches;
  unsigned char fillFound;  // with a match: the entry's; else the one asked (or 0xFF)
};

class VerifyMatchTest : public VerifyImageTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(VerifyMatchTest, SizeAndFillerFromTheEntry) {
  const MatchCase& c = GetParam();
  const Bytes dump = Dump(c.dumpSize, 150000, c.dumpFiller, 0x01);
  vamu::DatIndex index;
  index.Add(DatOf(dump));
  const std::string path = Trimmed(dump, 150512);

  const vamu::VerifyResult v = vamu::VerifyImage(path, c.fillAsked, &index, {});
  ASSERT_EQ(v.read.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(v.gameCode, kCode);
  EXPECT_EQ(v.fill, c.fillFound);
  if (c.matches) {
    ASSERT_NE(v.match, nullptr);
    EXPECT_EQ(v.match->name, "Verify Game (World)");
    EXPECT_EQ(v.size, c.dumpSize);
    EXPECT_EQ(v.digests, DigestsOf(dump));
  } else {
    EXPECT_EQ(v.match, nullptr);
    // By the capacity rule: 128 KiB << 1, padded with the filler asked.
    EXPECT_EQ(v.size, 262144u);
    Bytes restored = Dump(262144, 0, c.fillFound, 0x01);
    std::copy(dump.begin(), dump.begin() + 150512, restored.begin());
    EXPECT_EQ(v.digests, DigestsOf(restored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, VerifyMatchTest,
    ::testing::Values(MatchCase{"ff", 262144, 0xFF, std::nullopt, true, 0xFF},
                      MatchCase{"zero", 262144, 0x00, std::nullopt, true, 0x00},
                      MatchCase{"zero_asked", 262144, 0x00, 0x00, true, 0x00},
                      // A demo whose size is no power of two: only the DAT knows it.
                      MatchCase{"odd_size", 200000, 0xFF, std::nullopt, true, 0xFF},
                      // The filler asked is the only one tried.
                      MatchCase{"zero_dump_ff_asked", 262144, 0x00, 0xFF, false, 0xFF}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.what); });

TEST_F(VerifyImageTest, NoMatchIsRestoredByTheCapacityRule) {
  const Bytes dump = Dump(262144, 150000, 0xFF, 0x01);
  Bytes other = dump;
  other[200000] = 0x42;  // the same game code and size, another dump
  vamu::DatIndex index;
  index.Add(DatOf(other));

  const vamu::VerifyResult v = vamu::VerifyImage(Trimmed(dump, 150512), std::nullopt, &index, {});
  ASSERT_EQ(v.read.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(v.match, nullptr);
  EXPECT_EQ(v.size, 262144u);
  EXPECT_EQ(v.fill, 0xFF);
  EXPECT_FALSE(v.capacityUnknown);
  EXPECT_EQ(v.digests, DigestsOf(dump));
}

// ---- The capacity rule without a DAT ----

struct CapacityCase {
  const char* what;
  unsigned char capacity;  // byte 0x14
  std::uint64_t fileSize;
  std::uint64_t size;      // restored to
  bool unknown;
};

class VerifyCapacityTest : public VerifyImageTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(VerifyCapacityTest, SizeByTheHeader) {
  const CapacityCase& c = GetParam();
  const Bytes image = Dump(c.fileSize, 100000, 0xFF, c.capacity);
  const vamu::VerifyResult v = vamu::VerifyImage(Trimmed(image, image.size()), std::nullopt, nullptr, {});
  ASSERT_EQ(v.read.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(v.match, nullptr);
  EXPECT_EQ(v.size, c.size);
  EXPECT_EQ(v.capacityUnknown, c.unknown);
  EXPECT_EQ(v.digests, DigestsOf(Dump(c.size, 100000, 0xFF, c.capacity)));
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, VerifyCapacityTest,
    ::testing::Values(CapacityCase{"known", 0x02, 150000, 524288, false},
                      // Below the file: the next power of two, but the byte itself is a capacity.
                      CapacityCase{"below_file", 0x00, 150000, 262144, false},
                      CapacityCase{"no_ds_capacity", 0x0F, 150000, 262144, true}),
    [](const ::testing::TestParamInfo<CapacityCase>& p) { return std::string(p.param.what); });

// ---- The read's callbacks ----

TEST_F(VerifyImageTest, ProgressIsToldOfEveryByteRead) {
  const Bytes image = Dump(std::uint64_t{5} << 20, 100000, 0xFF, 0x06);
  std::vector<std::uint64_t> done;
  vamu::ReadOptions options;
  options.progress = [&](std::uint64_t d, std::uint64_t total) {
    EXPECT_EQ(total, image.size());
    done.push_back(d);
  };
  const vamu::VerifyResult v = vamu::VerifyImage(Trimmed(image, image.size()), std::nullopt, nullptr, options);
  ASSERT_EQ(v.read.outcome, vamu::FileOutcome::Done);
  ASSERT_GE(done.size(), 2u);  // more than one block
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), image.size());
}

TEST_F(VerifyImageTest, StopEndsTheReadEarly) {
  const Bytes image = Dump(std::uint64_t{5} << 20, 100000, 0xFF, 0x06);
  vamu::DatIndex index;
  index.Add(DatOf(image));
  std::uint64_t read = 0;
  int asked = 0;
  vamu::ReadOptions options;
  options.progress = [&](std::uint64_t d, std::uint64_t) { read = d; };
  options.stopRequested = [&] { return ++asked == 2; };  // after the first block
  const vamu::VerifyResult v = vamu::VerifyImage(Trimmed(image, image.size()), std::nullopt, &index, options);
  EXPECT_EQ(v.read.outcome, vamu::FileOutcome::InputReadFailed);
  EXPECT_EQ(v.read.systemError, EINTR);
  EXPECT_EQ(asked, 2);
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, image.size());
  EXPECT_EQ(v.match, nullptr);  // nothing looked up in a partial read
}

// ---- The verified restore ----

class VerifiedRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() /
           ("vamu-verified-" + name + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Everything in the folder but the input: outputs and temporary files.
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "t_trim.nds") names.push_back(e.path().filename().string());
    return names;
  }
  // The dump trimmed to 150512 bytes as t_trim.nds, and an index of `listed`.
  void Setup(const Bytes& dump, const Bytes& listed) {
    vamu::test::WriteFile(dir_ / "t_trim.nds", Bytes(dump.begin(), dump.begin() + 150512));
    index_.Add(DatOf(listed));
  }
  vamu::VerifiedRestoreResult Restore(bool restoreUnmatched, const vamu::RestoreOptions& options = {}) {
    return vamu::VerifiedRestore(Path("t_trim.nds"), Path("t.nds"), std::nullopt, index_, restoreUnmatched,
                                 options);
  }
  std::filesystem::path dir_;
  vamu::DatIndex index_;
};

struct VerifiedCase {
  const char* what;
  std::uint64_t dumpSize;
  unsigned char filler;
  bool dryRun;
};

class VerifiedMatchTest : public VerifiedRestoreTest, public ::testing::WithParamInterface<VerifiedCase> {};

TEST_P(VerifiedMatchTest, RestoresTheDumpByItsEntry) {
  const VerifiedCase& c = GetParam();
  const Bytes dump = Dump(c.dumpSize, 150000, c.filler, 0x01);
  Setup(dump, dump);
  vamu::RestoreOptions options;
  options.dryRun = c.dryRun;
  const vamu::VerifiedRestoreResult r = Restore(false, options);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.verify.read.outcome, vamu::FileOutcome::Done);
  ASSERT_EQ(r.restore.outcome, vamu::FileOutcome::Done);
  ASSERT_NE(r.verify.match, nullptr);
  EXPECT_EQ(r.verify.fill, c.filler);
  EXPECT_EQ(r.verify.gameCode, kCode);
  EXPECT_EQ(r.verify.digests, DigestsOf(dump));
  EXPECT_EQ(r.restore.resultSize, c.dumpSize);
  if (c.dryRun) {
    EXPECT_EQ(Written(), std::vector<std::string>{});
  } else {
    EXPECT_TRUE(vamu::test::ReadFile(dir_ / "t.nds") == dump);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, VerifiedMatchTest,
    ::testing::Values(VerifiedCase{"ff", 262144, 0xFF, false}, VerifiedCase{"zero", 262144, 0x00, false},
                      // No power of two: the capacity rule would give 256 KiB.
                      VerifiedCase{"odd_size", 200000, 0x00, false},
                      VerifiedCase{"dry_run", 200000, 0x00, true}),
    [](const ::testing::TestParamInfo<VerifiedCase>& p) { return std::string(p.param.what); });

TEST_F(VerifiedRestoreTest, NoMatchIsRefusedUnlessAskedFor) {
  const Bytes dump = Dump(262144, 150000, 0xFF, 0x01);
  Bytes other = dump;
  other[200000] = 0x42;  // the same game code and size, another dump
  Setup(dump, other);

  vamu::VerifiedRestoreResult r = Restore(false);
  EXPECT_TRUE(r.refused);
  EXPECT_EQ(r.verify.match, nullptr);
  EXPECT_EQ(r.restore.systemError, vamu::kNotSettled);
  EXPECT_EQ(Written(), std::vector<std::string>{}) << "a refused restore left a file";

  r = Restore(true);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.verify.match, nullptr);
  ASSERT_EQ(r.restore.outcome, vamu::FileOutcome::Done);
  // By the capacity rule, 256 KiB of 0xFF: the dump's own bytes here.
  EXPECT_TRUE(vamu::test::ReadFile(dir_ / "t.nds") == dump);
  EXPECT_EQ(r.verify.digests, DigestsOf(dump));
}

TEST_F(VerifiedRestoreTest, StopDuringTheReadLeavesNothing) {
  const Bytes dump = Dump(std::uint64_t{8} << 20, 6 << 20, 0xFF, 0x06);
  vamu::test::WriteFile(dir_ / "t_trim.nds", Bytes(dump.begin(), dump.begin() + (6 << 20)));
  index_.Add(DatOf(dump));
  std::uint64_t done = 0;
  int asked = 0;
  vamu::RestoreOptions options;
  options.systemCopy = true;  // the digests need the bytes all the same
  options.progress = [&](std::uint64_t d, std::uint64_t) { done = d; };
  options.stopRequested = [&] { return ++asked == 3; };
  const vamu::VerifiedRestoreResult r = Restore(false, options);
  EXPECT_EQ(r.restore.outcome, vamu::FileOutcome::OutputWriteFailed);
  EXPECT_EQ(r.restore.systemError, EINTR);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, std::uint64_t{6} << 20);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.verify.match, nullptr);
  EXPECT_NE(r.verify.read.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

}  // namespace
