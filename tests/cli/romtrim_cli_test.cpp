// romtrim as its users meet it: the built program, run on real files in a
// fresh folder, judged by its exit status, its stdout and stderr, and the
// files it leaves behind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vamu/dat.h"
#include "vamu/digest.h"
#include "vamu/rom_trim.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "big_dat.h"
#include "run_program.h"
#include "vamu_test/banner_bytes.h"
#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace fs = std::filesystem;
using vamu::test::ReadText;

// The separator romtrim joins a --output-dir DIR spelled without one with,
// below an INPUT spelled without one: Windows's own there.
#ifdef _WIN32
#define DIR_SEP "\\"
#else
#define DIR_SEP "/"
#endif

namespace {

// A ROM image: a header whose used ROM size (offset 0x80, little-endian)
// says `used`, content bytes up to `used`, then 0xFF filler up to `size`,
// with optional data bytes placed in the filler.
vamu::test::ImageSpec RomSpec(std::uint32_t used, std::size_t size,
                              const std::vector<std::size_t>& dataInFiller = {}) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = used;
  spec.content.step = 7;  // never 0x00 or 0xFF
  spec.dataAt.assign(dataInFiller.begin(), dataInFiller.end());
  return spec;
}

std::string MakeRom(std::uint32_t used, std::size_t size,
                    const std::vector<std::size_t>& dataInFiller = {}) {
  return vamu::test::BuildText(RomSpec(used, size, dataInFiller));
}

// An image whose header names a cartridge of 128 KiB << `capacity`.
std::string MakeRomWithCapacity(std::uint32_t used, std::size_t size, unsigned char capacity) {
  vamu::test::ImageSpec spec = RomSpec(used, size);
  spec.capacity = capacity;
  return vamu::test::BuildText(spec);
}

// A trimmed image whose header names the smallest cartridge (128 KiB).
std::string MakeTrimmedRom(std::uint32_t used, std::size_t size) { return MakeRomWithCapacity(used, size, 0); }

// ...and one cut from an image padded with 0x00, as a trim leaves it: 512
// bytes of that padding behind the used area.
std::string MakeZeroTrimmedRom(std::uint32_t used) {
  vamu::test::ImageSpec spec = RomSpec(used, used + 512);
  spec.capacity = 0;
  spec.filler = 0x00;
  return vamu::test::BuildText(spec);
}

// The files every case starts from, by name. A name mapped to nothing is a
// folder.
const std::map<std::string, std::string>& Fixtures() {
  static const std::map<std::string, std::string> fixtures = {
      {"game.nds", MakeRom(1000, 4096)},           // kept 1512; already at cartridge size
      {"other.IDS", MakeRom(2000, 8192, {3000})},  // kept 3512 (data behind the used area)
      {"data.bin", MakeRom(1000, 4096)},           // no proposed name
      {"-dash.nds", MakeRom(1000, 4096)},          // a name like an option
      {"old_trim.nds", MakeTrimmedRom(1000, 2048)},  // restores to 131072 bytes
      {"pad0_trim.nds", MakeZeroTrimmedRom(1000)},  // 1512 bytes, ending in 0x00: restores to 131072 with 0x00
      {"mine.nds", MakeRom(1000, 4096)},           // kept 1512
      {"bogus_trim.nds", MakeRomWithCapacity(1000, 3000, 0x0F)},  // capacity byte 0x0F: no DS cartridge
      {"mine_trim.nds", MakeRom(1500, 6000)},      // another image the user keeps; kept 2012
      {"kept.nds", MakeRom(1000, 4096)},           // kept 1512, and trimmed already:
      {"kept_trim.nds", MakeRom(1000, 4096).substr(0, 1512)},  // its output as a trim writes it
      {"restored.nds", MakeTrimmedRom(1000, 2048) + std::string(131072 - 2048, '\xFF')},  // old_trim.nds restored
      {"sub.nds", ""},                             // a folder
      {"tiny.nds", std::string(100, '\xFF')},      // below the 352-byte header: no image
      {"big_trim.nds", MakeRomWithCapacity(1000, 200000, 0)},  // over its 128 KiB capacity byte
#ifndef _WIN32
      {"GAME.nds", MakeRom(1200, 4096)},           // game.nds in other case, another file here; kept 1712
#endif
      // For --output-dir: a set of folders, a DIR that holds outputs
      // already, and a file where a DIR would go.
      {"set/top.nds", MakeRom(1000, 4096)},        // kept 1512
      {"set/a/b/game.nds", MakeRom(2000, 8192)},   // kept 2512; its name meets game.nds in one DIR
      {"card/mine.nds", MakeRom(1500, 6000)},      // not what mine.nds trims to
      {"card/kept.nds", MakeRom(1000, 4096).substr(0, 1512)},  // what kept.nds trims to
      {"blocker", "a file"},
  };
  return fixtures;
}

bool IsFolderFixture(const std::string& name) { return name == "sub.nds"; }

// `names` with every folder they are in ("a/b/c" adds "a" and "a/b").
std::set<std::string> WithFolders(std::set<std::string> names) {
  for (std::string name : std::set<std::string>(names))
    for (std::size_t cut; (cut = name.rfind('/')) != std::string::npos;) names.insert(name.erase(cut));
  return names;
}

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

const char kHint[] = "Try 'romtrim --help' for more information.\n";

class RomtrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    // Test runs of other build trees may share the temporary folder.
    root_ = fs::temp_directory_path() /
            ("romtrim-cli-" + std::to_string(ProcessId()) + "-" + std::to_string(++serial) +
             "-" + name);
    fs::remove_all(root_);
    fs::create_directories(work());
    fs::create_directories(root_ / "capture");
    for (const auto& [fileName, bytes] : Fixtures()) {
      if (IsFolderFixture(fileName)) {
        fs::create_directory(work() / fileName);
      } else {
        fs::create_directories((work() / fileName).parent_path());
        std::ofstream(work() / fileName, std::ios::binary) << bytes;
      }
    }
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path work() const { return root_ / "work"; }

  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(RomtrimPath(), args, work(), root_ / "capture");
  }

  // Every file and folder below the work folder, by its path in it.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work()))
      names.insert(entry.path().lexically_relative(work()).generic_string());
    return names;
  }

  // The folder holds the fixtures, unchanged, and nothing else.
  void ExpectFixturesOnly() const {
    std::set<std::string> expected;
    for (const auto& [name, bytes] : Fixtures()) {
      expected.insert(name);
      if (!IsFolderFixture(name)) {
        EXPECT_EQ(ReadText(work() / name), bytes) << name;
      }
    }
    EXPECT_EQ(Listing(), WithFolders(expected));
  }

  fs::path root_;
};

// ---------------------------------------------------------------------------
// Trims, successful or not: status, both streams and the files afterwards.

struct FileAfter {
  const char* name;
  const char* from;  // the fixture it starts with; nullptr: must not exist
  std::size_t size;  // below the fixture's size: a prefix; above: padded with `fill`
  char fill = '\xFF';
};

std::string Expected(const FileAfter& file) {
  const std::string& source = Fixtures().at(file.from);
  if (file.size <= source.size()) return source.substr(0, file.size);
  return source + std::string(file.size - source.size(), file.fill);
}

struct TrimCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;
  const char* err;
  // Files made or changed; every fixture not named here stays as it was, and
  // nothing else may appear (no stray temporary file).
  std::vector<FileAfter> files;
};

const TrimCase kTrimCases[] = {
    {"ProposedName",
     {"game.nds"},
     0,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"game_trim.nds", "game.nds", 1512}}},
    {"ProposedNameForUpperCaseIds",
     {"other.IDS"},
     0,
     "'other.IDS' -> 'other_trim.ids': 8192 -> 3512 bytes, 4680 saved\n",
     "",
     {{"other_trim.ids", "other.IDS", 3512}}},
    {"ShortOutputOption",
     {"-o", "copy.bin", "data.bin"},
     0,
     "'data.bin' -> 'copy.bin': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"copy.bin", "data.bin", 1512}}},
    {"LongOutputOptionAfterInput",
     {"game.nds", "--output=copy.nds"},
     0,
     "'game.nds' -> 'copy.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"copy.nds", "game.nds", 1512}, {"game_trim.nds", nullptr, 0}}},
    {"InPlace",
     {"-i", "game.nds", "other.IDS"},
     0,
     "'game.nds' -> 'game.nds' in place: 4096 -> 1512 bytes, 2584 saved\n"
     "'other.IDS' -> 'other.IDS' in place: 8192 -> 3512 bytes, 4680 saved\n"
     "total: 2 of 2 trimmed: 12288 -> 5024 bytes, 7264 saved\n",
     "",
     {{"game.nds", "game.nds", 1512},
      {"other.IDS", "other.IDS", 3512},
      {"game_trim.nds", nullptr, 0}}},
    {"OutputSpelledOtherwiseIsTheInput",
     {"--output", "./game.nds", "game.nds"},
     0,
     "'game.nds' -> './game.nds' in place: 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"game.nds", "game.nds", 1512}}},
    {"DryRunWritesNothing",
     {"-n", "game.nds", "other.IDS"},
     0,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n"
     "'other.IDS' -> 'other_trim.ids': 8192 -> 3512 bytes, 4680 saved (dry run, nothing written)\n"
     "total: 2 of 2 trimmed: 12288 -> 5024 bytes, 7264 saved (dry run, nothing written)\n",
     "",
     {}},
    {"DryRunInPlaceLeavesTheInput",
     {"--in-place", "--dry-run", "game.nds"},
     0,
     "'game.nds' -> 'game.nds' in place: 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n",
     "",
     {}},
    {"DryRunIntoMissingFolder",
     {"-n", "-o", "nowhere/x.nds", "game.nds"},
     0,
     "'game.nds' -> 'nowhere/x.nds': 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n",
     "",
     {}},
    {"ExistingOutputIsKeptWithoutForce",
     {"mine.nds"},
     1,
     "",
     "romtrim: 'mine_trim.nds': exists; use --force to replace it\n",
     {}},
    {"ForceReplacesAnExistingOutput",
     {"--force", "mine.nds"},
     0,
     "'mine.nds' -> 'mine_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"mine_trim.nds", "mine.nds", 1512}}},
    // A _trim copy that is skipped is no INPUT that an output could harm.
    // A _trim copy given is an INPUT of the run, skipped or not: another
    // image's output never replaces it, forced or not.
    {"ForcedRunNeverWritesASkippedCopy",
     {"-f", "mine.nds", "mine_trim.nds"},
     1,
     "'mine_trim.nds': a trimmed copy already, skipped\n"
     "total: 0 of 2 trimmed, 1 skipped, 1 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'mine.nds': its output 'mine_trim.nds' is another input of this run; nothing written\n",
     {}},
    {"SecondRunIsUpToDate",
     {"kept.nds", "kept_trim.nds"},
     0,
     "'kept_trim.nds' is up to date\n"
     "'kept_trim.nds': a trimmed copy already, skipped\n"
     "total: 0 of 2 trimmed, 2 skipped: 0 -> 0 bytes, 0 saved\n",
     "",
     {}},
    {"DryRunTellsOfExistingOutputs",
     {"-n", "mine.nds", "kept.nds"},
     0,
     "'mine.nds' -> 'mine_trim.nds': 4096 -> 1512 bytes, 2584 saved (would be kept: exists, needs --force)"
     " (dry run, nothing written)\n"
     "'kept_trim.nds' is up to date: 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n"
     "total: 1 of 2 trimmed, 1 skipped: 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n",
     "",
     {}},
    {"ForcedDryRunWouldReplace",
     {"-n", "-f", "mine.nds"},
     0,
     "'mine.nds' -> 'mine_trim.nds': 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n",
     "",
     {}},
    {"BatchWritesNoOutputTwice",
     {"game.nds", "./game.nds", "other.IDS"},
     1,
     "'other.IDS' -> 'other_trim.ids': 8192 -> 3512 bytes, 4680 saved\n"
     "total: 1 of 3 trimmed, 2 failed: 8192 -> 3512 bytes, 4680 saved\n",
     "romtrim: 'game.nds': 'game_trim.nds' is also the output of './game.nds'; nothing written\n"
     "romtrim: './game.nds': './game_trim.nds' is also the output of 'game.nds'; nothing written\n",
     {{"other_trim.ids", "other.IDS", 3512}}},
#ifndef _WIN32
    // Where case tells names apart, names that differ only in case are two
    // files, each with its own output.
    {"NamesDifferingOnlyInCaseAreTwoFiles",
     {"game.nds", "GAME.nds"},
     0,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "'GAME.nds' -> 'GAME_trim.nds': 4096 -> 1712 bytes, 2384 saved\n"
     "total: 2 of 2 trimmed: 8192 -> 3224 bytes, 4968 saved\n",
     "",
     {{"game_trim.nds", "game.nds", 1512}, {"GAME_trim.nds", "GAME.nds", 1712}}},
#endif
    {"BatchGoesOnPastFailures",
     {"game.nds", "missing.nds", "data.bin", "sub.nds", "other.IDS"},
     1,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "'other.IDS' -> 'other_trim.ids': 8192 -> 3512 bytes, 4680 saved\n"
     "total: 2 of 5 trimmed, 3 failed: 12288 -> 5024 bytes, 7264 saved\n",
     "romtrim: 'missing.nds': No such file or directory\n"
     "romtrim: 'data.bin': no output name for a file not ending in .nds or .ids; give -o PATH\n"
     "romtrim: 'sub.nds': Is a directory; give -R to go through folders\n",
     {{"game_trim.nds", "game.nds", 1512},
      {"other_trim.ids", "other.IDS", 3512},
      {"missing_trim.nds", nullptr, 0},
      {"sub_trim.nds", nullptr, 0}}},
    {"EmptyAndBlankInputs",
     {"", " \t ", "game.nds"},
     1,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "total: 1 of 3 trimmed, 2 failed: 4096 -> 1512 bytes, 2584 saved\n",
     "romtrim: '': empty path\n"
     "romtrim: ' '$'\\t'' ': empty path\n",
     {{"game_trim.nds", "game.nds", 1512}}},
    {"OutputInMissingFolderNamesTheOutput",
     {"-o", "nowhere/x.nds", "game.nds"},
     1,
     "",
     "romtrim: 'nowhere/x.nds': No such file or directory\n",
     {}},
    {"OutputIsAFolder",
     {"-o", "sub.nds", "game.nds"},
     1,
     "",
     "romtrim: 'sub.nds': not a regular file\n",
     {}},
    {"LeadingDashNameAfterDoubleDash",
     {"--", "-dash.nds"},
     0,
     "'-dash.nds' -> '-dash_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"-dash_trim.nds", "-dash.nds", 1512}}},
    {"QuietPrintsNothingOnSuccess",
     {"-q", "game.nds", "other.IDS"},
     0,
     "",
     "",
     {{"game_trim.nds", "game.nds", 1512}, {"other_trim.ids", "other.IDS", 3512}}},
    {"QuietStillPrintsErrors",
     {"--quiet", "missing.nds", "game.nds"},
     1,
     "",
     "romtrim: 'missing.nds': No such file or directory\n",
     {{"game_trim.nds", "game.nds", 1512}}},
    {"RestoreToProposedName",
     {"-r", "old_trim.nds"},
     0,
     "'old_trim.nds' -> 'old.nds': 2048 -> 131072 bytes, 129024 added (padded with 0xFF)\n",
     "",
     {{"old.nds", "old_trim.nds", 131072}}},
    // A copy trimmed from an image padded with 0x00 ends in 0x00: that is
    // its filler, unless --fill says otherwise.
    {"RestoreTakesTheFillerTheCopyEndsIn",
     {"-r", "pad0_trim.nds"},
     0,
     "'pad0_trim.nds' -> 'pad0.nds': 1512 -> 131072 bytes, 129560 added (padded with 0x00)\n",
     "",
     {{"pad0.nds", "pad0_trim.nds", 131072, '\0'}}},
    {"RestoreWithFillOverTheCopysOwn",
     {"-r", "--fill", "0xFF", "pad0_trim.nds"},
     0,
     "'pad0_trim.nds' -> 'pad0.nds': 1512 -> 131072 bytes, 129560 added (padded with 0xFF)\n",
     "",
     {{"pad0.nds", "pad0_trim.nds", 131072}}},
    {"RestoreDryRunSaysTheFiller",
     {"-r", "-n", "pad0_trim.nds"},
     0,
     "'pad0_trim.nds' -> 'pad0.nds': 1512 -> 131072 bytes, 129560 added (padded with 0x00)"
     " (dry run, nothing written)\n",
     "",
     {}},
    {"RestoreOfABogusCapacityTakesTheNextPowerOfTwo",
     {"-r", "bogus_trim.nds"},
     0,
     "'bogus_trim.nds' -> 'bogus.nds': 3000 -> 4096 bytes, 1096 added"
     " (capacity byte unknown: padded to the next power of two) (padded with 0xFF)\n",
     "",
     {{"bogus.nds", "bogus_trim.nds", 4096}}},
    {"RestoreInPlaceWithZeroFill",
     {"--restore", "--fill", "0x00", "-i", "old_trim.nds"},
     0,
     "'old_trim.nds' -> 'old_trim.nds' in place: 2048 -> 131072 bytes, 129024 added (padded with 0x00)\n",
     "",
     {{"old_trim.nds", "old_trim.nds", 131072, '\0'}}},
    {"RestoreRefusesAnExistingOutput",
     {"-r", "-o", "game.nds", "old_trim.nds"},
     1,
     "",
     "romtrim: 'game.nds': exists; use --force to replace it\n",
     {}},
    {"RestoreWithForceReplacesIt",
     {"-r", "-f", "--fill=0xff", "-o", "game.nds", "old_trim.nds"},
     0,
     "'old_trim.nds' -> 'game.nds': 2048 -> 131072 bytes, 129024 added (padded with 0xFF)\n",
     "",
     {{"game.nds", "old_trim.nds", 131072}}},
    {"RestoreUpToDate",
     {"-r", "-o", "restored.nds", "old_trim.nds"},
     0,
     "'restored.nds' is up to date\n"
     "total: 0 of 1 restored, 1 skipped: 0 -> 0 bytes, 0 added\n",
     "",
     {}},
    {"RestoreOverAnotherFillNeedsForce",
     {"-r", "--fill", "0", "-o", "restored.nds", "old_trim.nds"},
     1,
     "",
     "romtrim: 'restored.nds': exists; use --force to replace it\n",
     {}},
    {"RestoreOfAFullImageCopiesItUnchanged",
     {"-r", "-o", "full.nds", "game.nds"},
     0,
     "'game.nds' -> 'full.nds': 4096 -> 4096 bytes, 0 added (already at cartridge size, copied unchanged)\n",
     "",
     {{"full.nds", "game.nds", 4096}}},
    {"RestoreBatchDryRun",
     {"-r", "-n", "old_trim.nds", "game.nds"},
     1,
     "'old_trim.nds' -> 'old.nds': 2048 -> 131072 bytes, 129024 added (padded with 0xFF) (dry run, nothing written)\n"
     "total: 1 of 2 restored, 1 failed: 2048 -> 131072 bytes, 129024 added (dry run, nothing written)\n",
     "romtrim: 'game.nds': no output name for a file not ending in _trim.nds or _trim.ids; give -o PATH\n",
     {{"old.nds", nullptr, 0}}},
    {"FileBelowTheHeaderIsCopiedWithAWarning",
     {"tiny.nds"},
     0,
     "'tiny.nds' -> 'tiny_trim.nds': 100 -> 100 bytes, 0 saved\n",
     "romtrim: 'tiny.nds': warning: not an image: shorter than the 352-byte DS header; kept whole\n",
     {{"tiny_trim.nds", "tiny.nds", 100}}},
    {"RestoreOverItsCapacityByteSaysSo",
     {"-r", "big_trim.nds"},
     0,
     "'big_trim.nds' -> 'big.nds': 200000 -> 262144 bytes, 62144 added"
     " (capacity byte below the file size: padded to the next power of two) (padded with 0xFF)\n",
     "",
     {{"big.nds", "big_trim.nds", 262144}}},
    {"RecursiveOverAFolderWithNoImage",
     {"-R", "sub.nds"},
     0,
     "",
     "romtrim: 'sub.nds': no .nds or .ids files\n",
     {}},
    {"RestoreRecursiveOverAFolderWithNoTrimmedCopy",
     {"-r", "-R", "sub.nds"},
     0,
     "",
     "romtrim: 'sub.nds': no _trim.nds or _trim.ids files\n",
     {}},
    // --output-dir: the image's own name in DIR, which is made; a _trim
    // INPUT is trimmed too, and keeps its name.
    {"OutputDirMadeAndNamesKept",
     {"--output-dir", "out/nds", "game.nds", "other.IDS", "old_trim.nds"},
     0,
     "'game.nds' -> 'out/nds/game.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "'other.IDS' -> 'out/nds/other.IDS': 8192 -> 3512 bytes, 4680 saved\n"
     "'old_trim.nds' -> 'out/nds/old_trim.nds': 2048 -> 1512 bytes, 536 saved\n"
     "total: 3 of 3 trimmed: 14336 -> 6536 bytes, 7800 saved\n",
     "",
     {{"out/nds/game.nds", "game.nds", 1512},
      {"out/nds/other.IDS", "other.IDS", 3512},
      {"out/nds/old_trim.nds", "old_trim.nds", 1512}}},
    {"OutputDirRecursiveMakesTheSubfoldersAgain",
     {"-R", "--output-dir=out/", "set"},
     0,
     "'set/a/b/game.nds' -> 'out/a/b/game.nds': 8192 -> 2512 bytes, 5680 saved\n"
     "'set/top.nds' -> 'out/top.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "total: 2 of 2 trimmed: 12288 -> 4024 bytes, 8264 saved\n",
     "",
     {{"out/a/b/game.nds", "set/a/b/game.nds", 2512}, {"out/top.nds", "set/top.nds", 1512}}},
    {"OutputDirRestoreDropsTheTrim",
     {"-r", "--output-dir", "out", "old_trim.nds"},
     0,
     "'old_trim.nds' -> 'out" DIR_SEP "old.nds': 2048 -> 131072 bytes, 129024 added (padded with 0xFF)\n",
     "",
     {{"out/old.nds", "old_trim.nds", 131072}}},
    {"OutputDirDryRunMakesNoFolder",
     {"-n", "--output-dir", "out", "game.nds"},
     0,
     "'game.nds' -> 'out" DIR_SEP "game.nds': 4096 -> 1512 bytes, 2584 saved (dry run, nothing written)\n",
     "",
     {{"out", nullptr, 0}}},
    {"OutputDirThatIsTheInputsFolder",
     {"--output-dir", ".", "game.nds", "set/top.nds"},
     1,
     "'set/top.nds' -> './top.nds': 4096 -> 1512 bytes, 2584 saved\n"
     "total: 1 of 2 trimmed, 1 failed: 4096 -> 1512 bytes, 2584 saved\n",
     "romtrim: 'game.nds': would be the INPUT itself; use -i\n",
     {{"top.nds", "set/top.nds", 1512}}},
    // The INPUT that --output-dir would write in place stays an INPUT: the
    // other image of its name is not written over it either.
    {"OutputDirNeverOverAnInputThatIsRefused",
     {"-f", "--output-dir", "set/a/b", "set/a/b/game.nds", "game.nds"},
     1,
     "total: 0 of 2 trimmed, 2 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'set/a/b/game.nds': would be the INPUT itself; use -i\n"
     "romtrim: 'game.nds': its output 'set/a/b/game.nds' is another input of this run; nothing written\n",
     {}},
    {"OutputDirWhereTwoInputsMeet",
     {"--output-dir", "out", "game.nds", "set/a/b/game.nds", "other.IDS"},
     1,
     "'other.IDS' -> 'out" DIR_SEP "other.IDS': 8192 -> 3512 bytes, 4680 saved\n"
     "total: 1 of 3 trimmed, 2 failed: 8192 -> 3512 bytes, 4680 saved\n",
     "romtrim: 'game.nds': 'out" DIR_SEP "game.nds' is also the output of 'set/a/b/game.nds'; nothing written\n"
     "romtrim: 'set/a/b/game.nds': 'out/game.nds' is also the output of 'game.nds'; nothing written\n",
     {{"out/other.IDS", "other.IDS", 3512}}},
    {"OutputDirKeepsAnExistingOutput",
     {"--output-dir", "card", "mine.nds", "kept.nds"},
     1,
     "'card" DIR_SEP "kept.nds' is up to date\n"
     "total: 0 of 2 trimmed, 1 skipped, 1 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'card" DIR_SEP "mine.nds': exists; use --force to replace it\n",
     {}},
    {"OutputDirForceReplaces",
     {"-f", "--output-dir", "card", "mine.nds"},
     0,
     "'mine.nds' -> 'card" DIR_SEP "mine.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"card/mine.nds", "mine.nds", 1512}}},
    {"OutputDirBehindAFile",
     {"--output-dir", "blocker/nds", "game.nds", "other.IDS"},
     1,
     "total: 0 of 2 trimmed, 2 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'blocker': cannot make the folder: Not a directory\n"
     "romtrim: 'blocker': cannot make the folder: Not a directory\n",
     {}},
#ifdef _WIN32
    // cmd.exe leaves wildcards to the program; matching ignores case there.
    {"WildcardExpandedOnWindows",
     {"*.ids"},
     0,
     "'other.IDS' -> 'other_trim.ids': 8192 -> 3512 bytes, 4680 saved\n",
     "",
     {{"other_trim.ids", "other.IDS", 3512}}},
#endif
};

// Cases show by name in test listings and failures.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimCaseTest : public RomtrimTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimCaseTest, StatusStreamsAndFiles) {
  const TrimCase& c = GetParam();
  // The rows pin exact byte counts, as --bytes gives them.
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "--bytes");
  ProgramResult result = Run(args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);

  std::set<std::string> expectedNames;
  std::set<std::string> changed;
  for (const auto& [name, bytes] : Fixtures()) expectedNames.insert(name);
  for (const FileAfter& file : c.files) {
    changed.insert(file.name);
    const fs::path path = work() / file.name;
    if (!file.from) {
      EXPECT_FALSE(fs::exists(path)) << file.name;
      continue;
    }
    expectedNames.insert(file.name);
    EXPECT_EQ(ReadText(path), Expected(file)) << file.name;
  }
  for (const auto& [name, bytes] : Fixtures()) {
    if (!changed.count(name) && !IsFolderFixture(name)) {
      EXPECT_EQ(ReadText(work() / name), bytes) << name << " changed";
    }
  }
  EXPECT_EQ(Listing(), WithFolders(expectedNames));
}

INSTANTIATE_TEST_SUITE_P(Romtrim, TrimCaseTest, ::testing::ValuesIn(kTrimCases),
                         [](const ::testing::TestParamInfo<TrimCase>& p) {
                           return std::string(p.param.name);
                         });

// Without --bytes the text output gives sizes in binary units, the share a
// trim saves and the size a restore adds (the exact forms are pinned above).
struct HumanSizeCase {
  const char* name;
  std::vector<std::string> args;
  const char* out;
};

const HumanSizeCase kHumanSizeCases[] = {
    // A dry run gives the sizes of an output found up to date too.
    {"UpToDateDryRun", {"-n", "kept.nds"},
     "'kept_trim.nds' is up to date: 4.0 KiB -> 1.5 KiB, 63% saved (dry run, nothing written)\n"
     "total: 0 of 1 trimmed, 1 skipped: 0 bytes -> 0 bytes, 0% saved (dry run, nothing written)\n"},
    {"RestoreUpToDateDryRun", {"-n", "-r", "-o", "restored.nds", "old_trim.nds"},
     "'restored.nds' is up to date: 2.0 KiB -> 128.0 KiB, 126.0 KiB added (dry run, nothing written)\n"
     "total: 0 of 1 restored, 1 skipped: 0 bytes -> 0 bytes, 0 bytes added (dry run, nothing written)\n"},
    {"Trim", {"-n", "-o", "x.nds", "mine.nds"},
     "'mine.nds' -> 'x.nds': 4.0 KiB -> 1.5 KiB, 63% saved (dry run, nothing written)\n"},
    {"Restore", {"-n", "-r", "-o", "x.nds", "old_trim.nds"},
     "'old_trim.nds' -> 'x.nds': 2.0 KiB -> 128.0 KiB, 126.0 KiB added (padded with 0xFF) (dry run, nothing written)\n"},
    {"Totals", {"-n", "--output-dir", "out", "mine.nds", "old_trim.nds"},
     "'mine.nds' -> 'out" DIR_SEP "mine.nds': 4.0 KiB -> 1.5 KiB, 63% saved (dry run, nothing written)\n"
     "'old_trim.nds' -> 'out" DIR_SEP "old_trim.nds': 2.0 KiB -> 1.5 KiB, 26% saved (dry run, nothing written)\n"
     "total: 2 of 2 trimmed: 6.0 KiB -> 3.0 KiB, 50% saved (dry run, nothing written)\n"},
    {"RestoreTotals", {"-n", "-r", "--output-dir", "out", "old_trim.nds", "restored.nds"},
     "'old_trim.nds' -> 'out" DIR_SEP "old.nds': 2.0 KiB -> 128.0 KiB, 126.0 KiB added (padded with 0xFF) (dry run, nothing written)\n"
     "'restored.nds' -> 'out" DIR_SEP "restored.nds': 128.0 KiB -> 128.0 KiB, 0 bytes added (already at cartridge size, copied unchanged) (dry run, nothing written)\n"
     "total: 2 of 2 restored: 130.0 KiB -> 256.0 KiB, 126.0 KiB added (dry run, nothing written)\n"},
};

class HumanSizeTest : public RomtrimTest, public ::testing::WithParamInterface<HumanSizeCase> {};

TEST_P(HumanSizeTest, SizesInBinaryUnits) {
  const HumanSizeCase& c = GetParam();
  const ProgramResult result = Run(c.args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Romtrim, HumanSizeTest, ::testing::ValuesIn(kHumanSizeCases),
                         [](const ::testing::TestParamInfo<HumanSizeCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------
// Usage errors: status 2, a problem and a hint on stderr, nothing touched.
// Each problem the parser finds is in its own table (options_test.cpp); two
// of them here show what the program makes of one: a missing INPUT, and a
// combination refused once every option is read.

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* problem;
};

const UsageCase kUsageCases[] = {
    {"NoInput", {}, "no INPUT given"},
    {"OutputWithInPlace", {"-o", "x.nds", "-i", "game.nds"}, "-o and -i cannot be used together"},
    {"ListWithVerify", {"-l", "--verify", "game.nds"},
     "--list goes with none of -o, -i, --output-dir, --restore, --verify and --force"},
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageCaseTest : public RomtrimTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageCaseTest, ExitsTwoWithHint) {
  const UsageCase& c = GetParam();
  ProgramResult result = Run(c.args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("romtrim: ") + c.problem + "\n" + kHint);
  ExpectFixturesOnly();
}

INSTANTIATE_TEST_SUITE_P(Romtrim, UsageCaseTest, ::testing::ValuesIn(kUsageCases),
                         [](const ::testing::TestParamInfo<UsageCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------
// Help and version stop before any INPUT is looked at.

TEST_F(RomtrimTest, HelpListsEveryOptionAndTrimsNothing) {
  for (const char* flag : {"-h", "--help"}) {
    ProgramResult result = Run({flag, "game.nds"});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.err, "") << flag;
    EXPECT_EQ(result.out.rfind("Usage: romtrim [OPTIONS] INPUT...\n", 0), 0u) << result.out;
    for (const char* option : {"-o, --output PATH", "--output-dir DIR", "-i, --in-place", "-n, --dry-run",
                               "-q, --quiet", "-r, --restore", "--fill BYTE", "-f, --force", "-l, --list",
                               "-j, --jobs N", "--only-matched", "--dat-names", "-h, --help", "-V, --version"})
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  ExpectFixturesOnly();
}

TEST_F(RomtrimTest, VersionComesFromTheProject) {
  for (const char* flag : {"-V", "--version"}) {
    ProgramResult result = Run({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.out, "romtrim (Vamu ROM Trimmer) " ROMTRIM_VERSION "\n") << flag;
    EXPECT_EQ(result.err, "") << flag;
  }
}

#ifndef _WIN32
// Two names of one file given to -i would cut it twice: the plan refuses
// both, and the file keeps its bytes; copies of them are two outputs.
TEST_F(RomtrimTest, HardLinksCutInPlaceAreOneOutput) {
  fs::create_hard_link(work() / "mine.nds", work() / "link.nds");
  const std::string before = ReadText(work() / "mine.nds");
  const ProgramResult cut = Run({"-i", "mine.nds", "link.nds"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err,
            "romtrim: 'mine.nds': 'mine.nds' is also the output of 'link.nds'; nothing written\n"
            "romtrim: 'link.nds': 'link.nds' is also the output of 'mine.nds'; nothing written\n");
  EXPECT_TRUE(ReadText(work() / "mine.nds") == before) << "the file was cut";
  const ProgramResult copies = Run({"-q", "--output-dir", "out", "mine.nds", "link.nds"});
  EXPECT_EQ(copies.status, 0) << copies.err;
  EXPECT_TRUE(ReadText(work() / "out/link.nds") == ReadText(work() / "out/mine.nds"));
}
#endif

// ---------------------------------------------------------------------------
// Whole folders (-R), the health view (--info) and --json, on a tree of mixed
// names.

// A header with every field --info shows, and its checksum (0xB5AC, worked
// out once apart from romtrim) when `goodCrc`.
std::string InfoRom(bool goodCrc, std::size_t size = 64 << 10) {
  vamu::test::ImageSpec spec = RomSpec(20000, size);
  spec.blankHeader = 0x15E;
  spec.title = "VAMUTESTGAME";
  spec.gameCode = "AVMJ";
  spec.makerCode = "01";
  spec.unitCode = 0x00;  // DS
  spec.capacity = 0x03;  // 1 MiB
  spec.romVersion = 0x03;
  spec.headerCrc = goodCrc ? 0xB5AC : 0x0000;
  return vamu::test::BuildText(spec);
}

class TreeTest : public RomtrimTest {
 protected:
  void Put(const std::string& name, const std::string& bytes) {
    const fs::path path = work() / fs::u8path(name);  // UTF-8 on Windows too
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void MakeTree() {
    Put("roms/b.nds", MakeRom(1000, 4096));
    Put("roms/A.IDS", MakeRom(2000, 8192));
    Put("roms/sub/c.nds", MakeRom(1000, 4096, {3000}));
    Put("roms/sub/c_trim.nds", MakeRom(1000, 1512));
    Put("roms/notes.txt", "not a ROM");
    Put("roms/short.nds", MakeRom(5000, 4096));
#ifndef _WIN32
    fs::create_directory_symlink("..", work() / "roms/sub/loop");
#endif
  }
};

TEST_F(TreeTest, RecursiveWalksSortedSkipsCopiesAndLoops) {
  MakeTree();
  const ProgramResult plain = Run({"roms"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "romtrim: 'roms': Is a directory; give -R to go through folders\n");

  // The folder typed with '/', which romtrim.exe keeps in the names it
  // finds too (a folder typed without one gets Windows' own there).
  const ProgramResult r = Run({"--bytes", "-R", "roms/"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "'roms/A.IDS' -> 'roms/A_trim.ids': 8192 -> 2512 bytes, 5680 saved\n"
            "'roms/b.nds' -> 'roms/b_trim.nds': 4096 -> 1512 bytes, 2584 saved\n"
            "'roms/short.nds' -> 'roms/short_trim.nds': 4096 -> 4096 bytes, 0 saved\n"
            "'roms/sub/c_trim.nds': a trimmed copy already, skipped\n"
            "total: 3 of 5 trimmed, 1 skipped, 1 failed: 16384 -> 8120 bytes, 8264 saved\n");
  // The copy that was there is an INPUT the walk found, and holds other
  // bytes than this trim writes: never written.
  const char kCopyIsInput[] =
      "romtrim: 'roms/sub/c.nds': its output 'roms/sub/c_trim.nds' is another input of this run; nothing written\n";
  EXPECT_EQ(r.err,
            std::string("romtrim: 'roms/short.nds': warning: ends 904 bytes before the used area its header "
                        "declares (damaged, or cut by another tool); kept whole\n") +
                kCopyIsInput);
  EXPECT_FALSE(fs::exists(work() / "roms/sub/c_trim_trim.nds"));
  EXPECT_FALSE(fs::exists(work() / "roms/notes_trim.txt"));

  // Run twice: the outputs written are up to date, every _trim copy is
  // skipped, and the one kept is still never written, --force or not.
  const ProgramResult again = Run({"--bytes", "-R", "roms/"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out,
            "'roms/A_trim.ids' is up to date\n"
            "'roms/A_trim.ids': a trimmed copy already, skipped\n"
            "'roms/b_trim.nds' is up to date\n"
            "'roms/b_trim.nds': a trimmed copy already, skipped\n"
            "'roms/short_trim.nds' is up to date\n"
            "'roms/short_trim.nds': a trimmed copy already, skipped\n"
            "'roms/sub/c_trim.nds': a trimmed copy already, skipped\n"
            "total: 0 of 8 trimmed, 7 skipped, 1 failed: 0 -> 0 bytes, 0 saved\n");
  EXPECT_EQ(again.err, kCopyIsInput);
  EXPECT_FALSE(fs::exists(work() / "roms/b_trim_trim.nds"));

  const std::string copy = ReadText(work() / "roms/sub/c_trim.nds");
  const ProgramResult forced = Run({"-R", "-q", "-f", "roms/"});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err, kCopyIsInput);
  EXPECT_TRUE(ReadText(work() / "roms/sub/c_trim.nds") == copy) << "a copy found by the walk was written";
}

// A DIR inside the folder walked holds copies, not INPUTs: a second run
// finds them up to date and walks no deeper.
TEST_F(TreeTest, OutputDirInsideTheWalkedFolder) {
  MakeTree();
  const ProgramResult r = Run({"-R", "-q", "--output-dir", "roms/card", "roms"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(work() / "roms/card/sub/c_trim.nds"), MakeRom(1000, 1512));
  EXPECT_EQ(ReadText(work() / "roms/card/sub/c.nds"), MakeRom(1000, 4096, {3000}).substr(0, 3512));
  const ProgramResult again = Run({"--bytes", "-R", "--output-dir", "roms/card", "roms"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "'roms/card/A.IDS' is up to date\n"
            "'roms/card/b.nds' is up to date\n"
            "'roms/card/short.nds' is up to date\n"
            "'roms/card/sub/c.nds' is up to date\n"
            "'roms/card/sub/c_trim.nds' is up to date\n"
            "total: 0 of 5 trimmed, 5 skipped: 0 -> 0 bytes, 0 saved\n");
  EXPECT_FALSE(fs::exists(work() / "roms/card/card"));

  const ProgramResult self = Run({"--json", "--output-dir", "roms/sub", "roms/sub/c.nds"});
  EXPECT_EQ(self.status, 1);
  const nlohmann::json line = nlohmann::json::parse(self.out.substr(0, self.out.find('\n')));
  EXPECT_EQ(line["error"]["errno"], "EISSELF");
  EXPECT_EQ(line["output"], "roms/sub/c.nds");
}

TEST_F(TreeTest, InfoAsJsonReadsBackWithAParser) {
  MakeTree();
  Put("good.nds", InfoRom(true));
  Put("badcrc.nds", InfoRom(false));
  const ProgramResult r = Run({"--info", "--json", "good.nds", "badcrc.nds", "roms/short.nds",
                               "roms/b.nds", "missing.nds"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "romtrim: 'missing.nds': No such file or directory\n");
  std::vector<nlohmann::json> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 6u);
  const nlohmann::json& good = lines[0]["info"];
  EXPECT_EQ(good["title"], "VAMUTESTGAME");
  EXPECT_EQ(good["gameCode"], "AVMJ");
  EXPECT_EQ(good["makerCode"], "01");
  EXPECT_EQ(good["unit"], "DS");
  EXPECT_EQ(good["romVersion"], 3);
  EXPECT_EQ(good["capacity"], 1 << 20);
  EXPECT_EQ(good["usedSize"], 20000);
  EXPECT_EQ(good["keptLength"], 20512);
  EXPECT_EQ(good["headerCrc"]["ok"], true);
  EXPECT_EQ(good["headerCrc"]["computed"], 0xB5AC);
  EXPECT_EQ(good["state"], "trimmable");
  EXPECT_EQ(lines[1]["info"]["headerCrc"]["ok"], false);
  EXPECT_EQ(lines[2]["info"]["state"], "short");
  EXPECT_EQ(lines[3]["info"]["state"], "trimmable");
  EXPECT_EQ(lines[4]["outcome"], "failed");
  EXPECT_EQ(lines[4]["error"]["errno"], "ENOENT");
  EXPECT_EQ(lines[5]["totals"]["inputs"], 5);
  EXPECT_EQ(lines[5]["totals"]["failed"], 1);
  // --info writes nothing.
  EXPECT_FALSE(fs::exists(work() / "good_trim.nds"));
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Files that are too small for a DS header, or a DSi header cut before its
// DSi used size: --info names their state, and a trim's record holds the
// warning as a note.
struct OddFileCase {
  const char* name;
  std::string bytes;
  const char* state;
  const char* detail;  // a line of the --info block
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

std::string DsiHeaderCutAt(std::size_t size) {
  vamu::test::ImageSpec spec = RomSpec(0x100, size);
  spec.unitCode = 0x02;  // DS with DSi enhancements
  return vamu::test::BuildText(spec);
}

const OddFileCase kOddFiles[] = {
    {"Empty", "", "not an image", "  state:            not an image (shorter than the 352-byte DS header)\n"},
    {"HundredBytes", std::string(100, '\0'), "not an image", "  used size:        0 bytes\n"},
    {"JustBelowTheHeader", MakeRom(100, 0x15F), "not an image", "  header checksum:  missing"},
    {"DsiUsedSizePastTheEnd", DsiHeaderCutAt(0x200), "short",
     "  DSi used size:    past the end of the file (at 0x210)\n"},
};

class OddFileTest : public TreeTest, public testing::WithParamInterface<OddFileCase> {};

TEST_P(OddFileTest, InfoNamesItsStateAndTrimNotesIt) {
  const OddFileCase& c = GetParam();
  Put("odd.nds", c.bytes);
  const ProgramResult info = Run({"-I", "odd.nds"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("  state:            " + std::string(c.state)), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(c.detail), std::string::npos) << info.out;
  const std::vector<nlohmann::json> json = JsonLines(Run({"-I", "--json", "odd.nds"}).out);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["info"]["state"], c.state);
  if (std::string(c.state) == "not an image") {
    const ProgramResult trim = Run({"--json", "odd.nds"});
    EXPECT_EQ(trim.status, 0) << trim.err;
    const std::vector<nlohmann::json> lines = JsonLines(trim.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["notes"],
              nlohmann::json::array({"not an image: shorter than the 352-byte DS header; kept whole"}));
    EXPECT_EQ(ReadText(work() / "odd_trim.nds"), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Romtrim, OddFileTest, testing::ValuesIn(kOddFiles),
                         [](const testing::TestParamInfo<OddFileCase>& p) { return p.param.name; });

TEST_F(TreeTest, JsonNotesTellAShortImageFromAGoodOne) {
  MakeTree();
  const std::vector<nlohmann::json> lines = JsonLines(Run({"--json", "-n", "roms/short.nds", "roms/b.nds"}).out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["notes"], nlohmann::json::array({"ends 904 bytes before the used area its header declares "
                                                      "(damaged, or cut by another tool); kept whole"}));
  EXPECT_FALSE(lines[1].contains("notes"));
}

// What --info tells of a dump, in words and in JSON, for images built to
// show each check.
struct DumpCheckCase {
  const char* file;
  std::uint32_t arm9Offset;
  bool licensedLogo;
  bool decrypted;
  std::size_t size;
  // The lines --info gives, and the JSON fields behind them.
  const char* logo;
  const char* area;
  const char* areaCheck;
  const char* overdump;
  bool overdumpJson;
};

const DumpCheckCase kDumpChecks[] = {
    {"licensed.nds", 0x4000, true, false, 1 << 20, "OK (0xCF56, header says 0xCF56)", "encrypted", "OK", "no", false},
    {"decrypted.nds", 0x4000, false, true, 1 << 20, "bad", "decrypted", "not checked (decrypted)", "no", false},
    {"homebrew.nds", 0x8000, false, false, 1 << 20, "bad", "none", "none", "no", false},
    {"over.nds", 0x4000, true, false, (1 << 20) + 4096, "OK", "encrypted", "OK", "yes, 4096 bytes beyond the cartridge", true},
    {"tiny.nds", 0x4000, false, false, 0x100, "missing (header too short)", "none", "none", "no", false},
};

std::string DumpCheckRom(const DumpCheckCase& c) {
  std::string image = InfoRom(true, c.size);
  auto put16 = [&image](std::size_t at, unsigned v) {
    if (at + 2 > image.size()) return;
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  put16(vamu::kArm9RomOffsetOffset, c.arm9Offset & 0xFFFF);
  put16(vamu::kArm9RomOffsetOffset + 2, c.arm9Offset >> 16);
  if (c.licensedLogo) {
    // The last two logo bytes made to give the licensed checksum.
    auto* logo = reinterpret_cast<unsigned char*>(&image[vamu::kLogoOffset]);
    const std::size_t length = vamu::kLogoCrcOffset - vamu::kLogoOffset;
    for (unsigned v = 0; v <= 0xFFFF && vamu::ComputeHeaderCrc(logo, length) != vamu::kLicensedLogoCrc; ++v) {
      logo[length - 2] = static_cast<unsigned char>(v);
      logo[length - 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  put16(vamu::kLogoCrcOffset, vamu::kLicensedLogoCrc);
  if (c.decrypted) {
    for (std::size_t at : {vamu::kSecureAreaOffset, vamu::kSecureAreaOffset + 4}) {
      put16(at, vamu::kDecryptedSecureAreaMark & 0xFFFF);
      put16(at + 2, vamu::kDecryptedSecureAreaMark >> 16);
    }
  }
  if (image.size() >= 0x8000) {
    put16(vamu::kSecureAreaCrcOffset,
          vamu::ComputeHeaderCrc(reinterpret_cast<const unsigned char*>(&image[vamu::kSecureAreaOffset]),
                                 vamu::kSecureAreaSize));
  }
  return image;
}

std::string InfoLine(const std::string& block, const std::string& label) {
  const std::size_t at = block.find("  " + label + ":");
  if (at == std::string::npos) return "(no " + label + " line)";
  const std::size_t start = block.find_first_not_of(' ', at + label.size() + 3);
  return block.substr(start, block.find('\n', start) - start);
}

TEST_F(TreeTest, InfoTellsTheDumpChecks) {
  std::vector<std::string> args = {"--info"};
  for (const DumpCheckCase& c : kDumpChecks) {
    Put(c.file, DumpCheckRom(c));
    args.push_back(c.file);
  }
  const ProgramResult text = Run(args);
  ASSERT_EQ(text.status, 0) << text.err;
  args.push_back("--json");
  const ProgramResult json = Run(args);
  ASSERT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.out);
  for (const DumpCheckCase& c : kDumpChecks) {
    SCOPED_TRACE(c.file);
    const std::size_t at = text.out.find(std::string("'") + c.file + "'\n");
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string block = text.out.substr(at, text.out.find("  state:", at) - at);
    EXPECT_EQ(InfoLine(block, "logo checksum").rfind(c.logo, 0), 0u) << block;
    EXPECT_EQ(InfoLine(block, "secure area"), c.area);
    EXPECT_EQ(InfoLine(block, "secure checksum").rfind(c.areaCheck, 0), 0u) << block;
    EXPECT_EQ(InfoLine(block, "overdump"), c.overdump);

    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json info = nlohmann::json::parse(line)["info"];
    EXPECT_EQ(std::string(info["logoCrc"]["check"]).rfind(std::string(c.logo).substr(0, 2), 0), 0u);
    EXPECT_EQ(info["secureArea"]["state"], c.area);
    EXPECT_EQ(info["secureArea"]["crc"]["check"], c.areaCheck);
    EXPECT_EQ(info["overdump"], c.overdumpJson);
  }
}

// The banner --info reads where the header points: its state, checksum and
// titles, in words and in JSON, for a banner that is whole, damaged, cut
// short or missing.
enum class BannerKind { Whole, Damaged, CutShort, NoneNamed };

// An image of `code` with a banner of `kind` at 0x8000 holding `english`
// (and a Japanese and a French title).
std::string BannerRom(BannerKind kind, const std::string& code, unsigned char unit, std::size_t size,
                      std::uint32_t used, const std::u16string& english) {
  vamu::test::ImageSpec spec = RomSpec(used, size);
  spec.gameCode = code;
  spec.unitCode = unit;
  if (unit != 0x00) spec.dsiSize = used;  // a DSi title's DSi area ends with its used area
  vamu::test::Bytes banner = vamu::test::MakeBanner(0x0001, {u"\u30B2\u30FC\u30E0", english, u"Jeu"});
  if (kind == BannerKind::Damaged) banner[0x340] ^= 0x01;  // the first English character
  if (kind == BannerKind::CutShort) {
    spec.size = 0x8000 + banner.size() - 16;
    banner.resize(banner.size() - 16);
  }
  vamu::test::Bytes offset(4);
  vamu::test::PutLe32(offset.data(), kind == BannerKind::NoneNamed ? 0 : 0x8000);
  spec.put.push_back({vamu::kBannerOffsetOffset, offset});
  if (kind != BannerKind::NoneNamed) spec.put.push_back({0x8000, banner});
  return vamu::test::BuildText(spec);
}

struct BannerInfoCase {
  const char* name;
  BannerKind kind;
  // The lines of the --info block, and what --json holds.
  const char* banner;
  const char* checksum;  // "" for no such line
  const char* english;
  const char* jsonState;
};

void PrintTo(const BannerInfoCase& c, std::ostream* os) { *os << c.name; }

const BannerInfoCase kBannerInfoCases[] = {
    {"Whole", BannerKind::Whole, "OK (version 0x0001)", "OK", "'Vamu Quest / Second line'", "ok"},
    {"Damaged", BannerKind::Damaged, "OK (version 0x0001)", "bad", "'Wamu Quest / Second line'", "ok"},
    {"CutShort", BannerKind::CutShort, "short (the file ends inside it)", "", "", "short"},
    {"NoneNamed", BannerKind::NoneNamed, "missing (the header names none within the file)", "", "", "missing"},
};

class BannerInfoTest : public TreeTest, public testing::WithParamInterface<BannerInfoCase> {};

TEST_P(BannerInfoTest, InfoShowsTheBanner) {
#ifdef _WIN32
  GTEST_SKIP() << "the archive is made by the system's zip, which Windows has not";
#endif
  const BannerInfoCase& c = GetParam();
  Put("b.nds", BannerRom(c.kind, "BVQE", 0x00, 64 << 10, 20000, u"Vamu Quest\nSecond line"));
  // As a file, and as a member of an archive, read as it unpacks.
  ASSERT_EQ(std::system(("cd '" + work().string() + "' && zip -q b.zip b.nds").c_str()), 0);
  for (const char* input : {"b.nds", "b.zip"}) {
    const ProgramResult r = Run({"-I", input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(InfoLine(r.out, "banner"), c.banner) << r.out;
    EXPECT_EQ(InfoLine(r.out, "banner checksum"), *c.checksum ? c.checksum : "(no banner checksum line)") << r.out;
    EXPECT_EQ(InfoLine(r.out, "title (English)"), *c.english ? c.english : "(no title (English) line)") << r.out;
    if (*c.english) {
      EXPECT_EQ(InfoLine(r.out, "title (Japanese)"), "'\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0'") << r.out;
      EXPECT_EQ(InfoLine(r.out, "title (French)"), "'Jeu'") << r.out;
      // The English title comes first; languages without a title are left out.
      EXPECT_LT(r.out.find("title (English)"), r.out.find("title (Japanese)"));
      EXPECT_EQ(r.out.find("title (German)"), std::string::npos) << r.out;
    }
    const ProgramResult json = Run({"-I", "--json", input});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json banner = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')))["info"]["banner"];
    EXPECT_EQ(banner["state"], c.jsonState);
    if (*c.checksum) {
      EXPECT_EQ(banner["checksum"]["ok"], std::string(c.checksum) == "OK");
      EXPECT_EQ(banner["version"], 1);
      EXPECT_EQ(banner["titles"]["english"], std::string(c.english[1] == 'V' ? "V" : "W") + "amu Quest\nSecond line");
      EXPECT_EQ(banner["titles"]["french"], "Jeu");
      EXPECT_EQ(banner["titles"].size(), 3u) << banner;
    } else {
      EXPECT_TRUE(banner["checksum"].is_null()) << banner;
      EXPECT_TRUE(banner["titles"].empty()) << banner;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Romtrim, BannerInfoTest, testing::ValuesIn(kBannerInfoCases),
                         [](const testing::TestParamInfo<BannerInfoCase>& p) { return p.param.name; });


// A name of East Asian wide characters takes two columns a character, as
// the terminal shows it: the next column starts where the other lines' do.
TEST_F(TreeTest, ListAlignsWideNames) {
  Put(u8"\u30B2\u30FC\u30E0.nds", MakeRom(3000, 8192));
  Put("abcdefghijk.nds", MakeRom(3000, 8192));
  const ProgramResult r = Run({"-l", u8"\u30B2\u30FC\u30E0.nds", "abcdefghijk.nds"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 12 columns, padded to the other name's 17, then the gap of two.
  const std::string wide = u8"'\u30B2\u30FC\u30E0.nds'" + std::string(7, ' ');
  const std::string narrow = "\n'abcdefghijk.nds'  ";
  ASSERT_GT(r.out.size(), wide.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, wide.size()), wide) << r.out;
  EXPECT_NE(r.out[wide.size()], ' ') << r.out;
  const std::size_t second = r.out.find(narrow);
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_NE(r.out[second + narrow.size()], ' ') << r.out;
}
// --list: a line an image (files, members, -R), in INPUT order also with
// -j, its columns as wide as the whole listing needs; the same records as
// --info with --json.
TEST_F(TreeTest, ListAlignsOneLineAnImageInInputOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "the archive is made by the system's zip, which Windows has not";
#endif
  Put("list/a.nds", BannerRom(BannerKind::Whole, "AVQE", 0x00, 64 << 10, 20000, u"Vamu Quest\nSecond line"));
  Put("list/sub/long name.nds", BannerRom(BannerKind::NoneNamed, "BXYJ", 0x02, 40000, 40000, u""));
  Put("packed.nds", BannerRom(BannerKind::Whole, "C\x01ZP", 0x03, 48 << 10, 48 << 10, u"Caf\u00E9"));
  ASSERT_EQ(std::system(("cd '" + work().string() + "' && zip -q -m p.zip packed.nds").c_str()), 0);
  Put("cut.nds", BannerRom(BannerKind::CutShort, "DCUT", 0x00, 0, 20000, u"Cut"));
  const char kListing[] =
      "'p.zip' (packed.nds)      'C'$'\\001''ZP'  DSi           0xFF  trimmed    49152  49152  Caf\xC3\xA9\n"
      "'list/a.nds'              AVQE            DS            0xFF  trimmable  65536  35391  Vamu Quest / Second line\n"
      "'list/sub/long name.nds'  BXYJ            DSi-enhanced  0xFF  trimmed    40000  40000  (no banner)\n"
      "'cut.nds'                 DCUT            DS            0x00  trimmable  34864  34372  (banner cut short)\n"
      "total: 4 of 4 read: 185.1 KiB -> 155.2 KiB, 16% saved (would be)\n";
  for (const char* jobs : {"1", "4"}) {
    const ProgramResult r = Run({"-l", "-j", jobs, "-R", "p.zip", "list", "cut.nds"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kListing) << "-j " << jobs;
  }
  const ProgramResult listJson = Run({"--list", "--json", "-R", "p.zip", "list", "cut.nds"});
  const ProgramResult infoJson = Run({"--info", "--json", "-R", "p.zip", "list", "cut.nds"});
  EXPECT_EQ(listJson.status, 0) << listJson.err;
  EXPECT_EQ(listJson.out, infoJson.out);
  EXPECT_NE(listJson.out.find("\"english\":\"Vamu Quest\\nSecond line\""), std::string::npos) << listJson.out;
  // -q lists nothing; a failure is told on standard error and listed not.
  EXPECT_EQ(Run({"-l", "-q", "cut.nds"}).out, "");
  const ProgramResult missing = Run({"-l", "cut.nds", "gone.nds"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out.rfind("'cut.nds'  DCUT  DS  0x00  trimmable  34864  34372  (banner cut short)\n", 0), 0u)
      << missing.out;
  EXPECT_NE(missing.err.find("'gone.nds'"), std::string::npos) << missing.err;
}

TEST_F(TreeTest, JsonCoversTrimRestoreAndSkip) {
  MakeTree();
  const ProgramResult r = Run({"--json", "roms/b.nds", "roms/sub/c_trim.nds"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["action"], "trim");
  EXPECT_EQ(lines[0]["outcome"], "trimmed");
  EXPECT_EQ(lines[0]["output"], "roms/b_trim.nds");
  EXPECT_EQ(lines[0]["sizeBefore"], 4096);
  EXPECT_EQ(lines[0]["sizeAfter"], 1512);
  EXPECT_EQ(lines[0]["saved"], 2584);
  EXPECT_EQ(lines[1]["outcome"], "skipped");
  EXPECT_EQ(lines[2]["totals"]["skipped"], 1);

  // Every failure carries an errno name, those of the plan too.
  const ProgramResult failed = Run({"--json", "", "roms/b.nds", "./roms/b.nds", "roms/notes.txt"});
  EXPECT_EQ(failed.status, 1);
  std::map<std::string, std::string> names;
  std::istringstream failedIn(failed.out);
  for (std::string line; std::getline(failedIn, line);) {
    const nlohmann::json obj = nlohmann::json::parse(line);
    if (obj.contains("error")) names[obj["input"]] = obj["error"]["errno"];
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"", "ENOENT"},
                                                       {"roms/b.nds", "ESAMEOUTPUT"},
                                                       {"./roms/b.nds", "ESAMEOUTPUT"},
                                                       {"roms/notes.txt", "ENOOUTPUTNAME"}}));

  const ProgramResult back = Run({"--json", "-r", "roms/b_trim.nds", "-o", "roms/b2.nds"});
  ASSERT_EQ(back.status, 0) << back.err;
  const nlohmann::json restored = nlohmann::json::parse(back.out.substr(0, back.out.find('\n')));
  EXPECT_EQ(restored["action"], "restore");
  EXPECT_EQ(restored["outcome"], "restored");
  EXPECT_EQ(restored["added"], 2048 - 1512);  // no DS capacity byte: the next power of two
}

#ifndef _WIN32
// A name that is not UTF-8 still gives valid JSON (U+FFFD for the bad byte).
TEST_F(TreeTest, JsonOfANameThatIsNotUtf8) {
  Put("bad\xFF.nds", MakeRom(1000, 4096));
  const ProgramResult r = Run({"--json", "-n", "bad\xFF.nds"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json line = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(line["input"], "bad\xEF\xBF\xBD.nds");
  EXPECT_EQ(line["action"], "dry-run");
}
#endif

// ---------------------------------------------------------------------------
// --verify and --dat: a DAT made from untrimmed images (one of a size that is
// no power of two), then trim, verify and restore back byte for byte.

// An image of `size` bytes with a game code, used to `used`, then `fill`.
std::string DumpRom(const std::string& code, std::uint32_t used, std::size_t size, char fill) {
  vamu::test::ImageSpec spec = RomSpec(used, size);
  spec.filler = static_cast<unsigned char>(fill);
  spec.gameCode = code;
  return vamu::test::BuildText(spec);
}

// An entry of `image` in a clrmamepro DAT; its rom is named `rom`, or the
// game's name with .nds.
std::string DatLine(const std::string& name, const std::string& code, const std::string& image,
                    const std::string& rom = "") {
  vamu::Hasher h;
  h.Update(image.data(), image.size());
  const vamu::Digests d = h.Result();
  return "game (\n\tname \"" + name + "\"\n\tserial \"" + code + "\"\n\trom ( name \"" +
         (rom.empty() ? name + ".nds" : rom) + "\" size " + std::to_string(image.size()) + " crc " + vamu::ToHex(d.crc32) + " md5 " +
         vamu::ToHex(d.md5) + " sha1 " + vamu::ToHex(d.sha1) + " serial \"" + code + "\" )\n)\n";
}

class VerifyTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    odd_ = DumpRom("AVMA", 100000, 3000000, '\xFF');  // a demo: no power of two
    zero_ = DumpRom("AVMB", 200000, 1 << 20, '\0');   // 0x00 filler
    Put("odd.nds", odd_);
    Put("zero.nds", zero_);
    Put("games.dat", "clrmamepro (\n\tname \"test\"\n)\n\n" + DatLine("Odd Demo (World)", "AVMA", odd_) +
                         DatLine("Zero Game (World)", "AVMB", zero_));
  }
  std::string odd_, zero_;
};

// A copy padded with 0x00 and known to no DAT: --verify gives the digests
// of the dump it restores to, and a forced restore by a DAT that lacks it
// pads with the copy's filler, as a restore without a DAT does.
TEST_F(VerifyTest, UnmatchedCopyKeepsItsFiller) {
  vamu::test::ImageSpec spec = RomSpec(200000, 1 << 20);
  spec.filler = 0x00;
  spec.gameCode = "AVMC";
  spec.capacity = 3;  // 1 MiB: the capacity rule restores the whole dump
  const std::string dump = vamu::test::BuildText(spec);
  Put("zeroed.nds", dump);
  ASSERT_EQ(Run({"-q", "zeroed.nds"}).status, 0);
  Put("odd.dat", "clrmamepro (\n\tname \"t\"\n)\n" + DatLine("Odd Demo (World)", "AVMA", odd_));
  vamu::Hasher h;
  h.Update(dump.data(), dump.size());
  const vamu::Digests d = h.Result();
  for (const std::vector<std::string>& dat : {std::vector<std::string>{}, std::vector<std::string>{"--dat", "odd.dat"}}) {
    std::vector<std::string> args = {"--verify", "--json"};
    args.insert(args.end(), dat.begin(), dat.end());
    args.push_back("zeroed_trim.nds");
    const std::vector<nlohmann::json> lines = JsonLines(Run(args).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["fill"], "0x00") << lines[0];
    EXPECT_EQ(lines[0]["md5"], vamu::ToHex(d.md5)) << lines[0];
    EXPECT_EQ(lines[0]["sha1"], vamu::ToHex(d.sha1)) << lines[0];
  }
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"-r", "-f", "--dat", "odd.dat", "-o", "back.nds", "zeroed_trim.nds"};
    if (dryRun) args.insert(args.begin(), "-n");
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(unverified: no match in the DAT, fill 0x00)"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ReadText(work() / "back.nds") == dump);
}

TEST_F(VerifyTest, TrimVerifyRestoreGivesTheDumpBack) {
  ASSERT_EQ(Run({"-q", "odd.nds", "zero.nds"}).status, 0);
  const ProgramResult v = Run({"--verify", "--dat", "games.dat", "odd_trim.nds", "zero_trim.nds"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.out.find("'odd_trim.nds': matches 'Odd Demo (World)' (3000000 bytes, fill 0xFF)"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("'zero_trim.nds': matches 'Zero Game (World)' (1048576 bytes, fill 0x00)"), std::string::npos) << v.out;

  const ProgramResult r = Run({"-r", "--dat", "games.dat", "-o", "odd_back.nds", "odd_trim.nds"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(work() / "odd_back.nds"), odd_);
  const ProgramResult z = Run({"-r", "--dat", "games.dat", "-o", "zero_back.nds", "zero_trim.nds"});
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(ReadText(work() / "zero_back.nds"), zero_);

  // Without a DAT, a restore takes the filler the copy ends in, and -I
  // tells it beforehand.
  for (const auto& [copy, fill] : {std::make_pair("zero_trim.nds", "0x00"), std::make_pair("odd_trim.nds", "0xFF")}) {
    SCOPED_TRACE(copy);
    const ProgramResult info = Run({"-I", copy});
    EXPECT_NE(info.out.find(std::string("\n  restore filler:   ") + fill + "\n"), std::string::npos) << info.out;
    const ProgramResult json = Run({"-I", "--json", copy});
    EXPECT_EQ(nlohmann::json::parse(json.out.substr(0, json.out.find('\n')))["info"]["restoreFill"], fill);
    const ProgramResult plainRestore = Run({"-r", "--json", "-o", "plain_back.nds", copy});
    EXPECT_EQ(plainRestore.status, 0) << plainRestore.err;
    EXPECT_EQ(nlohmann::json::parse(plainRestore.out.substr(0, plainRestore.out.find('\n')))["fill"], fill);
    const std::string trimmed = ReadText(work() / copy);
    const std::string back = ReadText(work() / "plain_back.nds");
    ASSERT_GT(back.size(), trimmed.size());
    EXPECT_TRUE(back.compare(0, trimmed.size(), trimmed) == 0);
    EXPECT_EQ(back.find_first_not_of(fill[2] == '0' ? '\0' : '\xFF', trimmed.size()), std::string::npos)
        << "restored with another filler";
    fs::remove(work() / "plain_back.nds");
  }

  // Without a DAT: the checksums of the image as the capacity rule restores it.
  const ProgramResult plain = Run({"--verify", "--json", "odd.nds"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const nlohmann::json line = nlohmann::json::parse(plain.out.substr(0, plain.out.find('\n')));
  vamu::Hasher h;
  h.Update(odd_.data(), odd_.size());
  h.UpdateFill(0xFF, (std::uint64_t{1} << 22) - odd_.size());  // next power of two: 4 MiB
  EXPECT_EQ(line["sha1"], vamu::ToHex(h.Result().sha1));
  EXPECT_EQ(line["sizeAfter"], 1 << 22);
}

TEST_F(VerifyTest, AWrongByteIsNoMatchAndNotRestored) {
  std::string bad = odd_;
  bad[50000] ^= 0x01;
  Put("bad.nds", bad);
  ASSERT_EQ(Run({"-q", "bad.nds"}).status, 0);
  const ProgramResult v = Run({"--verify", "--dat", "games.dat", "bad_trim.nds"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "romtrim: 'bad_trim.nds': no match in the DAT\n");
  const ProgramResult r = Run({"-r", "--dat", "games.dat", "bad_trim.nds"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no match in the DAT; not restored"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(work() / "bad.nds"), bad) << "an unverified restore was written";
  const ProgramResult forced = Run({"-r", "-f", "--dat", "games.dat", "-o", "bad_back.nds", "bad_trim.nds"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.out.find("(unverified: no match in the DAT, fill 0xFF)"), std::string::npos) << forced.out;
}

// Have and miss: each DAT's entries found and missing, an image of no entry
// unknown, a second image of one entry a duplicate, and the fixdat of what
// is missing read back.
TEST_F(VerifyTest, HaveMissUnknownDuplicateAndFixdat) {
  const std::string never = DumpRom("AVMC", 5000, 1 << 17, '\xFF');
  Put("three.dat", "clrmamepro (\n\tname \"test\"\n)\n\n" + DatLine("Odd Demo (World)", "AVMA", odd_) +
                       DatLine("Zero Game (World)", "AVMB", zero_) + DatLine("Never Here (Japan)", "AVMC", never));
  Put("again.nds", odd_);
  std::string bad = zero_;
  bad[1000] ^= 0x01;
  Put("bad.nds", bad);
  const std::vector<std::string> args = {"--verify", "--dat", "three.dat", "--fixdat", "missing.dat",
                                         "odd.nds",  "again.nds", "bad.nds"};
  const ProgramResult v = Run(args);
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "romtrim: 'bad.nds': no match in the DAT\n");
  EXPECT_NE(v.out.find("'again.nds': matches 'Odd Demo (World)' (3000000 bytes, fill 0xFF), a duplicate of 'odd.nds'\n"),
            std::string::npos) << v.out;
  EXPECT_NE(v.out.find("'bad.nds': unknown"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("'three.dat': 1 of 3 entries found, 2 missing\n1 image unknown, 1 duplicate\n"
                       "fixdat 'missing.dat': 2 missing entries\n"),
            std::string::npos) << v.out;

  const vamu::DatFile fixdat = vamu::ReadDatFile((work() / "missing.dat").string());
  ASSERT_EQ(fixdat.status, vamu::DatStatus::Ok) << fixdat.error;
  EXPECT_EQ(fixdat.name.rfind("test fixdat ", 0), 0u) << fixdat.name;
  ASSERT_EQ(fixdat.entries.size(), 2u);
  EXPECT_EQ(fixdat.entries[0].name, "Zero Game (World)");
  EXPECT_EQ(fixdat.entries[1].name, "Never Here (Japan)");
  EXPECT_EQ(fixdat.entries[1].serial, "AVMC");

  // An existing fixdat is kept, and said so before any image is read.
  const ProgramResult kept = Run(args);
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "romtrim: 'missing.dat': exists; use --force to replace it\n");
  EXPECT_EQ(kept.out, "");
  std::vector<std::string> forced = args;
  forced.insert(forced.begin(), "-f");
  forced.push_back("--json");
  forced.erase(std::find(forced.begin(), forced.end(), "bad.nds"));
  forced.push_back("zero.nds");
  const ProgramResult json = Run(forced);
  EXPECT_EQ(json.status, 0) << json.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[0].contains("duplicateOf"));
  EXPECT_EQ(lines[1]["duplicateOf"], "odd.nds");
  const nlohmann::json& totals = lines[3]["totals"];
  EXPECT_EQ(totals["dats"], nlohmann::json::parse(
                                R"([{"name": "three.dat", "entries": 3, "found": 2, "missing": 1}])"));
  EXPECT_EQ(totals["unknown"], 0);
  EXPECT_EQ(totals["duplicates"], 1);
  EXPECT_EQ(totals["fixdat"]["entries"], 1);
  EXPECT_EQ(vamu::ReadDatFile((work() / "missing.dat").string()).entries.size(), 1u);

  // An image of no entry is unknown in JSON too.
  const ProgramResult unknown = Run({"--verify", "--json", "--dat", "three.dat", "bad.nds"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(nlohmann::json::parse(unknown.out.substr(0, unknown.out.find('\n')))["outcome"], "unknown");
}

// Two DATs that list the same dumps (a set and a subset of it, in either
// order): an image found in one is had in both, in the lines, the JSON and
// the fixdat, and a second image of it is still one duplicate.
TEST_F(VerifyTest, DatsThatShareEntriesEachCountThem) {
  const std::string never = DumpRom("AVMC", 5000, 1 << 17, '\xFF');
  Put("full.dat", "clrmamepro (\n\tname \"full\"\n)\n\n" + DatLine("Odd Demo (World)", "AVMA", odd_) +
                      DatLine("Zero Game (World)", "AVMB", zero_) + DatLine("Never Here (Japan)", "AVMC", never));
  Put("again.nds", odd_);
  const struct {
    const char* name;
    std::vector<std::string> dats;
    const char* lines;
  } kRows[] = {
      {"SubsetFirst", {"--dat", "games.dat", "--dat", "full.dat"},
       "'games.dat': 2 of 2 entries found, 0 missing\n'full.dat': 2 of 3 entries found, 1 missing\n"},
      {"SubsetLast", {"--dat", "full.dat", "--dat", "games.dat"},
       "'full.dat': 2 of 3 entries found, 1 missing\n'games.dat': 2 of 2 entries found, 0 missing\n"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-f", "--verify", "--fixdat", "missing.dat"};
    args.insert(args.end(), row.dats.begin(), row.dats.end());
    for (const char* image : {"odd.nds", "zero.nds", "again.nds"}) args.push_back(image);
    const ProgramResult v = Run(args);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find(std::string(row.lines) + "0 images unknown, 1 duplicate\n"
                         "fixdat 'missing.dat': 1 missing entry\n"),
              std::string::npos) << v.out;
    const vamu::DatFile fixdat = vamu::ReadDatFile((work() / "missing.dat").string());
    ASSERT_EQ(fixdat.entries.size(), 1u);
    EXPECT_EQ(fixdat.entries[0].name, "Never Here (Japan)");

    args.push_back("--json");
    const std::vector<nlohmann::json> lines = JsonLines(Run(args).out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["duplicateOf"], "odd.nds");
    const nlohmann::json& totals = lines[3]["totals"];
    for (const nlohmann::json& dat : totals["dats"]) EXPECT_EQ(dat["found"], 2) << dat;
    EXPECT_EQ(totals["duplicates"], 1);
    EXPECT_EQ(totals["fixdat"]["entries"], 1);
  }
}

// The fixdat is an output of the run like any other: never written over an
// INPUT or a DAT that the run reads, by any name, --force or not; nothing is
// done then.
TEST_F(VerifyTest, FixdatNeverReplacesWhatTheRunReads) {
  Put("three.dat", "clrmamepro (\n\tname \"test\"\n)\n\n" + DatLine("Odd Demo (World)", "AVMA", odd_));
  fs::create_directories(work() / "sub");
  fs::create_hard_link(work() / "odd.nds", work() / "sub/link.nds");
  const struct {
    const char* name;
    const char* fixdat;
    const char* shown;
  } kRows[] = {
      {"an INPUT", "odd.nds", "odd.nds"},
      {"an INPUT by another spelling", "sub/../odd.nds", "sub/../odd.nds"},
      {"a hard link of an INPUT", "sub/link.nds", "sub/link.nds"},
      {"the DAT", "three.dat", "three.dat"},
  };
  const std::string image = ReadText(work() / "odd.nds");
  const std::string dat = ReadText(work() / "three.dat");
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const ProgramResult r = Run({"-f", "--verify", "--dat", "three.dat", "--fixdat", row.fixdat, "odd.nds"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("romtrim: '") + row.shown +
                         "': the fixdat would be written over an input of this run or a DAT it reads; nothing done\n");
    EXPECT_TRUE(ReadText(work() / "odd.nds") == image) << "the image was written";
    EXPECT_TRUE(ReadText(work() / "three.dat") == dat) << "the DAT was written";
  }
}

#ifndef _WIN32
// A fixdat that is not written is a failure of the run like any other: its
// error on standard error, and with --json an object of its own that the
// totals count, whether it fails before the run (it would replace an
// INPUT) or at the end (its folder is a file, which only the write finds).
TEST_F(VerifyTest, AFixdatNotWrittenIsAnObjectAndCounted) {
  const struct {
    const char* name;
    const char* fixdat;
    bool beforeTheRun;
    const char* err;
    const char* errnoName;
  } kRows[] = {
      {"FolderIsAFile", "blocker/missing.dat", false, "romtrim: 'blocker/missing.dat': Not a directory\n", "ENOTDIR"},
      {"OverAnInput", "odd.nds", true,
       "romtrim: 'odd.nds': the fixdat would be written over an input of this run or a DAT it reads; nothing done\n",
       "EISINPUT"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const ProgramResult r =
        Run({"--json", "--verify", "--dat", "games.dat", "--fixdat", row.fixdat, "odd.nds", "zero.nds"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    const std::vector<nlohmann::json> lines = JsonLines(r.out);
    // Before the run: nothing verified; at its end: both images first.
    const std::size_t images = row.beforeTheRun ? 0 : 2;
    ASSERT_EQ(lines.size(), images + 2) << r.out;
    const nlohmann::json& fixdat = lines[images];
    EXPECT_EQ(fixdat["fixdat"], row.fixdat);
    EXPECT_EQ(fixdat["outcome"], "failed");
    EXPECT_EQ(fixdat["error"]["path"], row.fixdat);
    EXPECT_EQ(fixdat["error"]["errno"], row.errnoName);
    const nlohmann::json& totals = lines[images + 1]["totals"];
    EXPECT_EQ(totals["failed"], 1);
    EXPECT_EQ(totals["done"], images);
    EXPECT_EQ(totals["notDone"], 2 - images);
    EXPECT_FALSE(totals.contains("fixdat"));
  }
}
#endif

// A DAT of real size in both forms, 20 of its entries replaced by images the
// test builds, verified as a folder: the fixdat lists exactly the others.
class BigDatTest : public TreeTest, public testing::WithParamInterface<bool> {};

TEST_P(BigDatTest, FixdatOfARealSizeDatListsExactlyTheMissing) {
  const bool xml = GetParam();
  std::vector<vamu::DatEntry> entries = big_dat::Entries();
  std::set<std::string> found;
  for (std::size_t k = 0; k < 20; ++k) {
    // Entries spread over the DAT, with and without a serial.
    vamu::DatEntry& e = entries[k * 383 + 7];
    const std::string code = "V" + std::string(1, static_cast<char>('A' + k)) + "MX";
    const std::string image = DumpRom(code, 3000 + 97 * static_cast<std::uint32_t>(k), 1 << 17, '\xFF');
    Put("roms/" + std::to_string(k) + ".nds", image);
    vamu::Hasher h;
    h.Update(image.data(), image.size());
    e.digests = h.Result();
    e.size = image.size();
    if (!e.serial.empty()) e.serial = code;
    found.insert(e.name);
  }
  Put("big.dat", xml ? big_dat::Xml(entries) : big_dat::Text(entries));
  const ProgramResult r = Run({"--verify", "-R", "-q", "--json", "--dat", "big.dat", "--fixdat", "fix.dat", "roms"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json totals = nlohmann::json::parse(r.out.substr(r.out.rfind("{\"totals\"")))["totals"];
  EXPECT_EQ(totals["dats"][0]["found"], 20);
  EXPECT_EQ(totals["dats"][0]["missing"], big_dat::kEntries - 20);

  const vamu::DatFile fixdat = vamu::ReadDatFile((work() / "fix.dat").string());
  ASSERT_EQ(fixdat.status, vamu::DatStatus::Ok) << fixdat.error;
  EXPECT_TRUE(fixdat.warnings.empty());
  ASSERT_EQ(fixdat.entries.size(), big_dat::kEntries - 20);
  for (const vamu::DatEntry& e : fixdat.entries) EXPECT_EQ(found.count(e.name), 0u) << e.name;
  // The others come back whole, in the DAT's order.
  std::size_t i = 0;
  for (const vamu::DatEntry& want : entries) {
    if (found.count(want.name)) continue;
    const vamu::DatEntry& got = fixdat.entries[i++];
    ASSERT_EQ(got.name, want.name);
    EXPECT_EQ(got.romName, want.romName);
    EXPECT_EQ(got.size, want.size);
    EXPECT_TRUE(got.digests == want.digests) << got.name;
    EXPECT_EQ(got.serial, want.serial);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, BigDatTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Xml" : "Text"; });

struct BadDatCase {
  const char* name;
  const char* content;  // nullptr: no such file
  int status;
  const char* err;
  const char* errnoName;  // in --json
};

void PrintTo(const BadDatCase& c, std::ostream* os) { *os << c.name; }

const BadDatCase kBadDats[] = {
    {"UnclosedQuote", "clrmamepro (\n\tname \"test\n)\n", 1,
     "romtrim: 'x.dat': line 2: ", "EBADDAT"},
    {"NotADat", "hello\n", 1, "romtrim: 'x.dat': line 2: expected '(' after 'hello', found the end of the file\n",
     "EBADDAT"},
    {"NoUsableEntry", "game (\n\tname \"x\"\n)\n", 1, "romtrim: 'x.dat': warning: line 1: ", "EBADDAT"},
    {"Missing", nullptr, 1, "romtrim: 'x.dat': No such file or directory\n", "ENOENT"},
};

class BadDatTest : public RomtrimTest, public testing::WithParamInterface<BadDatCase> {};

TEST_P(BadDatTest, DatThatDoesNotReadNamesFileAndLine) {
  const BadDatCase& c = GetParam();
  if (c.content) std::ofstream(work() / "x.dat", std::ios::binary) << c.content;
  const ProgramResult r = Run({"--verify", "--dat", "x.dat", "game.nds"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  // --json: the DAT's error as a record, then the totals.
  const ProgramResult j = Run({"--verify", "--json", "--dat", "x.dat", "game.nds", "other.IDS"});
  EXPECT_EQ(j.status, c.status);
  std::vector<nlohmann::json> lines = JsonLines(j.out);
  if (!lines.empty() && lines[0]["outcome"] == "warning") lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 2u) << j.out;
  EXPECT_EQ(lines[0]["dat"], "x.dat");
  EXPECT_EQ(lines[0]["outcome"], "failed");
  EXPECT_EQ(lines[0]["error"]["errno"], c.errnoName);
  // The totals agree with the objects: one failure (the DAT), and the
  // INPUTs never tried.
  EXPECT_EQ(lines[1]["totals"]["inputs"], 2);
  EXPECT_EQ(lines[1]["totals"]["failed"], 1);
  EXPECT_EQ(lines[1]["totals"]["notDone"], 2);
}

INSTANTIATE_TEST_SUITE_P(Dats, BadDatTest, testing::ValuesIn(kBadDats),
                         [](const testing::TestParamInfo<BadDatCase>& p) { return p.param.name; });

#ifndef _WIN32
// DATs as DAT groups hand them out: zipped, in a .7z, or gzip-compressed,
// packed by the system's own tools. An archive must hold exactly one DAT.
struct PackedDatCase {
  const char* name;
  const char* pack;    // the shell command that packs games.dat
  const char* packed;  // the file given to --dat
  int status;
  const char* err;
};

void PrintTo(const PackedDatCase& c, std::ostream* os) { *os << c.name; }

const PackedDatCase kPackedDats[] = {
    {"Zip", "zip -q games.zip games.dat", "games.zip", 0, ""},
    {"SevenZip", "7z a -bd games.7z games.dat >/dev/null", "games.7z", 0, ""},
    {"ZipOfAnXmlNameInAFolder", "mkdir -p d && cp games.dat d/games.xml && zip -q games.zip d/games.xml", "games.zip",
     0, ""},
    {"Gzip", "gzip -k games.dat", "games.dat.gz", 0, ""},
    {"ZipWithTwoDats", "cp games.dat other.dat && zip -q two.zip games.dat other.dat", "two.zip", 1,
     "romtrim: 'two.zip': holds several DAT files: 'games.dat', 'other.dat'; give one DAT in each archive\n"},
    {"ZipWithNoDat", "zip -q none.zip odd.nds", "none.zip", 1,
     "romtrim: 'none.zip': holds no DAT file (.dat or .xml)\n"},
    {"CutGzip", "gzip -c games.dat | head -c 40 >cut.gz", "cut.gz", 1,
     "romtrim: 'cut.gz': gzip: corrupt or truncated\n"},
    // Past the DAT limit of 256 MiB once unpacked (from a sparse file, packed
    // small): told as too large, as a plain DAT is, not as damage or with no words.
    {"ZipPastTheLimit", "truncate -s 257M big.dat && zip -q big.zip big.dat", "big.zip", 1,
     "romtrim: 'big.zip': 'big.dat': File too large\n"},
    {"GzipPastTheLimit", "truncate -s 257M big.dat && gzip -1 big.dat", "big.dat.gz", 1,
     "romtrim: 'big.dat.gz': File too large\n"},
};

class PackedDatTest : public VerifyTest, public testing::WithParamInterface<PackedDatCase> {};

TEST_P(PackedDatTest, ReadAsTheDatInside) {
  const PackedDatCase& c = GetParam();
  const std::string pack = "cd '" + work().string() + "' && " + c.pack;
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
  const ProgramResult v = Run({"--verify", "--dat", c.packed, "odd.nds"});
  EXPECT_EQ(v.status, c.status) << v.err;
  if (c.status != 0) {
    EXPECT_EQ(v.err, c.err);
    return;
  }
  EXPECT_EQ(v.err, "");
  EXPECT_NE(v.out.find("'odd.nds': matches 'Odd Demo (World)'"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("'" + std::string(c.packed) + "': 1 of 2 entries found, 1 missing"), std::string::npos)
      << v.out;
}

INSTANTIATE_TEST_SUITE_P(Dats, PackedDatTest, testing::ValuesIn(kPackedDats),
                         [](const testing::TestParamInfo<PackedDatCase>& p) { return std::string(p.param.name); });
#endif

TEST_F(VerifyTest, BrokenEntryIsSkippedWithAWarning) {
  Put("mixed.dat", "clrmamepro (\n\tname \"test\"\n)\n\ngame (\n\tname \"Broken\"\n\trom ( name \"b.nds\" size 12 crc 12G4 )\n)\n" +
                       DatLine("Odd Demo (World)", "AVMA", odd_));
  const ProgramResult v = Run({"--verify", "--dat", "mixed.dat", "odd.nds"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err.rfind("romtrim: 'mixed.dat': warning: line 7: ", 0), 0u) << v.err;
  EXPECT_NE(v.out.find("matches 'Odd Demo (World)'"), std::string::npos);
}

// Names and values from a DAT come from the internet: in messages they are
// quoted and escaped as file names are, and cut to 200 characters; --json
// keeps them whole, and valid even when they are not UTF-8.
struct DatTextCase {
  const char* name;
  std::string dat;      // a DAT with one broken entry
  std::string warning;  // its warning line
  std::string entry;    // the entry's name in --json
};

void PrintTo(const DatTextCase& c, std::ostream* os) { *os << c.name; }

std::string TextEntry(const std::string& name, const std::string& crc) {
  return "clrmamepro (\n\tname \"t\"\n)\ngame (\n\tname \"" + name + "\"\n\trom ( name \"b.nds\" size 12 crc " + crc +
         " )\n)\n";
}
std::string XmlEntry(const std::string& name, const std::string& crc) {
  return "<datafile>\n<game name=\"" + name + "\">\n<rom name=\"b.nds\" size=\"12\" crc=\"" + crc +
         "\"/>\n</game>\n</datafile>\n";
}
const std::string kLongName(300, 'L');

const DatTextCase kDatTexts[] = {
    {"TextEscapeAndBell", TextEntry("A\x1b]0;pwn\x07", "1"),
     "romtrim: 'x.dat': warning: line 6: entry 'A'$'\\033'']0;pwn'$'\\a''' skipped: its CRC-32 '1' is not 8 hex digits\n",
     "A\x1b]0;pwn\x07"},
    {"XmlCharacterReferences", XmlEntry("A&#27;[31m", "&#155;2J"),
     "romtrim: 'x.dat': warning: line 3: entry 'A'$'\\033''[31m' skipped: its CRC-32 ''$'\\302\\233''2J' is not 8 "
     "hex digits\n",
     "A\x1b[31m"},
    {"LongNameCutTo200", TextEntry(kLongName, "2"),
     "romtrim: 'x.dat': warning: line 6: entry '" + std::string(199, 'L') +
         "\xE2\x80\xA6' skipped: its CRC-32 '2' is not 8 hex digits\n",
     kLongName},
    {"NotUtf8", TextEntry("bad\xFF", "3"),
     "romtrim: 'x.dat': warning: line 6: entry 'bad\xFF' skipped: its CRC-32 '3' is not 8 hex digits\n",
     "bad\xEF\xBF\xBD"},
};

class DatTextTest : public RomtrimTest, public testing::WithParamInterface<DatTextCase> {};

TEST_P(DatTextTest, QuotedInMessagesWholeInJson) {
  const DatTextCase& c = GetParam();
  std::ofstream(work() / "x.dat", std::ios::binary) << c.dat;
  const ProgramResult r = Run({"--verify", "--dat", "x.dat", "game.nds"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.warning);
  const ProgramResult j = Run({"--verify", "--json", "--dat", "x.dat", "game.nds"});
  const std::vector<nlohmann::json> lines = JsonLines(j.out);
  ASSERT_GE(lines.size(), 1u) << j.out;
  EXPECT_EQ(lines[0]["outcome"], "warning");
  EXPECT_EQ(lines[0]["warning"]["entry"], c.entry);
  EXPECT_EQ(lines[0]["warning"]["field"], "CRC-32");
}

INSTANTIATE_TEST_SUITE_P(Dats, DatTextTest, testing::ValuesIn(kDatTexts),
                         [](const testing::TestParamInfo<DatTextCase>& p) { return p.param.name; });

// The name of the entry an image matches goes through the same quoting, in
// --verify and in --restore --dat.
TEST_F(VerifyTest, MatchedNameIsQuotedToo) {
  const std::string name = "Odd\x1b[2J" + std::string(250, 'x');
  Put("evil.dat", "clrmamepro (\n\tname \"t\"\n)\n" + DatLine(name, "AVMA", odd_));
  const std::string shown = "'Odd'$'\\033''[2J" + std::string(192, 'x') + "\xE2\x80\xA6'";
  const ProgramResult v = Run({"--verify", "--dat", "evil.dat", "odd.nds"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.out.find("'odd.nds': matches " + shown + " ("), std::string::npos) << v.out;
  const ProgramResult r = Run({"-r", "--dat", "evil.dat", "-o", "back.nds", "odd.nds"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(matches " + shown + ", fill 0xFF)"), std::string::npos) << r.out;
  const std::vector<nlohmann::json> lines = JsonLines(Run({"--verify", "--json", "--dat", "evil.dat", "odd.nds"}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["match"]["name"], name);
}

// --only-matched: an image of no entry, and one whose serial and size are
// an entry's but whose bytes are not, are named so and never written (no
// temporary file either); the match is written, and each DAT's have and
// miss told. A trim and a restore (forced, which lets no unmatched through).
struct OnlyMatchedCase {
  const char* name;
  std::vector<std::string> args;
  bool fromTrimmed;  // the INPUTs are the _trim copies of the images
};
void PrintTo(const OnlyMatchedCase& c, std::ostream* os) { *os << c.name; }

class OnlyMatchedTest : public VerifyTest, public testing::WithParamInterface<OnlyMatchedCase> {};

TEST_P(OnlyMatchedTest, WritesOnlyImagesOfAnEntry) {
  const OnlyMatchedCase& c = GetParam();
  std::string bad = odd_;
  bad[50000] ^= 0x01;
  Put("bad.nds", bad);
  Put("unknown.nds", DumpRom("AVMX", 5000, 1 << 17, '\xFF'));
  std::vector<std::string> inputs = {"odd.nds", "bad.nds", "unknown.nds"};
  if (c.fromTrimmed) {
    ASSERT_EQ(Run({"-q", "odd.nds", "bad.nds", "unknown.nds"}).status, 0);
    for (std::string& input : inputs) input.insert(input.size() - 4, "_trim");
  }
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--dat", "games.dat", "--only-matched", "--output-dir", "out"});
  args.insert(args.end(), inputs.begin(), inputs.end());
  const ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "romtrim: '" + inputs[1] + "': damaged: CRC32 differs from 'Odd Demo (World)'\n"
                   "romtrim: '" + inputs[2] + "': unknown\n");
  EXPECT_NE(r.out.find("'games.dat': 1 of 2 entries found, 1 missing\n2 images unknown, 0 duplicates\n"),
            std::string::npos) << r.out;
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(work() / "out")) written.insert(e.path().filename().string());
  EXPECT_EQ(written, std::set<std::string>{"odd.nds"});

  args.push_back("--json");
  std::filesystem::remove_all(work() / "out");
  const std::vector<nlohmann::json> lines = JsonLines(Run(args).out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["outcome"], c.fromTrimmed ? "restored" : "trimmed");
  for (std::size_t k : {1, 2}) {
    EXPECT_EQ(lines[k]["outcome"], "failed");
    EXPECT_EQ(lines[k]["error"]["errno"], "ENOMATCH");
  }
  EXPECT_EQ(lines[1]["error"]["text"], "damaged: CRC32 differs from 'Odd Demo (World)'");
  EXPECT_EQ(lines[2]["error"]["text"], "unknown");
  EXPECT_EQ(lines[3]["totals"]["unknown"], 2);
  EXPECT_EQ(lines[3]["totals"]["dats"][0]["found"], 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, OnlyMatchedTest,
                         testing::Values(OnlyMatchedCase{"Trim", {}, false},
                                         OnlyMatchedCase{"ForcedRestore", {"-r", "-f"}, true}),
                         [](const testing::TestParamInfo<OnlyMatchedCase>& i) { return std::string(i.param.name); });

#ifndef _WIN32
// A trim with --dat reads each image once, whether it is written or
// declined: the checksums are taken of the bytes the trim copies (the cut
// tail is filler the scan has found). Counted by strace, where it can trace:
// the bytes that the reads (and the system's copies) of each image returned.
TEST_F(VerifyTest, TrimWithDatReadsEachImageOnce) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace that can trace here";
  std::string bad = odd_;
  bad[50000] ^= 0x01;
  Put("bad.nds", bad);
  const fs::path trace = root_ / "reads.txt";
  for (const std::string way : {"", "-i"}) {  // beside, in place
    SCOPED_TRACE(way);
    Put("odd.nds", odd_);
    fs::remove(work() / "odd_trim.nds");
    const std::string command = "cd '" + work().string() + "' && strace -f -y -e trace=read,pread64,copy_file_range -o '" +
                                trace.string() + "' '" + RomtrimPath().string() +
                                "' -q --dat games.dat --only-matched " + way + " odd.nds bad.nds >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
    // "PID pread64(3</path/odd.nds>, ..., 1048576, 0) = 1048576": the first
    // descriptor is the one read from.
    std::map<std::string, std::uint64_t> bytes;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t open = line.find("(");
      const std::size_t path = line.find('<', open);
      const std::size_t end = line.find(">, ", path);
      const std::size_t result = line.rfind(" = ");
      if (open == std::string::npos || path == std::string::npos || end == std::string::npos ||
          result == std::string::npos || path != line.find_first_not_of("0123456789", open + 1))
        continue;
      const std::string name = fs::path(line.substr(path + 1, end - path - 1)).filename().string();
      bytes[name] += std::strtoull(line.c_str() + result + 3, nullptr, 10);
    }
    // Each image once, besides its first bytes read ahead of the work (by
    // the plan, to tell an image from an archive, and the header).
    for (const auto& [name, size] : {std::make_pair("odd.nds", odd_.size()), std::make_pair("bad.nds", bad.size())}) {
      EXPECT_GE(bytes[name], size) << name;
      EXPECT_LE(bytes[name], size + 8192) << name << " read more than once";
    }
    EXPECT_EQ(ReadText(work() / (way.empty() ? "odd_trim.nds" : "odd.nds")).size(), 100000u + 512);
    EXPECT_EQ(ReadText(work() / "bad.nds"), bad);
  }
}
#endif

// --list --dat: each image's line shows the entry it matches (quoted as
// names from a DAT are), unknown, or damaged (its serial's entry, at a
// size it could be restored to, holds other bytes); each DAT's have and
// miss follow. --json gives the --info record with the checksums and match
// as --verify gives them, and the column's word.
struct ListDatCase {
  const char* input;
  const char* column;  // the DAT column of its line
  const char* state;   // "dat"."state" in --json
  const char* entry;   // "dat"."entry" in --json ("" for none)
};

TEST_F(VerifyTest, ListShowsTheDatMatch) {
  std::string bad = odd_;
  bad[50000] ^= 0x01;
  Put("bad.nds", bad);
  Put("unknown.nds", DumpRom("AVMX", 5000, 1 << 17, '\xFF'));
  const ListDatCase cases[] = {
      {"odd.nds", "'Odd Demo (World)'", "matched", "Odd Demo (World)"},
      {"zero.nds", "'Zero Game (World)'", "matched", "Zero Game (World)"},
      {"bad.nds", "damaged", "damaged", "Odd Demo (World)"},
      {"unknown.nds", "unknown", "unknown", ""},
  };
  std::vector<std::string> args = {"-l", "--dat", "games.dat"};
  for (const ListDatCase& c : cases) args.push_back(c.input);
  const ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  // The column stands before the title, padded to the widest of them.
  for (const ListDatCase& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind(std::string("'") + c.input + "'", 0), 0u);
    std::string column = c.column;
    column.resize(std::string("'Zero Game (World)'").size(), ' ');
    EXPECT_NE(line.find("  " + column + "  (no banner)"), std::string::npos);
  }
  EXPECT_NE(r.out.find("'games.dat': 2 of 2 entries found, 0 missing\n2 images unknown, 0 duplicates\n"),
            std::string::npos) << r.out;

  args.push_back("--json");
  const std::vector<nlohmann::json> json = JsonLines(Run(args).out);
  ASSERT_EQ(json.size(), 5u);
  for (std::size_t k = 0; k < 4; ++k) {
    const ListDatCase& c = cases[k];
    SCOPED_TRACE(c.input);
    const nlohmann::json& line = json[k];
    EXPECT_EQ(line["input"], c.input);
    EXPECT_EQ(line["outcome"], "read");
    EXPECT_EQ(line["dat"]["state"], c.state);
    EXPECT_EQ(line["dat"].contains("entry") ? line["dat"]["entry"].get<std::string>() : "", c.entry);
    // The --info record whole, as -I gives it.
    const std::vector<nlohmann::json> info = JsonLines(Run({"-I", "--json", c.input}).out);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(line["info"], info[0]["info"]);
    // The checksums and match as --verify gives them.
    const std::vector<nlohmann::json> verify = JsonLines(Run({"--verify", "--json", "--dat", "games.dat", c.input}).out);
    ASSERT_EQ(verify.size(), 2u);
    for (const char* field : {"fill", "crc32", "md5", "sha1"}) EXPECT_EQ(line[field], verify[0][field]) << field;
    EXPECT_EQ(line.contains("match"), std::string(c.state) == "matched");
    if (line.contains("match")) {
      EXPECT_EQ(line["match"], verify[0]["match"]);
    }
  }
  EXPECT_EQ(json[4]["totals"]["unknown"], 2);
}

// --dat-names: each output is named after the ROM of the entry its image
// matches, with what a card cannot hold made '_' (a trim beside the image
// still gets its _trim); an image of no entry keeps its own name (a restore
// of one is forced).
struct DatNamesCase {
  const char* name;
  std::vector<std::string> args;
  bool fromTrimmed;
  const char* output;  // of "sky racer usa (copy).nds" (or its _trim copy)
};
void PrintTo(const DatNamesCase& c, std::ostream* os) { *os << c.name; }

class DatNamesTest : public VerifyTest, public testing::WithParamInterface<DatNamesCase> {};

TEST_P(DatNamesTest, NamedAfterTheEntry) {
  const DatNamesCase& c = GetParam();
  Put("sky racer usa (copy).nds", odd_);
  Put("named.dat", "clrmamepro (\n\tname \"t\"\n)\n" +
                       DatLine("Sky Racer (USA)", "AVMA", odd_, "Sky Racer: <USA> *?|.nds") +
                       DatLine("Zero Game (World)", "AVMB", zero_, "Zero\\Game/ (World). "));
  std::vector<std::string> inputs = {"sky racer usa (copy).nds", "zero.nds", "b.nds"};
  Put("b.nds", MakeRom(1000, 4096));
  if (c.fromTrimmed) {
    ASSERT_EQ(Run({"-q", inputs[0], inputs[1], inputs[2]}).status, 0);
    for (std::string& input : inputs) input.insert(input.size() - 4, "_trim");
  }
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--json", "--dat", "named.dat", "--dat-names"});
  args.insert(args.end(), inputs.begin(), inputs.end());
  const ProgramResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["output"], c.output);
  EXPECT_EQ(lines[0]["notes"][0].get<std::string>().rfind("matches 'Sky Racer (USA)'", 0), 0u) << lines[0];
  EXPECT_TRUE(fs::is_regular_file(work() / fs::u8path(c.output)));
  // A ROM name with no .nds gets the image's own ending.
  const std::string zero = lines[1]["output"];
  EXPECT_NE(zero.find("Zero_Game_ (World)__"), std::string::npos) << zero;
  EXPECT_EQ(zero.substr(zero.size() - 4), ".nds");
  EXPECT_NE(lines[2]["notes"].back().get<std::string>().find("no match in the DAT"), std::string::npos) << lines[2];
  EXPECT_EQ(fs::path(lines[2]["output"].get<std::string>()).filename().string().substr(0, 1), "b");
  EXPECT_EQ(lines[3]["totals"]["dats"][0]["found"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DatNamesTest,
    testing::Values(DatNamesCase{"TrimBeside", {}, false, "Sky Racer_ _USA_ ____trim.nds"},
                    DatNamesCase{"TrimIntoDir", {"--output-dir", "sd"}, false, "sd" DIR_SEP "Sky Racer_ _USA_ ___.nds"},
                    DatNamesCase{"RestoreBeside", {"-r", "-f"}, true, "Sky Racer_ _USA_ ___.nds"},
                    DatNamesCase{"RestoreIntoDir", {"-r", "-f", "--output-dir", "sd"}, true, "sd" DIR_SEP "Sky Racer_ _USA_ ___.nds"}),
    [](const testing::TestParamInfo<DatNamesCase>& i) { return std::string(i.param.name); });

// Two entries whose ROM names differ only in case: one file on Windows,
// where both images fail as two outputs of one name do; two files on a
// disk that tells case apart.
TEST_F(VerifyTest, DatNamesDifferingOnlyInCase) {
  Put("twins.dat", "clrmamepro (\n\tname \"t\"\n)\n" + DatLine("Twin (USA)", "AVMA", odd_) +
                       DatLine("TWIN (USA)", "AVMB", zero_));
  const ProgramResult r = Run({"--dat", "twins.dat", "--dat-names", "--output-dir", "sd", "odd.nds", "zero.nds"});
#ifdef _WIN32
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("romtrim: 'odd.nds': 'sd" DIR_SEP "Twin (USA).nds' is also the output of 'zero.nds'; nothing written\n"),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work() / "sd/Twin (USA).nds"));
  EXPECT_FALSE(fs::exists(work() / "sd/TWIN (USA).nds"));
#else
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(work() / "sd/Twin (USA).nds"));
  EXPECT_TRUE(fs::is_regular_file(work() / "sd/TWIN (USA).nds"));
#endif
}

// Two images of one entry would take one name: both fail, as any two
// outputs of one name do, and neither is written.
TEST_F(VerifyTest, TwoImagesOfOneEntryCollideUnderDatNames) {
  Put("odd again.nds", odd_);
  const ProgramResult r =
      Run({"--dat", "games.dat", "--dat-names", "--output-dir", "sd", "odd.nds", "odd again.nds", "zero.nds"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("romtrim: 'odd.nds': 'sd" DIR_SEP "Odd Demo (World).nds' is also the output of 'odd again.nds'; "
                       "nothing written\n"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("romtrim: 'odd again.nds': 'sd" DIR_SEP "Odd Demo (World).nds' is also the output of 'odd.nds'"),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work() / "sd/Odd Demo (World).nds"));
  EXPECT_TRUE(fs::is_regular_file(work() / "sd/Zero Game (World).nds"));
  const std::vector<nlohmann::json> lines = JsonLines(
      Run({"--json", "--dat", "games.dat", "--dat-names", "--output-dir", "sd2", "odd.nds", "odd again.nds"}).out);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t k : {0, 1}) {
    EXPECT_EQ(lines[k]["outcome"], "failed");
    EXPECT_EQ(lines[k]["output"], "sd2" DIR_SEP "Odd Demo (World).nds");
    EXPECT_EQ(lines[k]["error"]["errno"], "ESAMEOUTPUT");
  }
}

}  // namespace
