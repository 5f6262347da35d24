// romtrim on the file systems of flash-cart cards: FAT32 (SDHC) and exFAT
// (SDXC), each a real image on a loop device mounted through FUSE. Every run
// is made twice, on the card and on a normal disk, and must give the same
// files, bytes, exit status and messages there; nothing may be left behind
// on the card. The rows that differ by nature -- names that differ only in
// case are one file on a card -- state what is sound on a card.
//
// What these file systems can't do, and so what romtrim meets here: no hard
// links (link() fails with EPERM), no rename flags (renameat2 with
// RENAME_NOREPLACE fails with EINVAL for a new name), no owner or permission
// bits (fusefat: fchown and fchmod fail with ENOSYS), modification times in
// 2-second steps, no status-change time of their own, and, through FUSE,
// inode numbers handed out per name looked up: 'g.nds' and 'G.NDS' are one
// file with two inode numbers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "batch_model.h"
#include "card.h"
#include "harness.h"
#include "vamu_test/image.h"

namespace {

// Rows written to behaviour that romtrim doesn't have yet. Each guarded row
// runs what holds today (no lost bytes, nothing left behind) and then skips
// with its reason; set the constant once romtrim has the behaviour.
//
// A second run over a collection: an output that already holds the bytes
// this run would write is reported as up to date, counted as skipped, and
// the run exits 0.
constexpr bool kUpToDateOutputs = true;
// A restore onto a file system that reports no size at all (fusefat's statfs
// gives f_blocks = f_bavail = 0) goes ahead and lets the writes tell whether
// there is room; today the room check before the copy fails it with "No space
// left on device" on an almost empty card.
constexpr bool kRoomUnknownWhenNoSizeReported = true;

using card::Card;
using card::CardFs;
using card::Tree;
using rel::Bytes;

// ---------------------------------------------------------------------------
// The images. Game.nds names a 4 MiB cartridge (capacity byte 5) and has one
// data byte 70000 bytes into its 0xFF filler, which the trim must keep;
// Other.IDS is padded with 0x00.

constexpr std::uint32_t kGameUsed = 1 << 20;
constexpr std::uint64_t kGameLastData = kGameUsed + 70000;

Bytes Game() {
  vamu::test::ImageSpec spec;
  spec.size = 4 << 20;
  spec.used = kGameUsed;
  spec.capacity = 5;
  spec.dataAt = {kGameLastData};
  return vamu::test::Build(spec);
}
Bytes GameKept() { return rel::Prefix(Game(), kGameLastData + 512); }

Bytes Other() {
  vamu::test::ImageSpec spec;
  spec.size = 3 << 20;
  spec.used = 512 << 10;
  spec.filler = 0x00;
  spec.content.first = 3;
  return vamu::test::Build(spec);
}

// A 4 MiB cartridge padded with 0x00 behind 1 MiB of content: a restore of
// its trimmed copy must pad with 0x00 again, untold.
Bytes Zeroed() {
  vamu::test::ImageSpec spec;
  spec.size = 4 << 20;
  spec.used = kGameUsed;
  spec.capacity = 5;
  spec.filler = 0x00;
  spec.gameCode = "AZRE";
  return vamu::test::Build(spec);
}
Bytes ZeroedKept() { return rel::Prefix(Zeroed(), kGameUsed + 512); }

// A Logiqx DAT of (game name, ROM name, image) entries.
Bytes DatOf(const std::vector<std::tuple<std::string, std::string, Bytes>>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<datafile>\n  <header><name>Card</name></header>\n";
  for (const auto& [game, rom, bytes] : entries) {
    const batch::Digests d = batch::DigestsOf(bytes);
    xml += "  <game name=\"" + game + "\">\n    <rom name=\"" + rom + "\" size=\"" + std::to_string(bytes.size()) +
           "\" crc=\"" + d.crc32 + "\" md5=\"" + d.md5 + "\" sha1=\"" + d.sha1 + "\"/>\n  </game>\n";
  }
  xml += "</datafile>\n";
  return Bytes(xml.begin(), xml.end());
}
// Game's entry names a ROM with characters no card can hold in a name.
Bytes SkyRacerDat() { return DatOf({{"Sky Racer (USA)", "Sky Racer: (USA)?.nds", Game()}}); }
constexpr const char* kSkyRacerOnCard = "nds/Sky Racer_ (USA)_.nds";

// An output that the user already had, which must survive unless replaced.
Bytes OldOutput() { return Bytes(20000, 0x5C); }

std::string Show(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [name, bytes] : tree) out << "  " << name << " (" << bytes.size() << " bytes)\n";
  return out.str();
}

rel::RunResult Romtrim(const std::string& cwd, std::vector<std::string> args, rel::Env env = {}) {
  rel::RunSpec spec;
  spec.cwd = cwd;
  spec.args = std::move(args);
  spec.env = std::move(env);
  return rel::Run(spec);
}

class CardFixture {
 protected:
  // Mounts the card, or says why the test skips or fails.
  void MakeCard(CardFs fs) {
    card_ = std::make_unique<Card>(fs);
    if (!card_->failure().empty()) FAIL() << card_->failure();
    if (!card_->unavailable().empty()) GTEST_SKIP() << "no card on this machine: " << card_->unavailable();
  }

  // What is on the card; that no temporary file is among it.
  Tree CardTree() const {
    const Tree tree = card::ReadTree(card_->root());
    EXPECT_EQ(card::TempNames(tree), std::vector<std::string>{}) << "left behind on the card";
    return tree;
  }

  std::unique_ptr<Card> card_;
};

// ---------------------------------------------------------------------------
// Runs that must go on a card as they go on a disk.

struct DiskRow {
  const char* name;
  std::function<Tree()> files;  // what the run starts from
  std::vector<std::string> args;
  int status;
  bool growsTheImage;  // a restore: checks the room before it writes
  // The files afterwards, on the disk and so on the card.
  std::function<Tree()> after;
};

void PrintTo(const DiskRow& row, std::ostream* os) { *os << row.name; }

Tree Plus(Tree tree, const Tree& more) {
  for (const auto& entry : more) tree[entry.first] = entry.second;
  return tree;
}

Tree OneGame() { return {{"Game.nds", Game()}}; }
Tree GameAndOldOutput() { return {{"Game.nds", Game()}, {"Game_trim.nds", OldOutput()}}; }
Tree Collection() {
  return {{"roms/", {}},
          {"roms/Game.nds", Game()},
          {"roms/sub/", {}},
          {"roms/sub/Other.IDS", Other()},
          {"roms/notes.txt", Bytes(300, 'n')}};
}
// The collection as romtrim -R leaves it; Other's kept bytes are those of
// the same trim on the disk.
Tree CollectionTrimmed(const Bytes& otherKept) {
  return Plus(Collection(), {{"roms/Game_trim.nds", GameKept()}, {"roms/sub/Other_trim.ids", otherKept}});
}

const DiskRow kDiskRows[] = {
    {"TrimToACopy", OneGame, {"Game.nds"}, 0, false,
     [] { return Plus(OneGame(), {{"Game_trim.nds", GameKept()}}); }},
    // A new name: the move that must not replace anything, on file systems
    // without links or rename flags.
    {"TrimToANamedCopy", OneGame, {"-o", "Trimmed.nds", "Game.nds"}, 0, false,
     [] { return Plus(OneGame(), {{"Trimmed.nds", GameKept()}}); }},
    {"TrimInPlace", OneGame, {"-i", "Game.nds"}, 0, false, [] { return Tree{{"Game.nds", GameKept()}}; }},
    {"Restore", [] { return Tree{{"Game_trim.nds", GameKept()}}; }, {"--restore", "Game_trim.nds"}, 0, true,
     [] { return Tree{{"Game_trim.nds", GameKept()}, {"Game.nds", Game()}}; }},
    {"RecursiveOverAFolder", Collection, {"-R", "roms"}, 0, false, nullptr},
    {"ExistingOutputKept", GameAndOldOutput, {"Game.nds"}, 1, false, GameAndOldOutput},
    {"ForceReplacesTheOutput", GameAndOldOutput, {"-f", "Game.nds"}, 0, false,
     [] { return Plus(OneGame(), {{"Game_trim.nds", GameKept()}}); }},
    {"ForceReplacesANamedCopy", [] { return Plus(OneGame(), {{"Trimmed.nds", OldOutput()}}); },
     {"-f", "-o", "Trimmed.nds", "Game.nds"}, 0, false,
     [] { return Plus(OneGame(), {{"Trimmed.nds", GameKept()}}); }},
    // The filler of a restore is the copy's own: 0x00 here.
    {"RestoreTakesTheCopysFiller", [] { return Tree{{"Zeroed_trim.nds", ZeroedKept()}}; },
     {"--restore", "Zeroed_trim.nds"}, 0, true,
     [] { return Tree{{"Zeroed_trim.nds", ZeroedKept()}, {"Zeroed.nds", Zeroed()}}; }},
    // Verified copies under the DAT's names, with what the card can't hold
    // made '_'; the image of no entry is not written.
    {"OnlyMatchedUnderDatNames",
     [] { return Tree{{"sky racer usa (copy).nds", Game()}, {"Zeroed.nds", Zeroed()}, {"set.dat", SkyRacerDat()}}; },
     {"--dat", "set.dat", "--only-matched", "--dat-names", "--output-dir", "nds", "sky racer usa (copy).nds",
      "Zeroed.nds"},
     1, false,
     [] {
       return Tree{{"sky racer usa (copy).nds", Game()}, {"Zeroed.nds", Zeroed()}, {"set.dat", SkyRacerDat()},
                   {"nds/", {}}, {kSkyRacerOnCard, GameKept()}};
     }},
    {"RestoreUnderDatNames", [] { return Tree{{"sky_trim.nds", GameKept()}, {"set.dat", SkyRacerDat()}}; },
     {"-r", "--dat", "set.dat", "--dat-names", "--output-dir", "nds", "sky_trim.nds"}, 0, true,
     [] {
       return Tree{{"sky_trim.nds", GameKept()}, {"set.dat", SkyRacerDat()}, {"nds/", {}}, {kSkyRacerOnCard, Game()}};
     }},
};


class CardAsDiskTest : public CardFixture, public testing::TestWithParam<std::tuple<CardFs, DiskRow>> {
 protected:
  void SetUp() override { MakeCard(std::get<0>(GetParam())); }
};

TEST_P(CardAsDiskTest, SameFilesAsOnADisk) {
  const DiskRow& row = std::get<1>(GetParam());
  rel::Scratch disk;
  const std::string diskRoot = disk / "disk";
  card::WriteTree(diskRoot, row.files());
  card::WriteTree(card_->root(), row.files());

  struct statvfs vfs;
  if (row.growsTheImage && !kRoomUnknownWhenNoSizeReported && statvfs(card_->root().c_str(), &vfs) == 0 &&
      vfs.f_blocks == 0) {
    GTEST_SKIP() << "needs the room check to pass a file system that reports no size (statvfs f_blocks = 0); "
                    "today: " << Romtrim(card_->root(), row.args).err;
  }
  const rel::RunResult onDisk = Romtrim(diskRoot, row.args);
  const rel::RunResult onCard = Romtrim(card_->root(), row.args);
  ASSERT_EQ(onDisk.status, row.status) << "on the disk: " << onDisk.err;
  const Tree diskAfter = card::ReadTree(diskRoot);
  if (row.after) {
    EXPECT_TRUE(diskAfter == row.after()) << "on the disk:\n" << Show(diskAfter);
  } else {
    const auto other = diskAfter.find("roms/sub/Other_trim.ids");
    ASSERT_NE(other, diskAfter.end()) << Show(diskAfter);
    EXPECT_LT(other->second.size(), Other().size());
    EXPECT_TRUE(diskAfter == CollectionTrimmed(other->second)) << "on the disk:\n" << Show(diskAfter);
  }

  EXPECT_EQ(onCard.status, onDisk.status) << onCard.err;
  EXPECT_EQ(onCard.err, onDisk.err);
  EXPECT_EQ(onCard.out, onDisk.out);
  const Tree cardAfter = CardTree();
  EXPECT_TRUE(cardAfter == diskAfter) << "on the card:\n" << Show(cardAfter) << "on the disk:\n" << Show(diskAfter);
}

std::string FsName(CardFs fs) { return card::NameOf(fs); }

INSTANTIATE_TEST_SUITE_P(Rows, CardAsDiskTest,
                         testing::Combine(testing::Values(CardFs::Fat32, CardFs::ExFat), testing::ValuesIn(kDiskRows)),
                         [](const testing::TestParamInfo<CardAsDiskTest::ParamType>& p) {
                           return FsName(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

// ---------------------------------------------------------------------------
// What is particular to a card.

class CardTest : public CardFixture, public testing::TestWithParam<CardFs> {
 protected:
  void SetUp() override { MakeCard(GetParam()); }
  std::string Root() const { return card_->root(); }
};

// An output spelled in another case is the same file on a card: an existing
// output, kept without --force and replaced with it.
TEST_P(CardTest, OutputInOtherCaseIsAnExistingOutput) {
  const Tree start = {{"Game.nds", Game()}, {"GAME_TRIM.NDS", OldOutput()}};
  card::WriteTree(Root(), start);
  const rel::RunResult kept = Romtrim(Root(), {"Game.nds"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "romtrim: 'Game_trim.nds': exists; use --force to replace it\n");
  EXPECT_TRUE(CardTree() == start) << Show(CardTree());

  const rel::RunResult forced = Romtrim(Root(), {"-f", "Game.nds"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // One entry holds the trimmed copy, under either spelling.
  Tree after = CardTree();
  ASSERT_EQ(after.size(), 2u) << Show(after);
  after.erase("Game.nds");
  ASSERT_EQ(after.size(), 1u) << Show(after);
  EXPECT_TRUE(after.begin()->second == GameKept());
}

// Two entries whose ROM names differ only in case are two files on a disk
// but one on a card: under --dat-names both images fail there, as two
// outputs of one name do, and neither is written.
TEST_P(CardTest, DatNamesDifferingOnlyInCaseCollide) {
  const Tree start = {{"a.nds", Game()},
                      {"b.nds", Zeroed()},
                      {"set.dat", DatOf({{"Twin (USA)", "Twin (USA).nds", Game()},
                                         {"TWIN (USA)", "TWIN (USA).nds", Zeroed()}})}};
  const std::vector<std::string> args = {"--dat", "set.dat", "--dat-names", "--output-dir", "nds", "a.nds", "b.nds"};
  rel::Scratch disk;
  card::WriteTree(disk / "disk", start);
  const rel::RunResult onDisk = Romtrim(disk / "disk", args);
  ASSERT_EQ(onDisk.status, 0) << onDisk.err;
  EXPECT_EQ(card::ReadTree(disk / "disk").size(), start.size() + 3);

  card::WriteTree(Root(), start);
  const rel::RunResult onCard = Romtrim(Root(), args);
  EXPECT_EQ(onCard.status, 1);
  EXPECT_NE(onCard.err.find("romtrim: 'a.nds': 'nds/Twin (USA).nds' is also the output of 'b.nds'; nothing written\n"),
            std::string::npos) << onCard.err;
  EXPECT_NE(onCard.err.find("romtrim: 'b.nds': 'nds/TWIN (USA).nds' is also the output of 'a.nds'"),
            std::string::npos) << onCard.err;
  const Tree after = CardTree();
  EXPECT_EQ(after.count("nds/Twin (USA).nds") + after.count("nds/TWIN (USA).nds"), 0u) << Show(after);
}

// `romtrim -f g.nds G.NDS` names one file twice on a card. Sound: both fail,
// nothing is written and nothing cut, as for two spellings of one path.
struct CaseRow {
  const char* name;
  Tree files;  // one image on the card
  std::vector<std::string> args;
};

// A zip holding Game.nds and GAME.nds, two images on a disk that tells
// case apart.
rel::Bytes ZipOfNamesInTwoCases() {
  rel::Scratch disk;
  vamu::test::WriteFile(disk / "Game.nds", Game());
  vamu::test::WriteFile(disk / "GAME.nds", GameKept());
  const std::string command = "cd '" + disk.dir() + "' && zip -q -X case.zip Game.nds GAME.nds";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return vamu::test::ReadFile(disk / "case.zip");
}

TEST_P(CardTest, NamesDifferingOnlyInCaseAreOneFile) {
  const rel::Bytes zip = ZipOfNamesInTwoCases();
  const CaseRow rows[] = {
      // Members that differ only in case, into a folder with no name in it
      // to ask the card by: one not made yet, and one that is empty.
      {"members into a new folder", {{"case.zip", zip}}, {"-f", "--output-dir", "nds", "case.zip"}},
      {"members into an empty folder", {{"empty/", {}}, {"case.zip", zip}},
       {"-f", "--output-dir", "empty", "case.zip"}},
      {"copy", {{"g.nds", Game()}}, {"-f", "g.nds", "G.NDS"}},
      {"in place", {{"g.nds", Game()}}, {"-i", "g.nds", "G.NDS"}},
      // Outputs Game_trim.nds and GAME_trim.nds, neither there yet.
      {"outputs not there yet", {{"Game.nds", Game()}}, {"Game.nds", "GAME.nds"}},
      {"restore", {{"g_trim.nds", GameKept()}}, {"-r", "-f", "G_TRIM.NDS", "g_trim.nds"}},
      // One folder, spelled twice: each spelling has an inode of its own too.
      {"folder in other case", {{"roms/", {}}, {"roms/g.nds", Game()}}, {"-f", "roms/g.nds", "ROMS/g.nds"}},
      {"folder and name in other case", {{"roms/", {}}, {"roms/g.nds", Game()}},
       {"-i", "roms/g.nds", "Roms/G.NDS"}},
  };
  for (const CaseRow& row : rows) {
    SCOPED_TRACE(row.name);
    card::WriteTree(Root(), row.files);
    const rel::RunResult r = Romtrim(Root(), row.args);
    const Tree after = CardTree();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(after == row.files) << Show(after);
    std::istringstream lines(r.err);
    std::string line;
    int refused = 0;
    while (std::getline(lines, line)) refused += line.find(" is also the output of ") != std::string::npos &&
                                                 line.find("; nothing written") != std::string::npos;
    EXPECT_EQ(refused, 2) << r.err;
    for (const auto& entry : after) std::filesystem::remove_all(Root() + "/" + entry.first);
  }
}

// An output that differs from its INPUT only in case is the INPUT's own
// entry on a card: the cut is done in place, as for './g.nds' on a disk,
// and no copy is made beside it.
TEST_P(CardTest, OutputInOtherCaseOfTheInputIsInPlace) {
  card::WriteTree(Root(), {{"g.nds", Game()}});
  const rel::RunResult r = Romtrim(Root(), {"-o", "G.NDS", "g.nds"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("'g.nds' -> 'G.NDS' in place"), std::string::npos) << r.out;
  EXPECT_TRUE(CardTree() == Tree({{"g.nds", GameKept()}})) << Show(CardTree());
}

// A second run over a collection finds every output up to date.
TEST_P(CardTest, SecondRunOverAFolderIsUpToDate) {
  card::WriteTree(Root(), Collection());
  const rel::RunResult first = Romtrim(Root(), {"-q", "-R", "roms"});
  ASSERT_EQ(first.status, 0) << first.err;
  const Tree done = CardTree();
  ASSERT_TRUE(done.count("roms/Game_trim.nds") && done.count("roms/sub/Other_trim.ids")) << Show(done);
  EXPECT_TRUE(done.at("roms/Game_trim.nds") == GameKept());

  const rel::RunResult second = Romtrim(Root(), {"-R", "roms"});
  EXPECT_TRUE(CardTree() == done) << "the second run changed the card:\n" << Show(CardTree());
  if (!kUpToDateOutputs) {
    GTEST_SKIP() << "needs up-to-date outputs; today the second run exits " << second.status << ":\n"
                 << second.err;
  }
  EXPECT_EQ(second.status, 0) << second.err;
  for (const char* output : {"Game_trim.nds' is up to date", "Other_trim.ids' is up to date"}) {
    EXPECT_NE((second.out + second.err).find(output), std::string::npos) << second.out << second.err;
  }

  const rel::RunResult json = Romtrim(Root(), {"--json", "-R", "roms"});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string last = json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1);
  const nlohmann::json totals = nlohmann::json::parse(last, nullptr, false)["totals"];
  ASSERT_TRUE(totals.is_object()) << json.out;
  EXPECT_EQ(totals["failed"], 0);
  EXPECT_EQ(totals["done"], 0);
  EXPECT_GE(totals["skipped"].get<int>(), 2);
  EXPECT_TRUE(CardTree() == done);
}

// A collection on the disk trimmed onto the card with -R --output-dir: the
// card gets the folders made again and the images under their own names,
// the bytes of the same run into a folder on the disk; a second run finds
// every copy up to date.
TEST_P(CardTest, FolderFromTheDiskOntoTheCard) {
  rel::Scratch disk;
  const std::string diskRoot = disk / "disk";
  card::WriteTree(diskRoot, Collection());
  const rel::RunResult onDisk = Romtrim(diskRoot, {"-q", "-R", "--output-dir", "out", "roms"});
  ASSERT_EQ(onDisk.status, 0) << onDisk.err;
  Tree expected;
  for (const auto& [name, bytes] : card::ReadTree(diskRoot + "/out")) expected["nds/" + name] = bytes;
  expected["nds/"] = {};
  ASSERT_TRUE(expected.count("nds/Game.nds") && expected.count("nds/sub/Other.IDS")) << Show(expected);
  EXPECT_TRUE(expected.at("nds/Game.nds") == GameKept());

  const rel::RunResult first = Romtrim(diskRoot, {"-R", "--output-dir", *card_ / "nds", "roms"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("'roms/sub/Other.IDS' -> '" + *card_ / "nds/sub/Other.IDS'"), std::string::npos)
      << first.out;
  const Tree done = CardTree();
  EXPECT_TRUE(done == expected) << "on the card:\n" << Show(done) << "expected:\n" << Show(expected);

  const rel::RunResult second = Romtrim(diskRoot, {"-R", "--output-dir", *card_ / "nds", "roms"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("total: 0 of 2 trimmed, 2 skipped"), std::string::npos) << second.out;
  EXPECT_TRUE(CardTree() == done) << "the second run changed the card:\n" << Show(CardTree());
}

INSTANTIATE_TEST_SUITE_P(Cards, CardTest, testing::Values(CardFs::Fat32, CardFs::ExFat),
                         [](const testing::TestParamInfo<CardFs>& p) { return FsName(p.param); });

// A copy over an existing output interrupted (SIGINT) at a chosen moment:
// paused there by the shim, signalled, and let go on -- on the card and on a
// disk. The card ends as the disk does; the output's name holds its old
// bytes or the whole trimmed copy, and no temporary file is left.
class InterruptedCopyTest : public CardFixture,
                            public testing::TestWithParam<std::tuple<CardFs, const char*>> {
 protected:
  void SetUp() override { MakeCard(std::get<0>(GetParam())); }

  // The run in `root`, and how many temporary files were there at the moment.
  std::pair<rel::RunResult, std::size_t> Interrupted(const std::string& root) {
    card::WriteTree(root, GameAndOldOutput());
    rel::Scratch outside;
    rel::RunSpec spec;
    spec.cwd = root;
    spec.args = {"-f", "Game.nds"};
    spec.env = rel::ShimEnv(outside / "fault.log", {{"FAULT_OP", std::get<1>(GetParam())},
                                                    {"FAULT_AT", "1"}, {"FAULT_ACTION", "stop-before"}});
    const rel::Started started = rel::Start(spec, outside.dir());
    if (!rel::WaitStopped(started)) {
      ADD_FAILURE() << "romtrim never reached the moment in " << root;
      return {rel::Finish(started), 0};
    }
    const std::size_t temps = card::TempNames(card::ReadTree(root)).size();
    kill(started.pid, SIGINT);
    kill(started.pid, SIGCONT);
    return {rel::Finish(started), temps};
  }
};

TEST_P(InterruptedCopyTest, EndsAsOnADiskLeavingNothing) {
  rel::Scratch disk;
  const auto [onDisk, diskTemps] = Interrupted(disk / "disk");
  const auto [onCard, cardTemps] = Interrupted(card_->root());
  EXPECT_EQ(diskTemps, 1u);
  EXPECT_EQ(cardTemps, 1u) << "no temporary file on the card at the moment";
  EXPECT_FALSE(onCard.hung);
  EXPECT_EQ(onCard.status, onDisk.status);
  EXPECT_EQ(onCard.out, onDisk.out);
  EXPECT_EQ(onCard.err, onDisk.err);
  const Tree after = CardTree();
  EXPECT_TRUE(after == card::ReadTree(disk / "disk")) << Show(after);
  ASSERT_TRUE(after.count("Game_trim.nds")) << "the old output vanished";
  const Bytes& output = after.at("Game_trim.nds");
  EXPECT_TRUE(output == OldOutput() || output == GameKept()) << output.size() << " bytes";
  // The lines and the status agree with what the card holds: a copy that
  // was moved into place anyway is reported done, one that was not failed.
  if (output == GameKept()) {
    EXPECT_EQ(onCard.status, 0) << onCard.err;
    EXPECT_NE(onCard.out.find("'Game.nds' -> 'Game_trim.nds'"), std::string::npos) << onCard.out;
  } else {
    EXPECT_NE(onCard.status, 0) << "an interrupted copy reported success";
    EXPECT_EQ(onCard.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedCopyTest,
                         testing::Combine(testing::Values(CardFs::Fat32, CardFs::ExFat),
                                          testing::Values("copy_file_range", "rename")),
                         [](const testing::TestParamInfo<InterruptedCopyTest::ParamType>& p) {
                           return FsName(std::get<0>(p.param)) + "_Before_" + std::get<1>(p.param);
                         });

}  // namespace
