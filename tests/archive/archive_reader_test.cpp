// The archive reader on real archives: those the system's 7z, zip and
// bsdtar made, and hostile ones, all from make_samples.py (a test fixture,
// run natively before the tests here, under Wine too). VAMU_ARCHIVE_SAMPLES
// names their folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "file_layer.h"

namespace ar = archive_reader;

namespace {

std::string Samples() {
  const char* dir = std::getenv("VAMU_ARCHIVE_SAMPLES");
  return dir ? dir : "";
}
std::string Sample(const std::string& name) { return Samples() + "/" + name; }

std::vector<unsigned char> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// What a read gave: the bytes, the largest block, and how it ended.
struct Read {
  bool ok = false;
  std::error_code error;
  std::vector<unsigned char> bytes;
  std::size_t largestBlock = 0;
};

Read ReadMember(ar::Archive& archive, std::size_t index) {
  Read r;
  ar::ReadCallbacks callbacks;
  callbacks.sink = [&](const unsigned char* data, std::size_t length, std::error_code&) {
    r.bytes.insert(r.bytes.end(), data, data + length);
    r.largestBlock = std::max(r.largestBlock, length);
    return true;
  };
  r.ok = archive.ReadMember(index, callbacks, r.error);
  return r;
}

// The index of the member at `path`, or the count when there is none.
std::size_t IndexOf(const ar::Archive& archive, const std::string& path) {
  const auto& members = archive.Members();
  auto found = std::find_if(members.begin(), members.end(), [&](const ar::Member& m) { return m.path == path; });
  return static_cast<std::size_t>(found - members.begin());
}

// A test name from an archive's name and a member's.
std::string RowName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Samples().empty()) GTEST_FAIL() << "VAMU_ARCHIVE_SAMPLES names no folder of samples";
  }
};

// ---- What the archivers wrote comes back byte for byte.

struct Good;
struct Hostile;
void PrintTo(const Good& row, std::ostream* os);
void PrintTo(const Hostile& row, std::ostream* os);

struct Good {
  const char* archive;
  const char* member;
  const char* method;  // as listed ("" where the archive does not tell before reading)
};

void PrintTo(const Good& row, std::ostream* os) { *os << row.archive << " " << row.member; }

class ArchiverTest : public ArchiveReaderTest, public ::testing::WithParamInterface<Good> {};

TEST_P(ArchiverTest, ReadsTheMemberAsItWasPacked) {
  const Good& row = GetParam();
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample(row.archive), error)) << "error " << error << ": " << archive.Detail();
  std::size_t index = IndexOf(archive, row.member);
  ASSERT_LT(index, archive.Members().size()) << row.member << " not listed";
  const ar::Member& m = archive.Members()[index];
  std::vector<unsigned char> expected = Contents(Sample(std::string("src/") + row.member));
  EXPECT_EQ(m.kind, ar::MemberKind::Regular);
  EXPECT_EQ(m.name, row.member);
  EXPECT_FALSE(m.unsafeName);
  EXPECT_FALSE(m.encrypted);
  EXPECT_TRUE(m.sizeKnown);
  EXPECT_EQ(m.size, expected.size());
  EXPECT_EQ(m.method, row.method);
  EXPECT_FALSE(ar::MemberProblem(m));
  Read r = ReadMember(archive, index);
  ASSERT_TRUE(r.ok) << "error " << r.error << ": " << archive.Detail();
  EXPECT_TRUE(r.bytes == expected) << "read " << r.bytes.size() << " bytes of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Archivers, ArchiverTest, ::testing::Values(
    Good{"lzma.7z", "Game.nds", ""},
    Good{"lzma.7z", "Other.nds", ""},
    Good{"lzma2.7z", "Game.nds", ""},
    // Solid: the member after another in one stream, and an empty one.
    Good{"solid.7z", "Game.nds", ""},
    Good{"solid.7z", "Other.nds", ""},
    Good{"solid.7z", "Empty.nds", ""},
    Good{"bzip2.7z", "Game.nds", ""},
    Good{"copy.7z", "Game.nds", ""},
    Good{"lzma.zip", "Game.nds", "lzma"},
    Good{"stored.zip", "Other.nds", "stored"},
    Good{"deflate.zip", "Game.nds", "deflate"},
    Good{"deflate.zip", "Empty.nds", "stored"},
    Good{"bzip2.zip", "Game.nds", "bzip2"},
    Good{"bsdtar-store.zip", "Game.nds", "stored"},
    Good{"bsdtar-deflate.zip", "Other.nds", "deflate"},
    Good{"bsdtar-lzma2.7z", "Game.nds", ""},
    Good{"bsdtar-bzip2.7z", "Game.nds", ""},
    Good{"streamed.zip", "Game.nds", "deflate"},
    Good{"xz.zip", "Game.nds", "xz"},
    Good{"zip-named.bin", "Game.nds", "stored"}),
    [](const ::testing::TestParamInfo<Good>& row) {
      return RowName(std::string(row.param.archive) + "_" + row.param.member);
    });

// ---- Members read in any order, from one Archive: the reader goes on from
// the last member read, unpacking the ones between, and starts again only
// for a member it has passed. Every dump's size is a multiple of 64 KiB.

struct Order {
  const char* archive;
  std::vector<std::size_t> indexes;  // the members read, in this order
};
void PrintTo(const Order& row, std::ostream* os);
void PrintTo(const Order& row, std::ostream* os) {
  *os << row.archive;
  for (std::size_t i : row.indexes) *os << " " << i;
}

class OrderTest : public ArchiveReaderTest, public ::testing::WithParamInterface<Order> {};

TEST_P(OrderTest, EveryMemberReadsRight) {
  const Order& row = GetParam();
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample(row.archive), error)) << "error " << error << ": " << archive.Detail();
  ASSERT_EQ(archive.Members().size(), 4u);
  for (std::size_t index : row.indexes) {
    const ar::Member& m = archive.Members()[index];
    EXPECT_EQ(m.path, "Dump" + std::to_string(index + 1) + ".nds");
    Read r = ReadMember(archive, index);
    ASSERT_TRUE(r.ok) << m.path << ": error " << r.error << ": " << archive.Detail();
    EXPECT_TRUE(r.bytes == Contents(Sample("src/" + m.path))) << m.path << ": read " << r.bytes.size();
  }
}

const std::vector<std::size_t> kInOrder = {0, 1, 2, 3};
const std::vector<std::size_t> kBackwards = {3, 1};
const std::vector<std::size_t> kOneSkippedOver = {0, 2};
const std::vector<std::size_t> kAgain = {1, 1, 0, 3};

INSTANTIATE_TEST_SUITE_P(Orders, OrderTest, ::testing::Values(
    Order{"solid-dumps.7z", kInOrder},
    Order{"solid-dumps.7z", kBackwards},
    Order{"solid-dumps.7z", kOneSkippedOver},
    Order{"solid-dumps.7z", kAgain},
    Order{"dumps.zip", kInOrder},
    Order{"dumps.zip", kBackwards},
    Order{"dumps.zip", kOneSkippedOver},
    Order{"dumps.zip", kAgain}),
    [](const ::testing::TestParamInfo<Order>& row) {
      std::string name = RowName(row.param.archive);
      for (std::size_t i : row.param.indexes) name += "_" + std::to_string(i);
      return name;
    });

// A stop asked while the members before the one wanted are unpacked stops
// there, before any of its bytes; the next read goes on and is right.
TEST_F(ArchiveReaderTest, StopsWhilePassingMembers) {
  for (const char* name : {"solid-dumps.7z", "dumps.zip"}) {
    ar::Archive archive;
    std::error_code error;
    ASSERT_TRUE(archive.Open(Sample(name), error)) << name;
    int asked = 0;
    std::size_t handed = 0;
    ar::ReadCallbacks stopping;
    stopping.sink = [&](const unsigned char*, std::size_t length, std::error_code&) {
      handed += length;
      return true;
    };
    stopping.stopRequested = [&] { return ++asked > 2; };
    EXPECT_FALSE(archive.ReadMember(3, stopping, error)) << name;
    EXPECT_EQ(error, std::errc(EINTR)) << name << ": " << archive.Detail();
    EXPECT_EQ(handed, 0u) << name;
    Read r = ReadMember(archive, 3);
    ASSERT_TRUE(r.ok) << name << ": error " << r.error << ": " << archive.Detail();
    EXPECT_TRUE(r.bytes == Contents(Sample("src/Dump4.nds"))) << name;
  }
}

// A member whose sink gave up halfway is passed, the rest of it unpacked,
// to the next one, which reads right.
TEST_F(ArchiveReaderTest, GoesOnPastAMemberLeftHalfRead) {
  for (const char* name : {"solid-dumps.7z", "dumps.zip"}) {
    ar::Archive archive;
    std::error_code error;
    ASSERT_TRUE(archive.Open(Sample(name), error)) << name;
    ar::ReadCallbacks full;
    full.sink = [](const unsigned char*, std::size_t, std::error_code& e) {
      e = std::error_code(ENOSPC, std::generic_category());
      return false;
    };
    EXPECT_FALSE(archive.ReadMember(1, full, error)) << name;
    EXPECT_EQ(error, std::errc(ENOSPC)) << name;
    Read r = ReadMember(archive, 2);
    ASSERT_TRUE(r.ok) << name << ": error " << r.error << ": " << archive.Detail();
    EXPECT_TRUE(r.bytes == Contents(Sample("src/Dump3.nds"))) << name;
  }
}

// A member that fails to unpack fails alone: the one after it still reads,
// whether it was read first or only passed.
TEST_F(ArchiveReaderTest, ABadMemberPassedFailsAlone) {
  for (bool readFirst : {true, false}) {
    ar::Archive archive;
    std::error_code error;
    ASSERT_TRUE(archive.Open(Sample("corrupt.zip"), error));
    ASSERT_EQ(archive.Members().size(), 2u);
    if (readFirst) {
      Read bad = ReadMember(archive, 0);
      EXPECT_FALSE(bad.ok);
      EXPECT_EQ(bad.error, ar::Errc::corrupt);
    }
    Read r = ReadMember(archive, 1);
    EXPECT_TRUE(r.ok) << "error " << r.error << ": " << archive.Detail();
    EXPECT_EQ(archive.Members()[1].path, "Empty.nds");
  }
}

// The archive file as it was opened, for the caller to compare with the
// file its plan saw.
TEST_F(ArchiveReaderTest, TellsTheFileItOpened) {
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample("solid-dumps.7z"), error));
  const file_layer::PathInfo info = file_layer::Inspect(Sample("solid-dumps.7z"));
  EXPECT_TRUE(file_layer::SameFile(archive.FileIdentity(), archive.FileStamp(), info.id, info.stamp));
  EXPECT_FALSE(file_layer::SameFile(archive.FileIdentity(), archive.FileStamp(),
                                    file_layer::Inspect(Sample("dumps.zip")).id,
                                    file_layer::Inspect(Sample("dumps.zip")).stamp));
}

// ---- Hostile archives: each fails with a code of its own.

struct Hostile {
  const char* archive;
  std::error_code openError;  // none: it opens
  const char* name;   // the first member's last part
  bool unsafe;
  std::error_code readError;  // reading the first member (none: it reads)
};

void PrintTo(const Hostile& row, std::ostream* os) { *os << row.archive; }

class HostileTest : public ArchiveReaderTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileTest, FailsWithItsOwnCode) {
  const Hostile& row = GetParam();
  ar::Archive archive;
  std::error_code error;
  bool opened = archive.Open(Sample(row.archive), error);
  if (row.openError) {
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, row.openError) << archive.Detail();
    return;
  }
  ASSERT_TRUE(opened) << "error " << error << ": " << archive.Detail();
  ASSERT_FALSE(archive.Members().empty());
  const ar::Member& m = archive.Members()[0];
  EXPECT_EQ(m.name, row.name);
  EXPECT_EQ(m.unsafeName, row.unsafe) << m.path;
  Read r = ReadMember(archive, 0);
  EXPECT_EQ(r.ok, !row.readError);
  EXPECT_EQ(r.error, row.readError) << archive.Detail();
  if (row.readError == ar::Errc::too_large && m.sizeKnown) {
    EXPECT_LE(r.bytes.size(), m.size);
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileTest, ::testing::Values(
    Hostile{"dotdot.zip", {}, "Game.nds", true, ar::Errc::unsafe_name},
    Hostile{"absolute.zip", {}, "Game.nds", true, ar::Errc::unsafe_name},
    Hostile{"drive.zip", {}, "Game.nds", true, ar::Errc::unsafe_name},
    Hostile{"backslash.zip", {}, "Game.nds", true, ar::Errc::unsafe_name},
    // libarchive takes a zip's backslashes for the folder separators that
    // Windows archivers meant: the name is the part after the last one.
    Hostile{"backslash-folder.zip", {}, "Game.nds", false, {}},
    Hostile{"control.zip", {}, "Ga\x1bme.nds", true, ar::Errc::unsafe_name},
    Hostile{"safe-folders.zip", {}, "Game.nds", false, {}},
    Hostile{"duplicate.zip", {}, "Game.nds", false, ar::Errc::duplicate_name},
    Hostile{"overlong-stored.zip", {}, "Game.nds", false, ar::Errc::too_large},
    Hostile{"bomb.zip", {}, "Game.nds", false, ar::Errc::too_large},
    Hostile{"huge.zip", {}, "Game.nds", false, ar::Errc::too_large},
    Hostile{"encrypted.zip", {}, "Game.nds", false, ar::Errc::encrypted},
    Hostile{"encrypted.7z", {}, "Game.nds", false, ar::Errc::encrypted},
    Hostile{"encrypted-header.7z", ar::Errc::encrypted, "", false, {}},
    Hostile{"deflate64.zip", {}, "Game.nds", false, ar::Errc::unsupported_method},
    Hostile{"deflate64.7z", {}, "Game.nds", false, ar::Errc::unsupported_method},
    Hostile{"crc.zip", {}, "Game.nds", false, ar::Errc::crc_mismatch},
    Hostile{"crc.7z", {}, "Game.nds", false, ar::Errc::crc_mismatch},
    Hostile{"corrupt.zip", {}, "Game.nds", false, ar::Errc::corrupt},
    Hostile{"truncated.zip", ar::Errc::corrupt, "", false, {}},
    Hostile{"truncated.7z", ar::Errc::corrupt, "", false, {}},
    Hostile{"link.zip", {}, "Link.nds", false, ar::Errc::link},
    Hostile{"folder.zip", {}, "Folder.nds", false, ar::Errc::folder},
    Hostile{"not-an-archive.zip", ar::Errc::not_archive, "", false, {}},
    Hostile{"empty-file.7z", ar::Errc::not_archive, "", false, {}},
    Hostile{"no-such-file.zip", std::error_code(ENOENT, std::generic_category()), "", false, {}}),
    [](const ::testing::TestParamInfo<Hostile>& row) { return RowName(row.param.archive); });

TEST_F(ArchiveReaderTest, NamesTheMethodItCannotUnpack) {
  for (const char* name : {"deflate64.zip", "deflate64.7z"}) {
    ar::Archive archive;
    std::error_code error;
    ASSERT_TRUE(archive.Open(Sample(name), error)) << name;
    ReadMember(archive, 0);
    EXPECT_EQ(archive.Members()[0].method, "deflate64") << name << ": " << archive.Detail();
  }
}

TEST_F(ArchiveReaderTest, MarksBothMembersOfOneName) {
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample("duplicate.zip"), error));
  ASSERT_EQ(archive.Members().size(), 2u);
  EXPECT_TRUE(archive.Members()[0].duplicate);
  EXPECT_TRUE(archive.Members()[1].duplicate);
  EXPECT_EQ(ar::MemberProblem(archive.Members()[1]), ar::Errc::duplicate_name);
}

// A large member arrives in blocks of a bounded size, never as a whole.
TEST_F(ArchiveReaderTest, HandsOverBoundedBlocks) {
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample("big.zip"), error));
  Read r = ReadMember(archive, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes.size(), 8u << 20);
  EXPECT_LE(r.largestBlock, 1u << 20);
}

// The sink's refusal, a stop and the progress, on one member.
TEST_F(ArchiveReaderTest, SinkStopAndProgress) {
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(Sample("big.zip"), error));

  ar::ReadCallbacks full;
  full.sink = [](const unsigned char*, std::size_t length, std::error_code& e) {
    e = std::error_code(ENOSPC, std::generic_category());
    return length == 0;
  };
  EXPECT_FALSE(archive.ReadMember(0, full, error));
  EXPECT_EQ(error, std::errc(ENOSPC));

  ar::ReadCallbacks silent;
  silent.sink = [](const unsigned char*, std::size_t, std::error_code&) { return false; };
  EXPECT_FALSE(archive.ReadMember(0, silent, error));
  EXPECT_EQ(error, ar::Errc::sink_failed);

  std::uint64_t lastDone = 0, lastTotal = 0;
  int calls = 0;
  ar::ReadCallbacks watched;
  watched.sink = [](const unsigned char*, std::size_t, std::error_code&) { return true; };
  watched.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
  };
  watched.stopRequested = [&] { return ++calls > 3; };
  EXPECT_FALSE(archive.ReadMember(0, watched, error));
  EXPECT_EQ(error, std::errc(EINTR));
  EXPECT_LT(lastDone, 8u << 20);
  EXPECT_EQ(lastTotal, 8u << 20);

  watched.stopRequested = nullptr;
  lastDone = 0;
  EXPECT_TRUE(archive.ReadMember(0, watched, error)) << error;
  EXPECT_EQ(lastDone, 8u << 20);

  EXPECT_FALSE(archive.ReadMember(1, watched, error));
  EXPECT_EQ(error, ar::Errc::no_such_member);
}

// An archive replaced between the listing and the read is not read as if
// it were the one listed.
TEST_F(ArchiveReaderTest, NoticesTheArchiveChanged) {
  std::vector<unsigned char> bytes = Contents(Sample("stored.zip"));
  std::string copy = Sample("changing.zip");
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(copy, error));
  bytes.resize(bytes.size() - 100);
  std::ofstream(copy, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Read r = ReadMember(archive, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, vamu::Errc::file_changed) << archive.Detail();
}

// An archive rewritten in place, to hold another member where the listing
// saw the one asked for, gives none of that member's bytes.
TEST_F(ArchiveReaderTest, ReadsOnlyTheMemberListed) {
  std::vector<unsigned char> bytes = Contents(Sample("stored.zip"));
  std::string copy = Sample("renamed.zip");
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  ar::Archive archive;
  std::error_code error;
  ASSERT_TRUE(archive.Open(copy, error));
  ASSERT_EQ(archive.Members().at(1).path, "Other.nds");
  // Other.nds becomes Othen.nds, in its local header and in the directory.
  const std::string from = "Other.nds";
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end();)
    *(at + 4) = 'n';
  std::fstream(copy, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Read r = ReadMember(archive, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, vamu::Errc::file_changed) << archive.Detail();
  EXPECT_TRUE(r.bytes.empty()) << r.bytes.size() << " bytes of another member";
}

// ---- Names: the last part, and what makes one unsafe.

TEST(ArchiveNames, LastPartAndSafety) {
  struct Row {
    const char* path;
    const char* name;
    bool unsafe;
  };
  const Row rows[] = {
      {"Game.nds", "Game.nds", false},
      {"roms/Europe/Game.nds", "Game.nds", false},
      {"roms/", "roms", false},
      {"../Game.nds", "Game.nds", true},
      {"roms/../../Game.nds", "Game.nds", true},
      {"/Game.nds", "Game.nds", true},
      {"c:Game.nds", "Game.nds", true},
      {"D:/Game.nds", "Game.nds", true},
      {"roms\\Game.nds", "Game.nds", true},
      {"Game\n.nds", "Game\n.nds", true},
      {"Game\x7f.nds", "Game\x7f.nds", true},
      {"roms/..", "", true},
      {"roms/.", "", false},
      {"", "", true},
      {"..Game.nds", "..Game.nds", false},
  };
  for (const Row& row : rows) {
    bool unsafe = false;
    EXPECT_EQ(ar::LastPart(row.path, unsafe), row.name) << row.path;
    EXPECT_EQ(unsafe, row.unsafe) << row.path;
  }
}

TEST(ArchiveSignatures, KnownByTheirFirstBytes) {
  const unsigned char zip[] = {'P', 'K', 3, 4, 0};
  const unsigned char emptyZip[] = {'P', 'K', 5, 6};
  const unsigned char seven[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0};
  EXPECT_EQ(ar::SignatureOf(zip, sizeof zip), ar::Signature::Zip);
  EXPECT_EQ(ar::SignatureOf(zip, 3), ar::Signature::None);
  EXPECT_EQ(ar::SignatureOf(emptyZip, sizeof emptyZip), ar::Signature::None);
  EXPECT_EQ(ar::SignatureOf(seven, sizeof seven), ar::Signature::SevenZip);
  EXPECT_EQ(ar::SignatureOf(seven, 5), ar::Signature::None);
}

}  // namespace
