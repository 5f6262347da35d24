// Hostile or odd input given to romtrim from outside, on real files: each
// case gets its clear error or the rule's result, never a hang, and no file
// that was there before is lost or changed unless the case says so.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using rel::Bytes;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// 64 KiB image: 16 KiB used, last data byte at 40000: kept 40512.
constexpr std::size_t kSize = 64 << 10;
constexpr std::size_t kKept = 40000 + 512;

Bytes Image() { return rel::MakeImage(kSize, 16 << 10, {20000, 40000}); }
Bytes Kept() { return rel::Prefix(Image(), kKept); }

std::string Err(const std::string& path, const std::string& reason) {
  return "romtrim: '" + path + "': " + reason + "\n";
}
std::string Err(const std::string& path, int error) { return rel::ErrorLine(path, error); }

struct BadCase {
  const char* name;
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> args;
  bool asNobody;
  int status;
  std::string err;
  // Files (relative to the folder) that may change or appear; every other
  // file there before must stay byte-identical, and no other may appear.
  std::vector<std::string> changes;
  std::function<void(const std::string& dir)> check;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

void Put(const std::string& path, const Bytes& bytes, mode_t mode = 0644, bool nobodyOwns = false) {
  rel::WriteFile(path, bytes);
  chmod(path.c_str(), mode);
  if (nobodyOwns) chown(path.c_str(), kNobody, kNogroup);
}

void Folder(const std::string& path, mode_t mode, bool nobodyOwns) {
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
  if (nobodyOwns) chown(path.c_str(), kNobody, kNogroup);
}

void ExpectFile(const std::string& path, const Bytes& bytes) {
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path << " is no plain file";
  EXPECT_TRUE(rel::ReadFile(path) == bytes) << path << " holds " << rel::ReadFile(path).size() << " bytes";
}

Bytes ImageWithUsed(std::uint32_t used, std::size_t size = kSize) {
  Bytes image = Image();
  image.resize(size, 0xFF);
  for (int i = 0; i < 4; ++i) image[0x80 + i] = static_cast<unsigned char>(used >> (8 * i));
  return image;
}

const std::string kLongName = std::string(252, 'n') + ".nds";  // 256 bytes: over NAME_MAX
const std::string kLongestName = std::string(251, 'n') + ".nds";  // 255 bytes: its _trim name is not
const std::string kLongestTrim = std::string(251, 'n') + "_trim.nds";
std::string DeepPath(const std::string& leaf) {
  std::string p;
  while (p.size() < 4200) p += "./";
  return p + leaf;
}
const std::string kNotAnImage = "not an image: shorter than the 352-byte DS header; kept whole";
const std::string kOddBytes = "\xff\xfe\x80 \xc3\xa9t\xc3\xa9 \xe2\x98\x83";

const BadCase kBadCases[] = {
    {"MissingInput", nullptr, {"-q", "-o", "out.nds", "missing.nds"}, false, 1,
     Err("missing.nds", ENOENT), {}, [](const std::string& d) { EXPECT_FALSE(rel::Exists(d + "/out.nds")); }},
    {"FolderInput", [](const std::string& d) { Folder(d + "/dir.nds", 0755, false); },
     {"-q", "dir.nds"}, false, 1, Err("dir.nds", "Is a directory; give -R to go through folders"), {}, nullptr},
    {"FifoInput", [](const std::string& d) { mkfifo((d + "/pipe.nds").c_str(), 0644); },
     {"-q", "pipe.nds"}, false, 1, Err("pipe.nds", "not a regular file"), {}, nullptr},
    {"FifoOutput", [](const std::string& d) { mkfifo((d + "/pipe.nds").c_str(), 0644); },
     {"-q", "-o", "pipe.nds", "in.nds"}, false, 1, Err("pipe.nds", "not a regular file"), {},
     [](const std::string& d) { EXPECT_EQ(fs::symlink_status(d + "/pipe.nds").type(), fs::file_type::fifo); }},
    {"FifoInPlace", [](const std::string& d) { mkfifo((d + "/pipe.nds").c_str(), 0644); },
     {"-q", "-i", "pipe.nds"}, false, 1, Err("pipe.nds", "not a regular file"), {}, nullptr},
    {"DeviceInput", nullptr, {"-q", "-o", "out.nds", "/dev/zero"}, false, 1,
     Err("/dev/zero", "not a regular file"), {},
     [](const std::string& d) { EXPECT_FALSE(rel::Exists(d + "/out.nds")); }},
    {"DeviceOutputIsNotReplaced", nullptr, {"-q", "-o", "/dev/full", "in.nds"}, false, 1,
     Err("/dev/full", "not a regular file"), {},
     [](const std::string&) { EXPECT_EQ(fs::symlink_status("/dev/full").type(), fs::file_type::character); }},
    {"SymbolicLinkLoopInput",
     [](const std::string& d) {
       symlink("loop2.nds", (d + "/loop.nds").c_str());
       symlink("loop.nds", (d + "/loop2.nds").c_str());
     },
     {"-q", "loop.nds"}, false, 1, Err("loop.nds", ELOOP), {},
     [](const std::string& d) { EXPECT_FALSE(rel::Exists(d + "/loop_trim.nds")); }},
    {"UnreadableInput", [](const std::string& d) { Put(d + "/secret.nds", Image(), 0000); },
     {"-q", "secret.nds"}, true, 1, Err("secret.nds", EACCES), {}, nullptr},
    {"UnwritableFolder",
     [](const std::string& d) {
       Folder(d + "/ro", 0755, false);
       Put(d + "/ro/game.nds", Image());
     },
     {"-q", "ro/game.nds"}, true, 1, Err("ro/game_trim.nds", EACCES), {},
     [](const std::string& d) { EXPECT_FALSE(rel::Exists(d + "/ro/game_trim.nds")); }},
    {"UnwritableFolderKeepsOldOutput",
     [](const std::string& d) {
       Folder(d + "/ro", 0755, false);
       Put(d + "/ro/out.nds", Bytes(100, 0x77), 0666);
     },
     {"-q", "-f", "-o", "ro/out.nds", "in.nds"}, true, 1, Err("ro/out.nds", EACCES), {}, nullptr},
    // The cut needs the file writable, not its folder.
    {"InPlaceInUnwritableFolder",
     [](const std::string& d) {
       Folder(d + "/ro", 0755, false);
       Put(d + "/ro/game.nds", Image(), 0644, true);
     },
     {"-q", "-i", "ro/game.nds"}, true, 0, "", {"ro/game.nds"},
     [](const std::string& d) { ExpectFile(d + "/ro/game.nds", Kept()); }},
    {"InPlaceOnReadOnlyFile",
     [](const std::string& d) {
       Folder(d + "/mine", 0755, true);
       Put(d + "/mine/game.nds", Image(), 0444, true);
     },
     {"-q", "-i", "mine/game.nds"}, true, 1, Err("mine/game.nds", "write-protected; use --force to write it"), {},
     nullptr},
    // Another's write-protected file: no --force would help, so none is
    // offered, and none lifts its protection.
    {"InPlaceOnAnothersReadOnlyFile", [](const std::string& d) { Put(d + "/theirs.nds", Image(), 0444); },
     {"-q", "-i", "theirs.nds"}, true, 1, Err("theirs.nds", EACCES), {}, nullptr},
    {"InPlaceOnAnothersReadOnlyFileForced", [](const std::string& d) { Put(d + "/theirs.nds", Image(), 0444); },
     {"-q", "-f", "-i", "theirs.nds"}, true, 1, Err("theirs.nds", EACCES), {},
     [](const std::string& d) {
       struct stat st;
       ASSERT_EQ(stat((d + "/theirs.nds").c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 07777, 0444u);
     }},
    {"OutputNamesAFolder", [](const std::string& d) { Folder(d + "/sub", 0755, false); },
     {"-q", "-o", "sub", "in.nds"}, false, 1, Err("sub", "not a regular file"), {},
     [](const std::string& d) { EXPECT_TRUE(fs::is_directory(d + "/sub")); }},
    {"OutputNamesAFolderWithASlash", [](const std::string& d) { Folder(d + "/sub", 0755, false); },
     {"-q", "-o", "sub/", "in.nds"}, false, 1, Err("sub/", "not a regular file"), {},
     [](const std::string& d) { EXPECT_TRUE(fs::is_empty(d + "/sub")); }},
    {"EmptyAndBlankInPlace", nullptr, {"-q", "-i", "", " \t"}, false, 1,
     Err("", "empty path") + Err(" '$'\\t''", "empty path"), {}, nullptr},
    {"NameWithSpaces", [](const std::string& d) { Put(d + "/my  game (1).nds", Image()); },
     {"-q", "my  game (1).nds"}, false, 0, "", {"my  game (1)_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/my  game (1)_trim.nds", Kept()); }},
    {"NameWithNonAsciiBytes", [](const std::string& d) { Put(d + "/" + kOddBytes + ".NDS", Image()); },
     {"-q", kOddBytes + ".NDS"}, false, 0, "", {kOddBytes + "_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/" + kOddBytes + "_trim.nds", Kept()); }},
    {"NameWithLeadingDash", [](const std::string& d) { Put(d + "/-i.nds", Image()); },
     {"-q", "--", "-i.nds"}, false, 0, "", {"-i_trim.nds"},
     [](const std::string& d) {
       ExpectFile(d + "/-i_trim.nds", Kept());
       ExpectFile(d + "/-i.nds", Image());
     }},
    {"NameOverNameMax", nullptr, {"-q", kLongName}, false, 1, Err(kLongName, ENAMETOOLONG), {}, nullptr},
    // The input's name fits; the proposed one does not, so only the final
    // move can fail.
    {"ProposedNameOverNameMax", [](const std::string& d) { Put(d + "/" + kLongestName, Image()); },
     {"-q", kLongestName}, false, 1, Err(kLongestTrim, ENAMETOOLONG), {}, nullptr},
    {"InputPathOverPathMax", nullptr, {"-q", DeepPath("in.nds")}, false, 1,
     Err(DeepPath("in.nds"), ENAMETOOLONG), {}, nullptr},
    {"OutputPathOverPathMax", nullptr, {"-q", "-o", DeepPath("out.nds"), "in.nds"}, false, 1,
     Err(DeepPath("out.nds"), ENAMETOOLONG), {},
     [](const std::string& d) { EXPECT_FALSE(rel::Exists(d + "/out.nds")); }},
    {"UsedSizeZero", [](const std::string& d) { Put(d + "/z.nds", ImageWithUsed(0)); },
     {"-q", "z.nds"}, false, 0, "", {"z_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/z_trim.nds", rel::Prefix(ImageWithUsed(0), kKept)); }},
    {"UsedSizeZeroAllFiller",
     [](const std::string& d) {
       Bytes image(kSize, 0x00);
       Put(d + "/f.nds", image);
     },
     {"-q", "f.nds"}, false, 0, "", {"f_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/f_trim.nds", Bytes(512, 0x00)); }},
    {"UsedSizeAllOnes", [](const std::string& d) { Put(d + "/m.nds", ImageWithUsed(0xFFFFFFFF)); },
     {"-q", "m.nds"}, false, 0, "", {"m_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/m_trim.nds", ImageWithUsed(0xFFFFFFFF)); }},
    {"UsedSizeLargerThanFile", [](const std::string& d) { Put(d + "/l.nds", ImageWithUsed(kSize + 1)); },
     {"-q", "l.nds"}, false, 0, "", {"l_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/l_trim.nds", ImageWithUsed(kSize + 1)); }},
    {"ShorterThanTheSizeField", [](const std::string& d) { Put(d + "/t.nds", Bytes(100, 0xFF)); },
     {"-q", "t.nds"}, false, 0, "", {"t_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/t_trim.nds", Bytes(100, 0xFF)); }},
    // Another name (hard link) of the input is an existing output, not the
    // input: kept without --force, and replaced through a temporary file
    // with it, the input keeping its bytes.
    {"HardLinkOfTheInputAsOutput",
     [](const std::string& d) { ASSERT_EQ(link((d + "/in.nds").c_str(), (d + "/backup.nds").c_str()), 0); },
     {"-q", "-o", "backup.nds", "in.nds"}, false, 1, Err("backup.nds", "exists; use --force to replace it"), {},
     nullptr},
    {"HardLinkOfTheInputForced",
     [](const std::string& d) {
       Folder(d + "/backup", 0755, false);
       ASSERT_EQ(link((d + "/in.nds").c_str(), (d + "/backup/in.nds").c_str()), 0);
     },
     {"-q", "-f", "-o", "backup/in.nds", "in.nds"}, false, 0, "", {"backup/in.nds"},
     [](const std::string& d) {
       ExpectFile(d + "/in.nds", Image());
       ExpectFile(d + "/backup/in.nds", Kept());
       EXPECT_TRUE(rel::TempLeftovers(d + "/backup").empty());
     }},
    // A folder the walk cannot read is reported by its own name; every
    // other entry is done.
    {"UnreadableFolderInTheWalk",
     [](const std::string& d) {
       Folder(d + "/col", 0755, true);
       Put(d + "/col/a.nds", Image(), 0644, true);
       Folder(d + "/col/locked", 0755, true);
       Put(d + "/col/locked/b.nds", Image(), 0644, true);
       chmod((d + "/col/locked").c_str(), 0000);
       Put(d + "/col/z.nds", Image(), 0644, true);
     },
     {"-q", "-R", "col"}, true, 1, Err("col/locked", EACCES), {"col/a_trim.nds", "col/z_trim.nds"},
     [](const std::string& d) {
       ExpectFile(d + "/col/a_trim.nds", Kept());
       ExpectFile(d + "/col/z_trim.nds", Kept());
     }},
    {"EmptyFile", [](const std::string& d) { Put(d + "/e.nds", {}); },
     {"-q", "e.nds"}, false, 0, "", {"e_trim.nds"},
     [](const std::string& d) { ExpectFile(d + "/e_trim.nds", {}); }},
    // Below the 352-byte DS header a file is no image: copied as the rule
    // says, with a warning.
    {"TinyFileWarns", [](const std::string& d) { Put(d + "/t.nds", Bytes(130, 0x11)); },
     {"-o", "t2.nds", "t.nds"}, false, 0, Err("t.nds", "warning: " + kNotAnImage), {"t2.nds"},
     [](const std::string& d) { ExpectFile(d + "/t2.nds", Bytes(130, 0x11)); }},
    {"EmptyFileWarns", [](const std::string& d) { Put(d + "/e.nds", {}); },
     {"-n", "e.nds"}, false, 0, Err("e.nds", "warning: " + kNotAnImage), {}, nullptr},
};

// Every entry under `dir` (links not followed): a plain file's hash and
// mode, any other entry's kind.
void Walk(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& entries) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = "mode " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " hash " + std::to_string(rel::HashFile(path));
    entries[prefix + name] = what;
    if (S_ISDIR(st.st_mode)) Walk(path, prefix + name + "/", entries);
  }
  closedir(d);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  Walk(dir, "", entries);
  return entries;
}

class BadInputTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, ClearResultAndNothingLost) {
  const BadCase& c = GetParam();
  if (c.asNobody && geteuid() != 0) GTEST_SKIP() << "needs root to run romtrim as another user";
  rel::Scratch s;
  Put(s / "in.nds", Image());
  if (c.setup) c.setup(s.dir());
  const std::map<std::string, std::string> before = Snapshot(s.dir());

  rel::RunSpec spec;
  spec.args = c.args;
  spec.cwd = s.dir();
  spec.asNobody = c.asNobody;
  spec.guardSeconds = 20;
  const rel::RunResult r = rel::Run(spec);
  EXPECT_FALSE(r.hung) << "romtrim hung";
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  if (c.check) c.check(s.dir());

  std::map<std::string, std::string> after = Snapshot(s.dir());
  for (const std::string& name : c.changes) after.erase(name);
  std::map<std::string, std::string> expected = before;
  for (const std::string& name : c.changes) expected.erase(name);
  EXPECT_EQ(after, expected) << "files changed, lost or left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// One folder reached by two spellings through a bind mount: the two INPUTs
// have one output (by the folder's identity and the name), so neither is
// written.
TEST(BindMountTest, OneOutputThroughTwoMountsIsWrittenByNeither) {
  rel::Scratch s;
  Folder(s / "d", 0755, false);
  Folder(s / "m", 0755, false);
  Put(s / "d/g.nds", Image());
  if (mount((s / "d").c_str(), (s / "m").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount not permitted here: " << std::strerror(errno);
  rel::RunSpec spec;
  spec.args = {"-q", "-f", "d/g.nds", "m/g.nds"};
  spec.cwd = s.dir();
  const rel::RunResult r = rel::Run(spec);
  umount2((s / "m").c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Err("d/g.nds", "'d/g_trim.nds' is also the output of 'm/g.nds'; nothing written") +
                       Err("m/g.nds", "'m/g_trim.nds' is also the output of 'd/g.nds'; nothing written"));
  EXPECT_FALSE(rel::Exists(s / "d/g_trim.nds"));
  ExpectFile(s / "d/g.nds", Image());
}

// A symbolic link as the output names where the copy goes; the link itself
// is never replaced, also when it cannot be followed.
struct LinkCase {
  const char* name;
  const char* target;  // what out.nds points to
  bool followed;       // the copy lands at the target
  int error;           // otherwise the error reported
};

const LinkCase kLinkCases[] = {
    {"ToMissingFileInExistingFolder", "sub/target.nds", true, 0},
    {"ToMissingFolder", "nowhere/target.nds", false, ENOENT},
    {"Loop", "out.nds", false, ELOOP},
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class OutputLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(OutputLinkTest, LinkStaysALink) {
  const LinkCase& c = GetParam();
  rel::Scratch s;
  Put(s / "in.nds", Image());
  Folder(s / "sub", 0755, false);
  ASSERT_EQ(symlink(c.target, (s / "out.nds").c_str()), 0);
  rel::RunSpec spec;
  spec.args = {"-q", "-f", "-o", "out.nds", "in.nds"};
  spec.cwd = s.dir();
  const rel::RunResult r = rel::Run(spec);
  ASSERT_TRUE(fs::is_symlink(s / "out.nds")) << "the link was replaced (exit " << r.status << ")";
  EXPECT_EQ(fs::read_symlink(s / "out.nds").string(), c.target);
  if (c.followed) {
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectFile(s / c.target, Kept());
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Err("out.nds", c.error));
  }
  ExpectFile(s / "in.nds", Image());
  EXPECT_TRUE(rel::TempLeftovers(s.dir()).empty());
  EXPECT_TRUE(rel::TempLeftovers(s / "sub").empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputLinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// An existing output replaced by the trimmed copy keeps what its owner set
// on it: its permission bits, and write protection.
TEST(ExistingOutputTest, KeepsItsPermissionBits) {
  rel::Scratch s;
  Put(s / "in.nds", Image());
  Put(s / "out.nds", Bytes(100, 0x77), 0600);
  rel::RunSpec spec;
  spec.args = {"-q", "-f", "-o", "out.nds", "in.nds"};
  spec.cwd = s.dir();
  const rel::RunResult r = rel::Run(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectFile(s / "out.nds", Kept());
  struct stat st;
  ASSERT_EQ(stat((s / "out.nds").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private output became readable by others";
}

// Only root may give a file away: another user's --force over a root-owned
// output in their own folder replaces it with a file of their own, with the
// old one's mode.
TEST(ExistingOutputTest, ReplacedByAnotherUserBecomesTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run romtrim as another user";
  rel::Scratch s;
  Folder(s / "mine", 0755, true);
  Put(s / "mine/in.nds", Image(), 0644, true);
  Put(s / "mine/out.nds", Bytes(100, 0x77), 0640);
  rel::RunSpec spec;
  spec.args = {"-q", "-f", "-o", "mine/out.nds", "mine/in.nds"};
  spec.cwd = s.dir();
  spec.asNobody = true;
  const rel::RunResult r = rel::Run(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectFile(s / "mine/out.nds", Kept());
  struct stat st;
  ASSERT_EQ(stat((s / "mine/out.nds").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ExistingOutputTest, WriteProtectedOutputIsKeptWithoutForce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run romtrim as another user";
  rel::Scratch s;
  Folder(s / "mine", 0755, true);
  Put(s / "mine/in.nds", Image(), 0644, true);
  Put(s / "mine/out.nds", Bytes(100, 0x77), 0444, true);
  rel::RunSpec spec;
  spec.args = {"-q", "-o", "out.nds", "in.nds"};
  spec.cwd = s / "mine";
  spec.asNobody = true;
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Err("out.nds", "exists; use --force to replace it"));
  ExpectFile(s / "mine/out.nds", Bytes(100, 0x77));
  EXPECT_TRUE(rel::TempLeftovers(s / "mine").empty());
}

// Write protection holds for every user, root included: a file without a
// write bit is neither replaced nor cut unless --force is given. Forced, its
// owner may cut it too, and it is write-protected again afterwards, whether
// the cut was made or failed.
struct ProtectCase {
  const char* name;
  bool asNobody;  // else as root
  std::vector<std::string> args;
  int status;
  std::string err;
  bool changed;  // the protected file was written
  bool trimmed = false;  // the protected file is a trimmed image (for a restore)
  rel::Env shim = {};    // fault shim rules, if any
};

void PrintTo(const ProtectCase& c, std::ostream* os) { *os << c.name; }

const std::string kProtected = "write-protected; use --force to write it";

const ProtectCase kProtectCases[] = {
    {"InPlaceRefusedForRoot", false, {"-q", "-i", "p.nds"}, 1, Err("p.nds", kProtected), false},
    {"InPlaceRefusedForItsOwner", true, {"-q", "-i", "p.nds"}, 1, Err("p.nds", kProtected), false},
    {"InPlaceForcedByRoot", false, {"-q", "-f", "-i", "p.nds"}, 0, "", true},
    {"InPlaceForcedByItsOwner", true, {"-q", "-f", "-i", "p.nds"}, 0, "", true},
    {"InPlaceForcedByItsOwnerCutFails", true, {"-q", "-f", "-i", "p.nds"}, 1, Err("p.nds", EIO), false, false,
     {{"FAULT_OP", "ftruncate"}, {"FAULT_ERRNO", "EIO"}}},
    {"InPlaceForcedByItsOwnerSyncFails", true, {"-q", "-f", "-i", "p.nds"}, 1, Err("p.nds", EIO), true, false,
     {{"FAULT_OP", "fdatasync"}, {"FAULT_ERRNO", "EIO"}}},
    {"OutputKeptForRoot", false, {"-q", "-o", "p.nds", "in.nds"}, 1,
     Err("p.nds", "exists; use --force to replace it"), false},
    {"OutputForcedByRoot", false, {"-q", "-f", "-o", "p.nds", "in.nds"}, 0, "", true},
    {"RestoreInPlaceRefusedForRoot", false, {"-q", "-r", "-i", "p.nds"}, 1, Err("p.nds", kProtected), false, true},
    {"RestoreInPlaceForcedByRoot", false, {"-q", "-r", "-f", "-i", "p.nds"}, 0, "", true, true},
    {"RestoreInPlaceForcedByItsOwner", true, {"-q", "-r", "-f", "-i", "p.nds"}, 0, "", true, true},
};

class ProtectTest : public testing::TestWithParam<ProtectCase> {};

TEST_P(ProtectTest, WriteProtectedFileNeedsForce) {
  const ProtectCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  rel::Scratch s;
  Folder(s / "d", 0755, c.asNobody);
  Put(s / "d/in.nds", Image(), 0644, c.asNobody);
  const Bytes before = c.trimmed ? Kept() : Image();
  Put(s / "d/p.nds", before, 0444, c.asNobody);
  rel::RunSpec spec;
  spec.args = c.args;
  spec.cwd = s / "d";
  spec.asNobody = c.asNobody;
  if (!c.shim.empty()) spec.env = rel::ShimEnv(s / "fault.log", c.shim);
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(rel::ReadFile(s / "d/p.nds") != before, c.changed);
  struct stat st;
  ASSERT_EQ(stat((s / "d/p.nds").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "the file lost its protection";
  EXPECT_TRUE(rel::TempLeftovers(s / "d").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectTest, testing::ValuesIn(kProtectCases),
                         [](const testing::TestParamInfo<ProtectCase>& p) { return std::string(p.param.name); });

// A file on a read-only mount is not write-protected by its owner: no
// --force gets past the mount, and the reason names it, in text and JSON.
struct ReadOnlyMountCase {
  const char* name;
  mode_t mode;
  std::vector<std::string> args;
  std::string out;  // in standard output (the JSON form), if given
  bool trimmed = false;  // the file is a trimmed image (for a restore)
};

void PrintTo(const ReadOnlyMountCase& c, std::ostream* os) { *os << c.name; }

const ReadOnlyMountCase kReadOnlyMountCases[] = {
    {"InPlace", 0644, {"-q", "-i", "p.nds"}, ""},
    {"InPlaceForced", 0644, {"-q", "-f", "-i", "p.nds"}, ""},
    {"InPlaceOfAWriteProtectedFileForced", 0444, {"-q", "-f", "-i", "p.nds"}, ""},
    {"RestoreInPlaceForced", 0644, {"-q", "-r", "-f", "-i", "p.nds"}, "", true},
    {"InPlaceJson", 0644, {"--json", "-i", "p.nds"},
     R"("error":{"errno":"EROFS","path":"p.nds","text":"Read-only file system"})"},
};

class ReadOnlyMountTest : public testing::TestWithParam<ReadOnlyMountCase> {};

TEST_P(ReadOnlyMountTest, SaysReadOnlyFileSystem) {
  const ReadOnlyMountCase& c = GetParam();
  rel::Scratch s;
  const std::string mnt = s / "ro";
  Folder(mnt, 0755, false);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  const Bytes before = c.trimmed ? Kept() : Image();
  Put(mnt + "/p.nds", before, c.mode);
  ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m,mode=0755"), 0)
      << std::strerror(errno);
  rel::RunSpec spec;
  spec.args = c.args;
  spec.cwd = mnt;
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Err("p.nds", "Read-only file system"));
  if (!c.out.empty()) {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  ExpectFile(mnt + "/p.nds", before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyMountTest, testing::ValuesIn(kReadOnlyMountCases),
                         [](const testing::TestParamInfo<ReadOnlyMountCase>& p) { return std::string(p.param.name); });

// A new output gets the input's permission bits, as cp gives them: none
// for an input that has none (which only root can read).
TEST(NewOutputTest, TakesTheInputsPermissionBits) {
  rel::Scratch s;
  Put(s / "in.nds", Image(), 0600);
  Put(s / "shared.nds", Image(), 0664);
  std::vector<std::pair<const char*, mode_t>> expected = {{"in_trim.nds", 0600}, {"shared_trim.nds", 0664}};
  rel::RunSpec spec;
  spec.args = {"-q", "in.nds", "shared.nds"};
  if (geteuid() == 0) {
    Put(s / "locked.nds", Image(), 0000);
    spec.args.push_back("locked.nds");
    expected.emplace_back("locked_trim.nds", 0000);
  }
  spec.cwd = s.dir();
  const rel::RunResult r = rel::Run(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  const mode_t mask = umask(0);
  umask(mask);
  for (const auto& [name, mode] : expected) {
    struct stat st;
    ASSERT_EQ(stat((s / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode & ~mask) << name;
  }
}

// In a shared sticky folder, a link that another user planted at the output
// name is not followed where the kernel would not follow it for this user
// (fs.protected_symlinks): the victim's private file stays as it was.
TEST(PlantedLinkTest, NotFollowedAcrossUsersInAStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  std::string setting = "1";
  {
    std::ifstream in("/proc/sys/fs/protected_symlinks");
    in >> setting;
  }
  if (setting != "1") {
    std::ofstream out("/proc/sys/fs/protected_symlinks");
    out << "1";
  }
  constexpr int kVictim = 61000, kAttacker = 61001;
  rel::Scratch s;
  Folder(s / "shared", 01777, false);
  Folder(s / "private", 0700, false);
  chown((s / "private").c_str(), kVictim, kVictim);
  Put(s / "private/secret.nds", Bytes(300, 0x5E), 0600);
  chown((s / "private/secret.nds").c_str(), kVictim, kVictim);
  Put(s / "shared/Game.nds", Image(), 0644);
  chown((s / "shared/Game.nds").c_str(), kVictim, kVictim);
  // The attacker's links: to the existing private file, and to a name there
  // that does not exist yet.
  for (const auto& [link, target] : {std::pair<std::string, std::string>{"Game_trim.nds", "secret.nds"},
                                     std::pair<std::string, std::string>{"Other_trim.nds", "new.nds"}}) {
    const std::string path = s / ("shared/" + link);
    ASSERT_EQ(symlink((s / ("private/" + target)).c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), kAttacker, kAttacker), 0);
  }
  Put(s / "shared/Other.nds", Image(), 0644);
  chown((s / "shared/Other.nds").c_str(), kVictim, kVictim);

  rel::RunSpec spec;
  spec.args = {"-q", "-f", "Game.nds", "Other.nds"};
  spec.cwd = s / "shared";
  spec.asUser = kVictim;
  const rel::RunResult r = rel::Run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Err("Game_trim.nds", EACCES) + Err("Other_trim.nds", EACCES));
  ExpectFile(s / "private/secret.nds", Bytes(300, 0x5E));
  EXPECT_FALSE(rel::Exists(s / "private/new.nds"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s / "shared/Game_trim.nds")));
  EXPECT_TRUE(rel::TempLeftovers(s / "shared").empty());
  if (setting != "1") std::ofstream("/proc/sys/fs/protected_symlinks") << setting;
}

}  // namespace
