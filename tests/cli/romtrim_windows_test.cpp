// romtrim.exe and Windows names: every name reaches the file it spells,
// whatever the code page and however long, devices are no files, and the
// read-only and hidden attributes of an output are respected.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "vamu_test/files.h"
#include "vamu_test/image.h"

namespace fs = std::filesystem;
using vamu::test::ReadText;

namespace {

// An image of 4096 bytes whose header says 1000 bytes are used: 1512 kept.
std::string MakeRom() {
  vamu::test::ImageSpec spec;
  spec.size = 4096;
  spec.used = 1000;
  spec.content.step = 7;
  return vamu::test::BuildText(spec);
}

const std::string kRom = MakeRom();
const std::string kTrimmed = kRom.substr(0, 1512);
const std::string kOther(2000, 'o');  // a file the user keeps

DWORD Attributes(const fs::path& path) { return GetFileAttributesW((L"\\\\?\\" + path.wstring()).c_str()); }

struct Given {
  const char* name;  // UTF-8
  const std::string* bytes;
  DWORD attributes = 0;
};

struct After {
  const char* name;           // UTF-8
  const std::string* bytes;   // nullptr: must not exist
  DWORD attributes = 0;       // must be set afterwards
};

struct NameCase {
  const char* name;
  std::vector<Given> files;
  std::vector<std::string> args;  // "$LONG" stands for a 250-character output path
  int status;
  const char* out;  // "*": not compared (it names the long path)
  const char* err;
  std::vector<After> after;  // every other file stays as it was, and nothing else appears
};

const NameCase kCases[] = {
    // A full-width G is no G: the code page's look-alike never chooses the file.
    {"FullWidthNameIsNotTheAsciiName",
     {{"Game.nds", &kRom}},
     {"-i", u8"Ｇame.nds"},
     1,
     "",
     u8"romtrim: 'Ｇame.nds': No such file or directory\n",
     {}},
    {"FullWidthOutputIsNotTheAsciiOutput",
     {{"Game.nds", &kRom}, {"Game_trim.nds", &kOther}},
     {"-o", u8"Ｇame_trim.nds", "Game.nds"},
     0,
     u8"'Game.nds' -> 'Ｇame_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{u8"Ｇame_trim.nds", &kTrimmed}}},
    // Outside the code page, and written out as UTF-8 to a file.
    {"JapaneseName",
     {{u8"ポケモン.nds", &kRom}},
     {u8"ポケモン.nds"},
     0,
     u8"'ポケモン.nds' -> 'ポケモン_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{u8"ポケモン_trim.nds", &kTrimmed}}},
    {"WildcardFindsNamesOutsideTheCodePage",
     {{u8"ポケモン.nds", &kRom}},
     {u8"ポ*.nds"},
     0,
     u8"'ポケモン.nds' -> 'ポケモン_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{u8"ポケモン_trim.nds", &kTrimmed}}},
    {"WildcardMatchingNothingSaysSo",
     {},
     {"*.nds"},
     1,
     "",
     "romtrim: '*.nds': no file matches\n",
     {}},
    // Found by -R below a folder spelled with backslashes, onto a DIR spelled
    // so too: every name as Windows spells it.
    {"WalkKeepsTheSeparatorTyped",
     {{"roms\\sub\\game.nds", &kRom}},
     {"-R", "--output-dir", "card\\nds", "roms"},
     0,
     "'roms\\sub\\game.nds' -> 'card\\nds\\sub\\game.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"card\\nds\\sub\\game.nds", &kTrimmed}}},
    // Its own path fits in MAX_PATH, its temporary file's would not.
    {"OutputOf250Characters",
     {{"game.nds", &kRom}},
     {"-o", "$LONG", "game.nds"},
     0,
     "*",
     "",
     {{"$LONG", &kTrimmed}}},
    {"ConsoleIsNoOutputFile",
     {{"game.nds", &kRom}},
     {"-o", "CON", "game.nds"},
     1,
     "",
     "romtrim: 'CON': not a regular file\n",
     {}},
    {"NulIsNoInputFile",
     {},
     {"-o", "out.nds", "NUL"},
     1,
     "",
     "romtrim: 'NUL': not a regular file\n",
     {}},
    {"ReadOnlyOutputKept",
     {{"game.nds", &kRom}, {"game_trim.nds", &kOther, FILE_ATTRIBUTE_READONLY}},
     {"game.nds"},
     1,
     "",
     "romtrim: 'game_trim.nds': exists; use --force to replace it\n",
     {{"game_trim.nds", &kOther, FILE_ATTRIBUTE_READONLY}}},
    {"ReadOnlyOutputReplacedWhenForcedStaysReadOnly",
     {{"game.nds", &kRom}, {"game_trim.nds", &kOther, FILE_ATTRIBUTE_READONLY}},
     {"--force", "game.nds"},
     0,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"game_trim.nds", &kTrimmed, FILE_ATTRIBUTE_READONLY}}},
    {"ReadOnlyInputNotCutInPlace",
     {{"game.nds", &kRom, FILE_ATTRIBUTE_READONLY}},
     {"-i", "game.nds"},
     1,
     "",
     "romtrim: 'game.nds': write-protected; use --force to write it\n",
     {{"game.nds", &kRom, FILE_ATTRIBUTE_READONLY}}},
    // Forced, the attribute goes for the cut and comes back after it.
    {"ReadOnlyInputCutInPlaceWhenForced",
     {{"game.nds", &kRom, FILE_ATTRIBUTE_READONLY}},
     {"-f", "-i", "game.nds"},
     0,
     "*",
     "",
     {{"game.nds", &kTrimmed, FILE_ATTRIBUTE_READONLY}}},
    // Windows names ignore case: two spellings of one file are one INPUT
    // named twice, and neither job runs.
    {"NamesDifferingOnlyInCaseAreOneFile",
     {{"g.nds", &kRom}},
     {"-f", "g.nds", "G.NDS"},
     1,
     "total: 0 of 2 trimmed, 2 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'g.nds': 'g_trim.nds' is also the output of 'G.NDS'; nothing written\n"
     "romtrim: 'G.NDS': 'G_trim.nds' is also the output of 'g.nds'; nothing written\n",
     {}},
    {"NamesDifferingOnlyInCaseAreOneFileInPlace",
     {{"g.nds", &kRom}},
     {"-i", "g.nds", "G.NDS"},
     1,
     "total: 0 of 2 trimmed, 2 failed: 0 -> 0 bytes, 0 saved\n",
     "romtrim: 'g.nds': 'g.nds' is also the output of 'G.NDS'; nothing written\n"
     "romtrim: 'G.NDS': 'G.NDS' is also the output of 'g.nds'; nothing written\n",
     {}},
    {"OutputInOtherCaseOfTheInputIsInPlace",
     {{"g.nds", &kRom}},
     {"-o", "G.NDS", "g.nds"},
     0,
     "'g.nds' -> 'G.NDS' in place: 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"g.nds", &kTrimmed}}},
    // --output-dir: a DIR spelled with backslashes is joined with one; the
    // INPUT's own folder, spelled otherwise and in another case, is the
    // INPUT itself.
    {"OutputDirWithBackslashes",
     {{"game.nds", &kRom}},
     {"--output-dir", "out\\nds", "game.nds"},
     0,
     "'game.nds' -> 'out\\nds\\game.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"out\\nds\\game.nds", &kTrimmed}}},
    {"OutputDirThatIsTheInputsFolderInAnotherCase",
     {{"game.nds", &kRom}},
     {"--output-dir", ".\\", "GAME.NDS"},
     1,
     "",
     "romtrim: 'GAME.NDS': would be the INPUT itself; use -i\n",
     {}},
    {"HiddenOutputStaysHidden",
     {{"game.nds", &kRom}, {"game_trim.nds", &kOther, FILE_ATTRIBUTE_HIDDEN}},
     {"-f", "game.nds"},
     0,
     "'game.nds' -> 'game_trim.nds': 4096 -> 1512 bytes, 2584 saved\n",
     "",
     {{"game_trim.nds", &kTrimmed, FILE_ATTRIBUTE_HIDDEN}}},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class WindowsNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("romtrim-win-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         GetParam().name);
    Clear(root_);
    fs::create_directories(work());
    fs::create_directories(root_ / "capture");
  }
  void TearDown() override { Clear(root_); }

  // Read-only files would stop the removal.
  static void Clear(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      SetFileAttributesW((L"\\\\?\\" + entry.path().wstring()).c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder, ec);
  }

  fs::path work() const { return root_ / "work"; }

  // A path in the work folder of exactly 250 characters.
  std::string LongOutput() const {
    const std::string folder = work().u8string() + "\\";
    return folder + std::string(250 - folder.size() - 4, 'L') + ".nds";
  }

  fs::path PathOf(const std::string& name) const {
    return name == "$LONG" ? fs::u8path(LongOutput()) : work() / fs::u8path(name);
  }

  // The files below the work folder, by their path in it.
  std::set<fs::path> Listing() const {
    std::set<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(work()))
      if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(work()));
    return names;
  }

  fs::path root_;
};

TEST_P(WindowsNameTest, StatusStreamsAndFiles) {
  const NameCase& c = GetParam();
  std::map<fs::path, const std::string*> expected;
  std::map<fs::path, DWORD> attributes;
  for (const Given& file : c.files) {
    const fs::path path = PathOf(file.name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << *file.bytes;
    if (file.attributes) {
      SetFileAttributesW(path.wstring().c_str(), file.attributes);
      if ((Attributes(path) & file.attributes) != file.attributes)
        GTEST_SKIP() << "this file system keeps no such attribute (Wine keeps hidden in an extended attribute)";
    }
    expected[path.lexically_relative(work())] = file.bytes;
  }
  for (const After& file : c.after) {
    const fs::path name = PathOf(file.name).lexically_relative(work());
    if (file.bytes) {
      expected[name] = file.bytes;
      attributes[name] = file.attributes;
    } else {
      expected.erase(name);
    }
  }
  std::vector<std::string> args = c.args;
  for (std::string& arg : args)
    if (arg == "$LONG") arg = LongOutput();
  // The rows pin exact byte counts, as --bytes gives them.
  args.insert(args.begin(), "--bytes");
  ASSERT_EQ(LongOutput().size(), 250u);

  const ProgramResult result = RunProgram(RomtrimPath(), args, work(), root_ / "capture");
  EXPECT_EQ(result.status, c.status);
  if (std::string(c.out) != "*") {
    EXPECT_EQ(result.out, c.out);
  }
  EXPECT_EQ(result.err, c.err);

  std::set<fs::path> names;
  for (const auto& [name, bytes] : expected) {
    names.insert(name);
    EXPECT_TRUE(ReadText(work() / name) == *bytes) << name.u8string();
    const DWORD wanted = attributes.count(name) ? attributes[name] : 0;
    EXPECT_EQ(Attributes(work() / name) & wanted, wanted) << name.u8string();
  }
  EXPECT_EQ(Listing(), names);
}

INSTANTIATE_TEST_SUITE_P(Romtrim, WindowsNameTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

}  // namespace
