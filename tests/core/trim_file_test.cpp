// The file-level trim on real files: what is written, what is refused, and
// that nothing is lost on the way.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fixture.h"
#include "vamu/rom_stream.h"
#include "vamu/rom_trim.h"

namespace fs = std::filesystem;
using fixture::Bytes;

using namespace vamu;

namespace {

// A fresh folder per test, removed afterwards.
class TrimFileTest : public fixture::FolderTest {
 protected:
  // Names of leftover temporary files in `folder`.
  static std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.find(vamu::kTempFilePrefix) == 0) names.push_back(n);
    }
    return names;
  }

  // 2 MiB image: 1 MiB used, a data byte at 1.5 MiB, 0xFF filler after.
  static Bytes StandardImage() {
    Bytes image = fixture::MakeImage(2 << 20, 1 << 20);
    image[(3 << 20) / 2] = 0x42;
    return image;
  }
  static constexpr std::uint64_t kStandardKept = (3 << 20) / 2 + 512;
};

TEST_F(TrimFileTest, MissingInputCreatesNothing) {
  const TrimReport r = TrimRom(Path("absent.nds"), Path("out.nds"), fixture::Replacing());
  EXPECT_EQ(r.outcome, FileOutcome::InputOpenFailed);
  EXPECT_EQ(r.error, std::errc(ENOENT));
  EXPECT_FALSE(fs::exists(Path("out.nds")));
  EXPECT_TRUE(Leftovers(dir_).empty());
}

TEST_F(TrimFileTest, OutputFolderMissingLeavesInputUnchanged) {
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  const TrimReport r = TrimRom(Path("in.nds"), Path("nowhere/out.nds"), fixture::Replacing());
  EXPECT_EQ(r.outcome, FileOutcome::OutputOpenFailed);
  EXPECT_EQ(r.error, std::errc(ENOENT));
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), image);
}

TEST_F(TrimFileTest, FolderAsInputOrOutputIsRefused) {
  fs::create_directories(Path("folder.nds"));
  const TrimReport in = TrimRom(Path("folder.nds"), Path("out.nds"), fixture::Replacing());
  EXPECT_EQ(in.outcome, FileOutcome::InputOpenFailed);
  EXPECT_FALSE(fs::exists(Path("out.nds")));

  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  const TrimReport out = TrimRom(Path("in.nds"), Path("folder.nds"), fixture::Replacing());
  EXPECT_EQ(out.outcome, FileOutcome::OutputOpenFailed);
  EXPECT_TRUE(fs::is_directory(Path("folder.nds")));
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), image);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

TEST_F(TrimFileTest, ExistingLongerOutputEndsUpExactlyKeptLength) {
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  fixture::WriteFile(Path("out.nds"), Bytes(3 << 20, 0x5A));
  const TrimReport r = TrimRom(Path("in.nds"), Path("out.nds"), fixture::Replacing());
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(fixture::ReadFile(Path("out.nds")), fixture::Prefix(image, kStandardKept));
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// Which existing outputs a trim may replace: only when asked, and a
// write-protected one only when forced too.
struct ExistingCase {
  const char* name;
  bool replaceExisting;
  bool force;
  bool writeProtected;
  FileOutcome outcome;
  std::error_code error;
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class ExistingOutputTest : public TrimFileTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingOutputTest, ReplacedOnlyWhenAllowed) {
  const ExistingCase& c = GetParam();
  const Bytes image = StandardImage();
  const Bytes old(1000, 0x33);
  fixture::WriteFile(Path("in.nds"), image);
  fixture::WriteFile(Path("out.nds"), old);
  if (c.writeProtected) fs::permissions(Path("out.nds"), fs::perms::owner_read | fs::perms::group_read);
  TrimOptions options;
  options.replaceExisting = c.replaceExisting;
  options.force = c.force;
  const TrimReport r = TrimRom(Path("in.nds"), Path("out.nds"), options);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(fixture::ReadFile(Path("out.nds")),
            c.outcome == FileOutcome::Done ? fixture::Prefix(image, kStandardKept) : old);
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), image);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

const ExistingCase kExistingCases[] = {
    {"KeptByDefault", false, false, false, FileOutcome::OutputOpenFailed, vamu::Errc::output_exists},
    {"ReplacedWhenAsked", true, false, false, FileOutcome::Done, {}},
#ifndef _WIN32
    // Refused for every user, root too, unless forced.
    {"WriteProtectedRefused", true, false, true, FileOutcome::OutputOpenFailed, vamu::Errc::write_protected},
    {"WriteProtectedForced", true, true, true, FileOutcome::Done, {}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Rules, ExistingOutputTest, testing::ValuesIn(kExistingCases),
                         [](const testing::TestParamInfo<ExistingCase>& p) { return p.param.name; });

TEST_F(TrimFileTest, ProgressEndsWithAllWorkDone) {
  fixture::WriteFile(Path("in.nds"), StandardImage());
  std::uint64_t lastDone = 0, lastTotal = 0;
  int calls = 0;
  TrimOptions options;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
    ++calls;
  };
  ASSERT_EQ(TrimRom(Path("in.nds"), Path("out.nds"), options).outcome, FileOutcome::Done);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(lastDone, lastTotal);
}

TEST_F(TrimFileTest, DryRunInPlaceChangesNothing) {
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  TrimOptions dry;
  dry.dryRun = true;
  const TrimReport r = TrimRom(Path("in.nds"), Path("in.nds"), dry);
  EXPECT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_TRUE(r.inPlace);
  EXPECT_EQ(r.resultSize, kStandardKept);
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), image);
}

// The output names the input file itself under another spelling: the file
// is cut in place, nothing is rewritten.
struct SameFileCase {
  const char* name;
  const char* outputSpelling;  // relative to the test folder
  bool link;                   // make "alias.nds" a symbolic link to in.nds
  bool hardLink;               // make "alias.nds" a hard link to in.nds
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public TrimFileTest, public testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, CutsInPlace) {
  const SameFileCase& c = GetParam();
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  fs::create_directories(Path("sub"));
  if (c.link) fs::create_symlink(Path("in.nds"), Path("alias.nds"));
  if (c.hardLink) fs::create_hard_link(Path("in.nds"), Path("alias.nds"));

  const TrimReport r = TrimRom(Path("in.nds"), Path(c.outputSpelling), fixture::Replacing());
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_TRUE(r.inPlace);
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), fixture::Prefix(image, kStandardKept));
  if (c.link) {
    EXPECT_TRUE(fs::is_symlink(Path("alias.nds")));
  }
  if (c.hardLink) {
    EXPECT_EQ(fs::hard_link_count(Path("in.nds")), 2u);
  }
  EXPECT_TRUE(Leftovers(dir_).empty());
}

const SameFileCase kSameFileCases[] = {
    {"SamePath", "in.nds", false, false},
    {"ThroughDotDot", "sub/../in.nds", false, false},
    {"ThroughDot", "./in.nds", false, false},
#ifndef _WIN32
    {"SymbolicLink", "alias.nds", true, false},
    {"HardLink", "alias.nds", false, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Spellings, SameFileTest, testing::ValuesIn(kSameFileCases),
                         [](const testing::TestParamInfo<SameFileCase>& p) { return p.param.name; });

// ---- The copy's hook and the accept hook ----

// Where a trim with hooks writes, and what its hooks are given.
enum class HookWay { Copy, InPlace, Stream, DryRun };

struct HookCase {
  const char* name;
  HookWay way;
  unsigned char filler;
  bool trimmed;  // the input is at its kept length already
  bool accept;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

const HookCase kHookCases[] = {
    {"CopyCutsFfTail", HookWay::Copy, 0xFF, false, true},
    {"CopyCutsZeroTail", HookWay::Copy, 0x00, false, true},
    {"CopyAlreadyTrimmed", HookWay::Copy, 0xFF, true, true},
    {"CopyDeclined", HookWay::Copy, 0xFF, false, false},
    {"InPlace", HookWay::InPlace, 0xFF, false, true},
    {"InPlaceDeclined", HookWay::InPlace, 0x00, false, false},
    {"Stream", HookWay::Stream, 0xFF, false, true},
    {"StreamDeclined", HookWay::Stream, 0x00, false, false},
    {"DryRunCallsNeither", HookWay::DryRun, 0xFF, false, true},
};

class TrimHookTest : public TrimFileTest, public testing::WithParamInterface<HookCase> {};

// The hooks see the image as it would be restored: every byte of the
// input once, in order (the cut tail of filler too, past several blocks),
// and accept is asked once, after the last of them. A declined trim leaves
// nothing: no output, no temporary file, an existing output and the input
// as they were.
TEST_P(TrimHookTest, CopiedSeesTheWholeImageOnceAndAcceptDecides) {
  const HookCase& c = GetParam();
  // 4 MiB: 1 MiB used, a data byte at 1.5 MiB, 2.5 MiB of filler after.
  Bytes image = fixture::MakeImage(4 << 20, 1 << 20, c.filler);
  image[(3 << 20) / 2] = 0x42;
  const std::uint64_t kept = (3 << 20) / 2 + 512;
  if (c.trimmed) image.resize(kept);
  fixture::WriteFile(Path("in.nds"), image);
  const Bytes old(77, 0x11);
  fixture::WriteFile(Path("out.nds"), old);

  Bytes seen;
  int asked = 0;
  TrimOptions options = fixture::Replacing();
  options.dryRun = c.way == HookWay::DryRun;
  options.copied = [&](const unsigned char* data, std::size_t length) {
    EXPECT_EQ(asked, 0) << "bytes after the accept";
    seen.insert(seen.end(), data, data + length);
  };
  options.accept = [&] {
    ++asked;
    EXPECT_EQ(seen.size(), image.size()) << "asked before every byte was seen";
    return c.accept;
  };
  const std::string out = Path(c.way == HookWay::InPlace ? "in.nds" : "out.nds");
  const Bytes memory = image;
  ImageStream stream;
  stream.read = [&memory](const BlockSink& sink, std::error_code& error) {
    // Blocks of an odd size, so that none ends on the kept length.
    for (std::size_t at = 0; at < memory.size(); at += 300001)
      if (!sink(memory.data() + at, std::min<std::size_t>(300001, memory.size() - at), error)) return false;
    return true;
  };
  const TrimReport r = c.way == HookWay::Stream ? TrimRom(stream, out, options) : TrimRom(Path("in.nds"), out, options);
  EXPECT_TRUE(Leftovers(dir_).empty());
  if (c.way == HookWay::DryRun) {
    EXPECT_EQ(r.outcome, FileOutcome::Done);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(fixture::ReadFile(Path("out.nds")), old);
    return;
  }
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(seen == image) << "the hook saw " << seen.size() << " bytes, not the input's once in order";
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), c.accept && c.way == HookWay::InPlace ? fixture::Prefix(image, kept) : image);
  if (!c.accept) {
    EXPECT_EQ(r.outcome, FileOutcome::InputReadFailed);
    EXPECT_EQ(r.error, vamu::Errc::not_settled);
    if (c.way != HookWay::InPlace) {
      EXPECT_EQ(fixture::ReadFile(Path("out.nds")), old) << "a declined trim wrote";
    }
    return;
  }
  ASSERT_EQ(r.outcome, FileOutcome::Done) << r.error.message();
  EXPECT_EQ(r.resultSize, kept);
  EXPECT_EQ(r.inPlace, c.way == HookWay::InPlace);
  EXPECT_EQ(fixture::ReadFile(out), fixture::Prefix(image, kept));
}

INSTANTIATE_TEST_SUITE_P(Hooks, TrimHookTest, testing::ValuesIn(kHookCases),
                         [](const testing::TestParamInfo<HookCase>& p) { return p.param.name; });

#ifndef _WIN32

TEST_F(TrimFileTest, FifoAndDeviceAreRefusedWithoutHanging) {
  ASSERT_EQ(mkfifo(Path("pipe.nds").c_str(), 0600), 0);
  for (const std::string& input : {Path("pipe.nds"), std::string("/dev/zero"), std::string("/dev/null")}) {
    const TrimReport r = TrimRom(input, Path("out.nds"), fixture::Replacing());
    EXPECT_EQ(r.outcome, FileOutcome::InputOpenFailed) << input;
    EXPECT_EQ(r.error, vamu::Errc::not_regular_file) << input;
  }
  EXPECT_FALSE(fs::exists(Path("out.nds")));
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  EXPECT_EQ(TrimRom(Path("in.nds"), Path("pipe.nds"), fixture::Replacing()).outcome,
            FileOutcome::OutputOpenFailed);
  EXPECT_EQ(fs::status(Path("pipe.nds")).type(), fs::file_type::fifo);
}

TEST_F(TrimFileTest, OutputThroughSymbolicLinkReplacesItsTarget) {
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  fs::create_directories(Path("other"));
  fixture::WriteFile(Path("other/target.nds"), Bytes(10, 0x11));
  fs::create_symlink(Path("other/target.nds"), Path("link.nds"));
  ASSERT_EQ(TrimRom(Path("in.nds"), Path("link.nds"), fixture::Replacing()).outcome, FileOutcome::Done);
  EXPECT_TRUE(fs::is_symlink(Path("link.nds")));
  EXPECT_EQ(fixture::ReadFile(Path("other/target.nds")), fixture::Prefix(image, kStandardKept));
  EXPECT_TRUE(Leftovers(dir_ / "other").empty());
}

// A small tmpfs that the test mounts: the write runs out of space part way.
TEST_F(TrimFileTest, DiskFullReportsFailureAndKeepsExistingOutput) {
  const fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  const Bytes image = StandardImage();
  fixture::WriteFile(Path("in.nds"), image);
  const std::string out = (mnt / "out.nds").string();
  const Bytes old(1000, 0x33);
  fixture::WriteFile(out, old);

  const TrimReport r = TrimRom(Path("in.nds"), out, fixture::Replacing());
  EXPECT_EQ(r.outcome, FileOutcome::OutputWriteFailed);
  EXPECT_EQ(r.error, std::errc(ENOSPC));
  EXPECT_EQ(fixture::ReadFile(out), old);
  EXPECT_TRUE(Leftovers(mnt).empty());
  EXPECT_EQ(fixture::ReadFile(Path("in.nds")), image);
  umount2(mnt.c_str(), MNT_DETACH);
}

// Sizes are 64-bit: a sparse image over 4 GiB is trimmed by the same rule.
// Its used size lies just under 4 GiB, so the scan's stretch (past the used
// size) crosses the 4 GiB boundary and the byte it finds lies beyond it, while
// only a few MiB of zeros are read.
TEST_F(TrimFileTest, ImageOverFourGiB) {
  const std::uint64_t gib4 = std::uint64_t{1} << 32;
  const std::uint64_t size = gib4 + (3 << 20);
  const std::uint32_t used = 0xFFF00000;  // 1 MiB under 4 GiB
  const std::string in = Path("huge.nds");
  {
    int fd = open(in.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      GTEST_SKIP() << "no room for a sparse file here";
    }
    Bytes header = fixture::MakeImage(512, used);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), 512);
    const unsigned char data = 0x42;
    ASSERT_EQ(pwrite(fd, &data, 1, static_cast<off_t>(gib4 + (1 << 20))), 1);
    close(fd);
  }
  TrimOptions dry;
  dry.dryRun = true;
  TrimReport r = TrimRom(in, Path("huge_trim.nds"), dry);
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_EQ(r.fileSize, size);
  EXPECT_EQ(r.resultSize, gib4 + (1 << 20) + 512);

  // Cut in place: nothing is copied, the file just gets shorter.
  r = TrimRom(in, in, fixture::Replacing());
  ASSERT_EQ(r.outcome, FileOutcome::Done);
  EXPECT_TRUE(r.inPlace);
  EXPECT_EQ(fs::file_size(in), gib4 + (1 << 20) + 512);

  // A used ROM size of 0xFFFFFFFF keeps the whole file, with no wrap.
  {
    int fd = open(in.c_str(), O_RDWR);
    const unsigned char top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(pwrite(fd, top, 4, 0x80), 4);
    close(fd);
  }
  r = TrimRom(in, Path("huge_trim.nds"), dry);
  EXPECT_EQ(r.resultSize, gib4 + (1 << 20) + 512);
}

#endif  // _WIN32

}  // namespace
