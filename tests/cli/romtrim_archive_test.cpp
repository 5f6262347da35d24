// romtrim on .zip and .7z INPUTs, made by the system's 7z, zip and bsdtar
// (tests/archive/make_samples.py): every mode writes and tells what the same
// mode does with the unpacked image, and a hostile archive fails its member
// alone, with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path Samples() {
  const char* dir = std::getenv("VAMU_ARCHIVE_SAMPLES");
  return dir ? fs::path(dir) : fs::path();
}

class ArchiveInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Samples().empty() || !fs::exists(Samples() / "src")) GTEST_SKIP() << "no archive samples";
    static int serial = 0;
    root_ = fs::temp_directory_path() / ("romtrim-archive-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++serial));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "capture");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  fs::path work() const { return root_ / "work"; }
  void Copy(const std::string& sample, const std::string& as = "") {
    fs::copy_file(Samples() / sample, work() / (as.empty() ? sample : as), fs::copy_options::overwrite_existing);
  }
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(RomtrimPath(), args, work(), root_ / "capture");
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work())) names.insert(e.path().filename().string());
    return names;
  }
  fs::path root_;
};

// A test's name after its row's archive.
template <typename Row>
std::string NameOf(const testing::TestParamInfo<Row>& p) {
  std::string n = p.param.archive;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// Each archiver and method, with the image members it holds.
struct Made {
  const char* archive;
  std::vector<const char*> members;
};
#ifdef _WIN32
// romtrim.exe under Wine: each start costs a second or more, so a few rows.
const Made kMade[] = {
    {"lzma2.7z", {"Game.nds", "Other.nds"}},
    {"deflate.zip", {"Game.nds", "Empty.nds"}},
    {"bsdtar-bzip2.7z", {"Game.nds"}},
};
#else
const Made kMade[] = {
    {"lzma.7z", {"Game.nds", "Other.nds"}},
    {"lzma2.7z", {"Game.nds", "Other.nds"}},
    {"solid.7z", {"Other.nds", "Game.nds", "Empty.nds"}},
    {"bzip2.7z", {"Game.nds"}},
    {"copy.7z", {"Game.nds"}},
    {"lzma.zip", {"Game.nds"}},
    {"stored.zip", {"Game.nds", "Other.nds"}},
    {"deflate.zip", {"Game.nds", "Empty.nds"}},
    {"bzip2.zip", {"Game.nds"}},
    {"xz.zip", {"Game.nds"}},
    {"bsdtar-store.zip", {"Game.nds"}},
    {"bsdtar-deflate.zip", {"Game.nds", "Other.nds"}},
    {"bsdtar-lzma2.7z", {"Game.nds", "Other.nds"}},
    {"bsdtar-bzip2.7z", {"Game.nds"}},
    {"streamed.zip", {"Game.nds"}},
    {"zip-named.bin", {"Game.nds", "Other.nds"}},
};
#endif

class MadeTest : public ArchiveInputTest, public ::testing::WithParamInterface<Made> {};

std::string TrimmedName(const std::string& member) { return member.substr(0, member.size() - 4) + "_trim.nds"; }

// What romtrim says of the unpacked image, with the file's name put back to
// the member's label.
std::string AsMember(std::string text, const std::string& file, const std::string& label) {
  for (std::size_t at; (at = text.find(file)) != std::string::npos;) text.replace(at, file.size(), label);
  return text;
}

TEST_P(MadeTest, EveryModeAsOnTheUnpackedImage) {
  const Made& m = GetParam();
  Copy(m.archive);
  fs::create_directories(work() / "plain");
  for (const char* member : m.members) fs::copy_file(Samples() / "src" / member, work() / "plain" / member);

  const ProgramResult trim = Run({m.archive});
  ASSERT_EQ(trim.status, 0) << trim.err;
  std::string expectedOut;
  for (const char* member : m.members) {
    const std::string plain = "plain/" + std::string(member);
    const ProgramResult ref = Run({"-q", plain});
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(ReadAll(work() / TrimmedName(member)), ReadAll(work() / "plain" / TrimmedName(member))) << member;
    const std::string label = "'" + std::string(m.archive) + "' (" + member + ")";
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
             {"-I"}, {"--verify"}, {"-n", "-o", "x.nds"}}) {
      std::vector<std::string> a = mode, b = mode;
      a.push_back(plain);
      b.push_back(m.archive);
      if (mode[0] == "-n" || m.members.size() == 1) {
        const ProgramResult onFile = Run(a);
        const ProgramResult onMember = Run(b);
        if (m.members.size() == 1 || mode[0] != "-n") {
          EXPECT_EQ(onMember.status, onFile.status) << mode[0];
          EXPECT_EQ(onMember.out, AsMember(onFile.out, "'" + plain + "'", label)) << mode[0];
        }
      }
    }
    expectedOut += label + " -> '" + TrimmedName(member) + "'";
  }
  // The second run finds every output up to date, reading each member once.
  const ProgramResult again = Run({"--json", m.archive});
  EXPECT_EQ(again.status, 0) << again.err;
  std::size_t upToDate = 0;
  std::string line;
  std::istringstream lines(again.out);
  while (std::getline(lines, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j.contains("member")) {
      EXPECT_EQ(j["input"], m.archive);
      EXPECT_EQ(j["outcome"], "up-to-date") << line;
      EXPECT_EQ(j["output"], TrimmedName(j["member"].get<std::string>()));
      ++upToDate;
    }
  }
  EXPECT_EQ(upToDate, m.members.size());
  // A restore of the trimmed copies, zipped, gives the images back.
#ifndef _WIN32  // the system's zip
  if (m.members.size() == 1 && std::string(m.members[0]) == "Game.nds") {
    fs::rename(work() / "Game_trim.nds", work() / "plain" / "Game_trim.nds");
    ASSERT_EQ(std::system(("cd '" + (work() / "plain").string() + "' && zip -q ../t.zip Game_trim.nds").c_str()),
              0);
    const ProgramResult restored = Run({"--restore", "-o", "back.nds", "t.zip"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    const ProgramResult ref = Run({"--restore", "-o", "ref.nds", "plain/Game_trim.nds"});
    EXPECT_EQ(ReadAll(work() / "back.nds"), ReadAll(work() / "ref.nds"));
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Archivers, MadeTest, ::testing::ValuesIn(kMade),
                         NameOf<Made>);

// A solid 7z of full dumps (sizes that are multiples of 128 KiB), in 7-Zip's
// default form: a dry run and a copy to --output-dir get every member, the
// copies as the same trim of the unpacked images makes them.
TEST_F(ArchiveInputTest, EveryDumpOfASolid7z) {
  const std::vector<std::string> dumps = {"Dump1.nds", "Dump2.nds", "Dump3.nds"};
  Copy("solid-dumps3.7z");
  fs::create_directories(work() / "plain");
  std::vector<std::string> refArgs = {"--output-dir", "ref"};
  for (const std::string& d : dumps) {
    fs::copy_file(Samples() / "src" / d, work() / "plain" / d);
    refArgs.push_back("plain/" + d);
  }
  const ProgramResult dry = Run({"-n", "solid-dumps3.7z"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  for (const std::string& d : dumps)
    EXPECT_NE(dry.out.find("'solid-dumps3.7z' (" + d + ") -> '" + TrimmedName(d) + "': "), std::string::npos)
        << dry.out;
  EXPECT_NE(dry.out.find("total: 3 of 3 trimmed"), std::string::npos) << dry.out;

  const ProgramResult copy = Run({"--output-dir", "out", "solid-dumps3.7z"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  const ProgramResult ref = Run(refArgs);
  ASSERT_EQ(ref.status, 0) << ref.err;
  for (const std::string& d : dumps) {
    ASSERT_TRUE(fs::exists(work() / "out" / d)) << d;
    EXPECT_EQ(ReadAll(work() / "out" / d), ReadAll(work() / "ref" / d)) << d;
  }
}

// Archives that try to hurt: the member (or the archive) fails with its
// words, nothing is written, and the good archive of the batch is done.
struct Hostile {
  const char* archive;
  const char* err;  // the line after "romtrim: "
  const char* sound = nullptr;  // the output of a sound member beside the bad one
};
#ifdef _WIN32
const Hostile kHostile[] = {
    {"dotdot.zip", "'dotdot.zip' (Game.nds): unsafe member name"},
    {"crc.7z", "'crc.7z' (Game.nds): CRC mismatch; not kept"},
    {"encrypted.zip", "'encrypted.zip' (Game.nds): encrypted members are not supported"},
    {"bomb.zip", "'bomb.zip' (Game.nds): unpacks to more than it declares; stopped, nothing kept"},
};
#else
const Hostile kHostile[] = {
    {"dotdot.zip", "'dotdot.zip' (Game.nds): unsafe member name"},
    {"absolute.zip", "'absolute.zip' (Game.nds): unsafe member name"},
    {"drive.zip", "'drive.zip' (Game.nds): unsafe member name"},
    {"backslash.zip", "'backslash.zip' (Game.nds): unsafe member name"},
    {"control.zip", "'control.zip' ('Ga'$'\\033''me.nds'): unsafe member name"},
    {"duplicate.zip", "'duplicate.zip' (Game.nds): two members named 'Game.nds'"},
    {"encrypted.zip", "'encrypted.zip' (Game.nds): encrypted members are not supported"},
    {"encrypted.7z", "'encrypted.7z' (Game.nds): encrypted members are not supported"},
    {"encrypted-header.7z", "'encrypted-header.7z': encrypted members are not supported"},
    {"deflate64.zip", "'deflate64.zip' (Game.nds): unsupported method 'deflate64'"},
    {"deflate64.7z", "'deflate64.7z' (Game.nds): unsupported method 'deflate64'"},
    {"link.zip", "'link.zip' (Link.nds): a link, not an image"},
    {"folder.zip", "'folder.zip' (Folder.nds): a folder, not an image"},
    {"truncated.7z", "'truncated.7z': corrupt or truncated archive"},
    {"truncated.zip", "'truncated.zip': corrupt or truncated archive"},
    {"corrupt.zip", "'corrupt.zip' (Game.nds): corrupt or truncated archive", "Empty_trim.nds"},
    {"crc.zip", "'crc.zip' (Game.nds): CRC mismatch; not kept"},
    {"crc.7z", "'crc.7z' (Game.nds): CRC mismatch; not kept"},
    {"overlong-stored.zip", "'overlong-stored.zip' (Game.nds): unpacks to more than it declares; stopped, nothing kept"},
    {"bomb.zip", "'bomb.zip' (Game.nds): unpacks to more than it declares; stopped, nothing kept"},
    {"huge.zip", "'huge.zip' (Game.nds): unpacks to more than it declares; stopped, nothing kept"},
    {"empty-file.7z", nullptr},  // no signature: a file, with no output name
    {"not-an-archive.zip", nullptr},
};
#endif

class HostileTest : public ArchiveInputTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileTest, FailsItsMemberAloneWithNothingWritten) {
  const Hostile& h = GetParam();
  if (!fs::exists(Samples() / h.archive)) GTEST_SKIP() << h.archive << " not made here";
  Copy(h.archive);
  fs::create_directories(work() / "good");
  Copy("bzip2.zip", "good/bzip2.zip");
  const std::set<std::string> before = Listing();
  const ProgramResult r = Run({h.archive, "good/bzip2.zip"});
  EXPECT_EQ(r.status, 1);
  if (h.err) {
    EXPECT_NE(r.err.find(std::string("romtrim: ") + h.err + "\n"), std::string::npos) << r.err;
  }
  std::set<std::string> after = Listing();
  if (h.sound) {
    EXPECT_EQ(after.erase(h.sound), 1u);
  }
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::exists(work() / "good/Game_trim.nds")) << "the rest of the batch is done";
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileTest, ::testing::ValuesIn(kHostile),
                         NameOf<Hostile>);

#ifndef _WIN32  // the system's zip
// Names and the plan: -i refused, no image member, two members writing one
// output, -o for one member, and -R taking archives by their names.
TEST_F(ArchiveInputTest, PlanRulesForMembers) {
  Copy("stored.zip");
  Copy("bzip2.zip", "One.ZIP");
  fs::create_directories(work() / "full");
  std::ofstream(work() / "full/Game_trim.nds") << "already here";
  std::ofstream(work() / "notes.txt") << "x";
  ASSERT_EQ(std::system(("cd '" + work().string() + "' && zip -q none.zip notes.txt").c_str()), 0);

  const ProgramResult inPlace = Run({"-i", "stored.zip"});
  EXPECT_EQ(inPlace.status, 1);
  EXPECT_EQ(inPlace.err, "romtrim: 'stored.zip': can't trim inside an archive; use -o or --output-dir\n");

  const ProgramResult none = Run({"none.zip"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "romtrim: 'none.zip': no .nds or .ids member\n");

  const std::set<std::string> before = Listing();
  const ProgramResult shared = Run({"-o", "out.nds", "stored.zip"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.err.find("romtrim: 'stored.zip' (Game.nds): 'out.nds' is also the output of 'stored.zip' "
                            "(Other.nds); nothing written\n"),
            std::string::npos)
      << shared.err;
  EXPECT_EQ(Listing(), before);

  // A member's output that is kept is named with the member.
  fs::copy_file(work() / "One.ZIP", work() / "full/One.zip");
  const ProgramResult kept = Run({"full/One.zip"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "romtrim: 'full/One.zip' (Game.nds) -> 'full/Game_trim.nds': exists; use --force to replace it\n");
  fs::remove_all(work() / "full");

  const ProgramResult one = Run({"-o", "out.nds", "One.ZIP"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(ReadAll(work() / "out.nds").size(), 600u * 1024 / 2 - 1 + 512);

  const ProgramResult overArchive = Run({"-f", "-o", "One.ZIP", "One.ZIP"});
  EXPECT_EQ(overArchive.status, 1);
  EXPECT_EQ(ReadAll(work() / "One.ZIP"), ReadAll(Samples() / "bzip2.zip"));

  fs::create_directories(work() / "roms/sub");
  fs::rename(work() / "One.ZIP", work() / "roms/sub/Game (Europe).ZIP");
  fs::rename(work() / "none.zip", work() / "roms/none.zip");
  const ProgramResult walk = Run({"--bytes", "-R", "roms"});
  EXPECT_EQ(walk.status, 1);
  EXPECT_EQ(walk.out, "'roms/sub/Game (Europe).ZIP' (Game.nds) -> 'roms/sub/Game_trim.nds': 614400 -> 307711 bytes, "
                      "306689 saved\ntotal: 1 of 2 trimmed, 1 failed: 614400 -> 307711 bytes, 306689 saved\n");
  EXPECT_EQ(walk.err, "romtrim: 'roms/none.zip': no .nds or .ids member\n");
}

// An archive is told by its first bytes wherever it is met: a zip named as
// a trimmed image, found by the walk, is read as the archive it is, and
// never padded in place by a restore.
TEST_F(ArchiveInputTest, WalkTellsAnArchiveByItsBytes) {
  fs::create_directories(work() / "roms/sub");
  Copy("stored.zip", "roms/sub/a_trim.nds");
  const std::string archive = ReadAll(work() / "roms/sub/a_trim.nds");
  const ProgramResult restore = Run({"-R", "-r", "-i", "roms"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "romtrim: 'roms/sub/a_trim.nds': can't restore inside an archive; use -o or --output-dir\n");
  EXPECT_TRUE(ReadAll(work() / "roms/sub/a_trim.nds") == archive) << "the archive was written";

  const ProgramResult dry = Run({"-R", "-n", "roms"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("'roms/sub/a_trim.nds' (Game.nds) -> 'roms/sub/Game_trim.nds'"), std::string::npos)
      << dry.out;
}

// The README's run over zipped sets: -R --output-dir writes each member under
// its own name in the walk's subfolder made again below DIR (the folders
// made as needed), and a second run finds every copy up to date.
TEST_F(ArchiveInputTest, OutputDirOverAWalkOfArchives) {
  fs::create_directories(work() / "roms/sub");
  Copy("stored.zip", "roms/Set.zip");
  Copy("bzip2.zip", "roms/sub/Game (Europe).zip");
  const ProgramResult first = Run({"--bytes", "-R", "--output-dir", "card/nds", "roms"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "'roms/Set.zip' (Game.nds) -> 'card/nds/Game.nds': 614400 -> 307711 bytes, 306689 saved\n"
            "'roms/Set.zip' (Other.nds) -> 'card/nds/Other.nds': 71680 -> 36351 bytes, 35329 saved\n"
            "'roms/sub/Game (Europe).zip' (Game.nds) -> 'card/nds/sub/Game.nds': 614400 -> 307711 bytes, "
            "306689 saved\ntotal: 3 of 3 trimmed: 1300480 -> 651773 bytes, 648707 saved\n");
  const ProgramResult ref = Run({"-o", "ref.nds", "roms/sub/Game (Europe).zip"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_EQ(ReadAll(work() / "card/nds/sub/Game.nds"), ReadAll(work() / "ref.nds"));
  const ProgramResult again = Run({"-R", "--output-dir", "card/nds", "roms"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.substr(0, again.out.find("total: ")),
            "'card/nds/Game.nds' is up to date\n'card/nds/Other.nds' is up to date\n"
            "'card/nds/sub/Game.nds' is up to date\n");
}

// With a DAT, the restore of a member reads it once to its entry's size, and
// a second image of one entry names the member it duplicates.
TEST_F(ArchiveInputTest, DatRestoreAndDuplicatesOfMembers) {
  Copy("stored.zip", "Set.zip");
  Copy("bzip2.zip", "Copy.zip");
  const ProgramResult sums = Run({"--json", "--verify", "Copy.zip"});
  ASSERT_EQ(sums.status, 0) << sums.err;
  const nlohmann::json v = nlohmann::json::parse(sums.out.substr(0, sums.out.find('\n')));
  std::ofstream(work() / "one.dat") << "<?xml version=\"1.0\"?><datafile><header><name>One</name></header>"
                                       "<game name=\"Game One\"><rom name=\"Game One.nds\" size=\"1048576\" crc=\""
                                    << v["crc32"].get<std::string>() << "\" md5=\"" << v["md5"].get<std::string>()
                                    << "\" sha1=\"" << v["sha1"].get<std::string>() << "\"/></game></datafile>";
  const ProgramResult restored = Run({"--bytes", "--restore", "--dat", "one.dat", "-o", "back.nds", "Copy.zip"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out.substr(0, restored.out.find('\n')),
            "'Copy.zip' (Game.nds) -> 'back.nds': 614400 -> 1048576 bytes, 434176 added (matches 'Game One', fill 0xFF)");
  EXPECT_EQ(ReadAll(work() / "back.nds").size(), 1048576u);

  const ProgramResult dup = Run({"--json", "--verify", "--dat", "one.dat", "Set.zip", "Copy.zip"});
  EXPECT_EQ(dup.status, 1);  // Set.zip's Other.nds is in no DAT
  EXPECT_NE(dup.out.find("\"duplicateOf\":\"Set.zip\",\"duplicateOfMember\":\"Game.nds\""), std::string::npos) << dup.out;
  const ProgramResult text = Run({"--verify", "--dat", "one.dat", "Set.zip", "Copy.zip"});
  EXPECT_NE(text.out.find("'Copy.zip' (Game.nds): matches 'Game One' (1048576 bytes, fill 0xFF), a duplicate of "
                          "'Set.zip' (Game.nds)\n"),
            std::string::npos)
      << text.out;
}
#endif

}  // namespace
