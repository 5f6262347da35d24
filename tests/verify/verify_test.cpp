// VerifyImage on real files: the size and filler a DAT entry gives, the
// capacity rule without a match, and the read's progress and stop; and
// VerifiedRestore, which restores by the match in the same read. Both among
// entries of sizes no cartridge has, and stopped while they match.
#include "vamu/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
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
  EXPECT_EQ(v.read.error, std::errc(EINTR));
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
  EXPECT_EQ(r.restore.error, vamu::Errc::not_settled);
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
  EXPECT_EQ(r.restore.error, std::errc(EINTR));
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, std::uint64_t{6} << 20);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.verify.match, nullptr);
  EXPECT_NE(r.verify.read.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

// ---- Entries larger than the trimmed file ----

constexpr std::uint64_t kTrimmedTo = 150512;

// The trimmed image's CRC-32 with `count` fillers `fill` after it: what an
// entry of that size lists when its filler is `fill`.
std::uint32_t PaddedCrc(const Bytes& dump, unsigned char fill, std::uint64_t count) {
  vamu::Hasher h(vamu::DigestMode::Crc32Only);
  h.Update(dump.data(), kTrimmedTo);
  return vamu::FillCrc32(fill).Append(h.Result().crc32, count);
}

// One entry of a DAT made for a case.
struct Listed {
  enum Kind {
    Dump,      // the dump itself, of the image's code
    Decoy,     // the dump's size and CRC-32, another MD5
    Huge,      // `size`, with a CRC-32 of nothing in particular
    HugeAgrees // `size`, with the CRC-32 the image has when padded with 0xFF to it
  } kind;
  std::uint64_t size = 0;  // of Huge and HugeAgrees
  bool serial = true;      // lists the image's code; else no serial
};

vamu::DatEntry EntryOf(const Listed& l, const Bytes& dump, std::size_t number) {
  vamu::DatEntry e;
  e.name = (l.kind == Listed::Dump ? "Dump " : "Other ") + std::to_string(number);
  e.romName = e.name + ".nds";
  e.serial = l.serial ? kCode : "";
  switch (l.kind) {
    case Listed::Dump:
    case Listed::Decoy:
      e.size = dump.size();
      e.digests = DigestsOf(dump);
      if (l.kind == Listed::Decoy) e.digests.md5[3] ^= 0x10;
      break;
    case Listed::Huge:
      e.size = l.size;
      e.digests.crc32 = 0x12345678;
      break;
    case Listed::HugeAgrees:
      e.size = l.size;
      e.digests.crc32 = PaddedCrc(dump, 0xFF, l.size - kTrimmedTo);
      break;
  }
  return e;
}

constexpr std::uint64_t kAbsurd = 1000000000000000;                // a mistyped size
constexpr std::uint64_t kAboveCartridge = (std::uint64_t{4} << 30) + 1;  // 4 GiB and a byte

struct LargeCase {
  const char* what;
  unsigned char dumpFiller;
  std::vector<Listed> listed;
  bool matches;  // the image is the dump's entry (else no match)
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.what; }

const LargeCase kLargeCases[] = {
    {"absurd_size_without_serial", 0xFF, {{Listed::Huge, kAbsurd, false}}, false},
    {"absurd_size_of_the_code", 0xFF, {{Listed::Huge, kAbsurd, true}}, false},
    // Its CRC-32 is the image's padded to it: only the cartridge limit keeps
    // its filler from being hashed.
    {"crc_agrees_beyond_4_gib", 0xFF, {{Listed::HugeAgrees, std::uint64_t{1} << 40, false}}, false},
    {"crc_agrees_just_above_4_gib", 0xFF, {{Listed::HugeAgrees, kAboveCartridge, true}}, false},
    {"dump_ff_beside_absurd_sizes", 0xFF,
     {{Listed::Huge, kAbsurd, false}, {Listed::HugeAgrees, kAboveCartridge, true}, {Listed::Dump}}, true},
    {"dump_zero_beside_absurd_sizes", 0x00,
     {{Listed::Huge, kAbsurd, true}, {Listed::Huge, kAbsurd, false}, {Listed::Dump}}, true},
    // The CRC-32 finds candidates; MD5 and SHA-1 decide.
    {"same_crc_other_md5", 0x00, {{Listed::Decoy}}, false},
    {"same_crc_other_md5_then_the_dump", 0x00, {{Listed::Decoy, 0, false}, {Listed::Decoy}, {Listed::Dump}}, true},
    {"dump_without_serial", 0xFF, {{Listed::Huge, kAbsurd, false}, {Listed::Dump, 0, false}}, true},
};

class LargeEntryTest : public VerifiedRestoreTest, public ::testing::WithParamInterface<LargeCase> {
 protected:
  void SetUp() override {
    VerifiedRestoreTest::SetUp();
    const LargeCase& c = GetParam();
    dump_ = Dump(262144, 150000, c.dumpFiller, 0x01);
    vamu::test::WriteFile(dir_ / "t_trim.nds", Bytes(dump_.begin(), dump_.begin() + kTrimmedTo));
    vamu::DatFile dat;
    dat.status = vamu::DatStatus::Ok;
    for (const Listed& l : c.listed) dat.entries.push_back(EntryOf(l, dump_, dat.entries.size()));
    index_.Add(dat);
    ASSERT_EQ(index_.size(), c.listed.size());  // every entry counts, matched or not
  }
  Bytes dump_;
};

TEST_P(LargeEntryTest, VerifyFindsTheDumpOrNothing) {
  const LargeCase& c = GetParam();
  const vamu::VerifyResult v = vamu::VerifyImage(Path("t_trim.nds"), std::nullopt, &index_, {});
  ASSERT_EQ(v.digestStatus, vamu::DigestStatus::Ok);
  ASSERT_EQ(v.read.outcome, vamu::FileOutcome::Done);
  if (c.matches) {
    ASSERT_NE(v.match, nullptr);
    EXPECT_EQ(v.match->name.rfind("Dump ", 0), 0u) << v.match->name;
    EXPECT_EQ(v.size, dump_.size());
    EXPECT_EQ(v.fill, c.dumpFiller);
    EXPECT_EQ(v.digests, DigestsOf(dump_));
  } else {
    EXPECT_EQ(v.match, nullptr);
    // By the capacity rule, padded with the copy's own filler.
    EXPECT_EQ(v.size, 262144u);
    EXPECT_EQ(v.fill, c.dumpFiller);
  }
}

TEST_P(LargeEntryTest, RestoreWritesTheDumpOrRefuses) {
  const LargeCase& c = GetParam();
  const vamu::VerifiedRestoreResult r = Restore(false);
  ASSERT_EQ(r.verify.digestStatus, vamu::DigestStatus::Ok);
  if (c.matches) {
    EXPECT_FALSE(r.refused);
    ASSERT_EQ(r.restore.outcome, vamu::FileOutcome::Done);
    ASSERT_NE(r.verify.match, nullptr);
    EXPECT_EQ(r.verify.fill, c.dumpFiller);
    EXPECT_EQ(r.restore.resultSize, dump_.size());
    EXPECT_TRUE(vamu::test::ReadFile(dir_ / "t.nds") == dump_);
  } else {
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.verify.match, nullptr);
    EXPECT_EQ(r.restore.error, vamu::Errc::not_settled);
    EXPECT_EQ(Written(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeEntryTest, ::testing::ValuesIn(kLargeCases),
                         [](const ::testing::TestParamInfo<LargeCase>& p) { return std::string(p.param.what); });

// ---- Stopped, or failed, while matching ----

struct InterruptCase {
  const char* what;
  Listed listed;
  int at;       // the stop asked this many times once the whole image was read...
  bool throws;  // ...throws (as an allocation failing would) instead of asking to stop
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.what; }

const InterruptCase kInterruptCases[] = {
    {"stop_before_the_first_candidate", {Listed::Dump}, 1, false},
    // 256 MiB of filler hashed for MD5 and SHA-1, the stop asked between slices.
    {"stop_while_the_filler_is_hashed", {Listed::HugeAgrees, std::uint64_t{256} << 20, true}, 3, false},
    {"failure_while_matching", {Listed::Dump}, 1, true},
};

class InterruptTest : public VerifiedRestoreTest, public ::testing::WithParamInterface<InterruptCase> {
 protected:
  void SetUp() override {
    VerifiedRestoreTest::SetUp();
    const InterruptCase& c = GetParam();
    dump_ = Dump(262144, 150000, 0xFF, 0x01);
    vamu::test::WriteFile(dir_ / "t_trim.nds", Bytes(dump_.begin(), dump_.begin() + kTrimmedTo));
    vamu::DatFile dat;
    dat.status = vamu::DatStatus::Ok;
    dat.entries.push_back(EntryOf(c.listed, dump_, 0));
    index_.Add(dat);
  }
  // Counts the stop's questions from the moment the image is read whole.
  template <typename Options>
  void Arm(Options& options) {
    const InterruptCase& c = GetParam();
    options.progress = [this](std::uint64_t done, std::uint64_t) { read_ = read_ || done >= kTrimmedTo; };
    options.stopRequested = [this, c] {
      if (!read_) return false;
      if (++asked_ < c.at) return false;
      if (c.throws) throw std::bad_alloc();
      return true;
    };
  }
  void ExpectEnded(const vamu::VerifyResult& v, const std::error_code& error) {
    const InterruptCase& c = GetParam();
    EXPECT_TRUE(read_);
    EXPECT_EQ(asked_, c.at) << "asked on after it was told to stop";
    EXPECT_EQ(v.match, nullptr);
    if (c.throws) {
      EXPECT_EQ(v.digestStatus, vamu::DigestStatus::LookupFailed);
    } else {
      EXPECT_EQ(v.digestStatus, vamu::DigestStatus::Ok);
      EXPECT_EQ(v.read.outcome, vamu::FileOutcome::InputReadFailed);
      EXPECT_EQ(error, std::errc::interrupted);
    }
  }
  Bytes dump_;
  bool read_ = false;
  int asked_ = 0;
};

TEST_P(InterruptTest, VerifyEndsWithoutAnAnswer) {
  vamu::ReadOptions options;
  Arm(options);
  const vamu::VerifyResult v = vamu::VerifyImage(Path("t_trim.nds"), std::nullopt, &index_, options);
  ExpectEnded(v, v.read.error);
}

TEST_P(InterruptTest, RestoreWritesNothing) {
  vamu::RestoreOptions options;
  Arm(options);
  const vamu::VerifiedRestoreResult r = Restore(false, options);
  ExpectEnded(r.verify, r.restore.error);
  EXPECT_FALSE(r.refused);
  EXPECT_NE(r.restore.outcome, vamu::FileOutcome::Done);
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Matching, InterruptTest, ::testing::ValuesIn(kInterruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& p) { return std::string(p.param.what); });

}  // namespace
