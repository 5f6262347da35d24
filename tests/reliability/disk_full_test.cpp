// The output's file system runs full at every stage of the write: a small
// tmpfs of the test's own, filled so that exactly N bytes stay free. Each
// time the failure must be reported, the old output stay as it was, the
// input unchanged, and no temporary file (nor its space) be left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "harness.h"
#include "vamu/rom_trim.h"

using namespace vamu;

namespace {

// The trim as romtrim --force runs it: an existing output is replaced.
TrimOptions Replacing() {
  TrimOptions options;
  options.replaceExisting = true;
  options.force = true;
  return options;
}

using rel::Bytes;

constexpr std::uint64_t kPage = 4096;
constexpr std::size_t kImageSize = 4 << 20;
constexpr std::uint32_t kUsed = 1 << 20;
constexpr std::size_t kLastData = (5 << 19) + 123;
constexpr std::uint64_t kKept = kLastData + 512;
constexpr std::uint64_t kKeptPages = (kKept + kPage - 1) / kPage;

class DiskFullTest : public testing::Test {
 protected:
  void SetUp() override {
    mnt_ = s_ / "small";
    mkdir(mnt_.c_str(), 0755);
    if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    }
    image_ = rel::MakeImage(kImageSize, kUsed, {kLastData});
    old_ = Bytes(8 << 10, 0x33);
  }

  std::uint64_t Free() const {
    struct statvfs st;
    if (statvfs(mnt_.c_str(), &st) != 0) return 0;
    return std::uint64_t{st.f_bavail} * st.f_frsize;
  }

  // Grows or shrinks the filler file until exactly `bytes` stay free.
  void LeaveFree(std::uint64_t bytes) {
    const std::string filler = mnt_ + "/filler";
    int fd = open(filler.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct stat st;
    for (int round = 0; round < 8 && Free() != bytes; ++round) {
      ASSERT_EQ(fstat(fd, &st), 0);
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t free = Free();
      if (free > bytes) {
        ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(size + (free - bytes))), 0);
      } else {
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size - std::min(size, bytes - free))), 0);
      }
    }
    close(fd);
    ASSERT_EQ(Free(), bytes) << "could not leave exactly " << bytes << " bytes free";
  }

  // Runs the trim into the full file system twice, through the core and
  // through romtrim, and checks that nothing was lost each time.
  void ExpectCleanFailure(const std::string& input, std::uint64_t freeBytes) {
    const std::string out = mnt_ + "/out.nds";
    const TrimReport report = TrimRom(input, out, Replacing());
    EXPECT_TRUE(report.outcome == FileOutcome::OutputWriteFailed ||
                report.outcome == FileOutcome::OutputOpenFailed)
        << "outcome " << static_cast<int>(report.outcome);
    EXPECT_EQ(report.error, std::errc(ENOSPC));
    ExpectNothingLost(input, freeBytes);

    rel::RunSpec spec;
    spec.args = {"-q", "-f", "-o", out, input};
    const rel::RunResult r = rel::Run(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, rel::ErrorLine(out, ENOSPC));
    ExpectNothingLost(input, freeBytes);
  }

  void ExpectNothingLost(const std::string& input, std::uint64_t freeBytes) {
    EXPECT_TRUE(rel::ReadFile(mnt_ + "/out.nds") == old_) << "old output damaged";
    EXPECT_EQ(rel::HashFile(input), rel::Hash(image_)) << "input changed";
    EXPECT_EQ(rel::TempLeftovers(mnt_), std::vector<std::string>{});
    // A temporary file removed while still open would keep its space.
    EXPECT_EQ(Free(), freeBytes) << "space not given back";
  }

  // Free amounts to try: none, one page, and on through the copy up to one
  // page short of the kept length.
  static std::vector<std::uint64_t> FreeSteps() {
    std::vector<std::uint64_t> steps = {0, kPage, 2 * kPage, 64 << 10, 128 << 10, 512 << 10,
                                        1 << 20, (1 << 20) + kPage, 2 << 20};
    steps.push_back((kKeptPages - 1) * kPage);
    return steps;
  }

  void RunLayout(const std::string& input) {
    rel::WriteFile(input, image_);
    rel::WriteFile(mnt_ + "/out.nds", old_);
    int steps = 0;
    for (std::uint64_t free : FreeSteps()) {
      SCOPED_TRACE(std::to_string(free) + " bytes free for " + std::to_string(kKept) + " to write");
      LeaveFree(free);
      if (HasFatalFailure()) return;
      ExpectCleanFailure(input, free);
      ++steps;
      if (HasFailure()) return;
    }
    // With room for the kept length exactly, the trim goes through: the
    // steps above failed for want of space and nothing else.
    LeaveFree(kKeptPages * kPage);
    ASSERT_EQ(TrimRom(input, mnt_ + "/out.nds", Replacing()).outcome, FileOutcome::Done);
    EXPECT_TRUE(rel::ReadFile(mnt_ + "/out.nds") == rel::Prefix(image_, kKept));
    EXPECT_EQ(rel::TempLeftovers(mnt_), std::vector<std::string>{});
    std::cout << "[ figures  ] disk full at " << steps << " points, " << 2 * steps
              << " failed trims, all clean\n";
  }

  rel::Scratch s_;
  std::string mnt_;
  Bytes image_, old_;
};

// The input on another file system: the copy goes by reads and writes.
TEST_F(DiskFullTest, InputElsewhereFailsCleanlyAtEveryPoint) { RunLayout(s_ / "in.nds"); }

// The input on the same file system: the kernel may copy by itself.
TEST_F(DiskFullTest, InputAlongsideFailsCleanlyAtEveryPoint) { RunLayout(mnt_ + "/in.nds"); }

// No inode left: the temporary file cannot even be made.
TEST_F(DiskFullTest, NoInodeLeftFailsAtTheOpen) {
  umount2(mnt_.c_str(), MNT_DETACH);
  ASSERT_EQ(mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=16m,nr_inodes=8,mode=0755"), 0)
      << std::strerror(errno);
  rel::WriteFile(s_ / "in.nds", image_);
  rel::WriteFile(mnt_ + "/out.nds", old_);
  for (int k = 0; k < 64; ++k) {
    const std::string name = mnt_ + "/f" + std::to_string(k);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
  }
  const std::string out = mnt_ + "/out.nds";
  const TrimReport report = TrimRom(s_ / "in.nds", out, Replacing());
  EXPECT_EQ(report.outcome, FileOutcome::OutputOpenFailed);
  EXPECT_EQ(report.error, std::errc(ENOSPC));
  rel::RunSpec spec;
  spec.args = {"-f", "-o", out, s_ / "in.nds"};
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, rel::ErrorLine(out, ENOSPC));
  EXPECT_TRUE(rel::ReadFile(out) == old_);
  EXPECT_EQ(rel::HashFile(s_ / "in.nds"), rel::Hash(image_));
  EXPECT_EQ(rel::TempLeftovers(mnt_), std::vector<std::string>{});
}

// A restore checks for room before it writes anything: a capacity byte that
// asks for more than the disk holds fails at once, with not one byte written
// (the shim counts the writes).
TEST_F(DiskFullTest, RestoreWithoutRoomWritesNothing) {
  Bytes trimmed = rel::Prefix(image_, kKept);
  trimmed[0x14] = 0x08;  // 32 MiB, twice the disk
  rel::WriteFile(s_ / "big_trim.nds", trimmed);
  const std::string out = mnt_ + "/big.nds";
  rel::RunSpec spec;
  spec.args = {"-r", "-o", out, s_ / "big_trim.nds"};
  spec.env = rel::ShimEnv(s_ / "fault.log");
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, rel::ErrorLine(out, ENOSPC));
  EXPECT_FALSE(rel::Exists(out));
  EXPECT_EQ(rel::TempLeftovers(mnt_), std::vector<std::string>{});
  const rel::ShimLog log = rel::ReadShimLog(s_ / "fault.log");
  EXPECT_EQ(log.calls.count("write") ? log.calls.at("write") : 0, 0) << "bytes written before the check";
  EXPECT_EQ(log.calls.count("copy_file_range") ? log.calls.at("copy_file_range") : 0, 0);
}

}  // namespace
