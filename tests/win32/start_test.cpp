// The Start command on real files: what it refuses, what it trims, and the
// message box that tells the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "romtrim_dlg.h"
#include "ui_driver.h"
#include "vamu_test/image.h"

namespace {

const char kSelect[] = "Please select the input and output file!";

// An image of `size` bytes whose header names `used` bytes: data up to
// `used`, 0xFF filler behind it. Its trimmed copy is `used` + 512 bytes.
std::vector<unsigned char> MakeImage(std::size_t size, std::uint32_t used) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = used;
  spec.content = {0x11, 1, 0xE0};
  return vamu::test::Build(spec);
}

std::vector<unsigned char> Prefix(const std::vector<unsigned char>& v, std::size_t n) {
  return std::vector<unsigned char>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string Expand(const std::string& pattern, const std::string& dir) {
  std::string out;
  for (char c : pattern) {
    if (c == '$') {
      out += dir;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Strip(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

HICON ErrorIcon() { return LoadIconA(nullptr, IDI_HAND); }

struct StartRun {
  std::vector<MessageBoxRecord> boxes;
  std::string inBox, outBox, inMember, outMember;
  std::vector<std::string> problems;
  HWND dialog = nullptr;
};

// Types the two texts, clicks Start `clicks` times (running `between`
// after each click), and records what it saw.
StartRun TypeAndStart(const std::string& in, const std::string& out, int clicks = 1,
                      const std::function<void()>& between = {}) {
  CRomTrimDlg dlg;
  UiDriver driver;
  StartRun run;
  driver.Run(dlg, {[&](HWND h) {
    run.dialog = h;
    SetItemText(h, IDC_INPUT_PATH, in);
    SetItemText(h, IDC_OUTPUT_PATH, out);
    for (int i = 0; i < clicks; ++i) {
      Click(h, IDC_START);
      if (between) between();
    }
    run.inBox = ItemText(h, IDC_INPUT_PATH);
    run.outBox = ItemText(h, IDC_OUTPUT_PATH);
    run.inMember = static_cast<LPCTSTR>(dlg.m_strInputPath);
    run.outMember = static_cast<LPCTSTR>(dlg.m_strOutputPath);
  }});
  run.boxes = driver.boxes;
  run.problems = driver.problems;
  return run;
}

void ExpectOneBox(const StartRun& run, const std::string& caption, const std::string& text,
                  bool errorIcon) {
  ASSERT_EQ(run.boxes.size(), 1u);
  const MessageBoxRecord& b = run.boxes[0];
  EXPECT_EQ(b.caption, caption);
  EXPECT_EQ(b.text, text);
  EXPECT_EQ(b.icon, errorIcon ? ErrorIcon() : nullptr);
  EXPECT_EQ(b.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(b.owner, run.dialog);
}

// Each case types two texts ("$" is the test's folder, which holds
// in.nds and "my rom.nds"), clicks Start once and checks the box and the
// files.
struct StartCase {
  const char* name;
  const char* typedIn;
  const char* typedOut;
  const char* caption;
  const char* text;
  bool errorIcon;
  const char* trimmedInto;  // file that must hold the trimmed copy, or nullptr
  const char* absent;       // file that must not exist afterwards, or nullptr
};

class StartCommand : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartCommand, ShowsTheOutcomeAndLeavesTheBoxesAsTyped) {
  const StartCase& c = GetParam();
  TempDir dir;
  const std::vector<unsigned char> image = MakeImage(8192, 3000);
  WriteFile(dir.File("in.nds"), image);
  WriteFile(dir.File("my rom.nds"), image);

  const std::string in = Expand(c.typedIn, dir.path());
  const std::string out = Expand(c.typedOut, dir.path());
  const StartRun run = TypeAndStart(in, out);
  EXPECT_TRUE(run.problems.empty());
  ExpectOneBox(run, c.caption, Expand(c.text, dir.path()), c.errorIcon);

  // The boxes still show the typed text; the members hold it stripped.
  EXPECT_EQ(run.inBox, in);
  EXPECT_EQ(run.outBox, out);
  EXPECT_EQ(run.inMember, Strip(in));
  EXPECT_EQ(run.outMember, Strip(out));

  if (c.trimmedInto) {
    EXPECT_EQ(ReadFile(Expand(c.trimmedInto, dir.path())), Prefix(image, 3512));
  }
  if (c.absent) {
    EXPECT_FALSE(FileExists(Expand(c.absent, dir.path())));
  }
  // The inputs are only read.
  EXPECT_EQ(ReadFile(dir.File("in.nds")), image);
  EXPECT_EQ(ReadFile(dir.File("my rom.nds")), image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartCommand,
    ::testing::Values(
        StartCase{"BothEmpty", "", "", "Error", kSelect, true, nullptr, nullptr},
        StartCase{"OutputBlank", "$\\in.nds", "   ", "Error", kSelect, true, nullptr, nullptr},
        // Refused before anything is opened: a missing input is not reported.
        StartCase{"OutputBlankInputMissing", "$\\missing.nds", " \t ", "Error", kSelect, true,
                  nullptr, nullptr},
        StartCase{"InputBlank", " \t", "$\\out.nds", "Error", kSelect, true, nullptr, "$\\out.nds"},
        StartCase{"Trimmed", "$\\in.nds", "$\\out.nds", "OK", "Trim OK!", false, "$\\out.nds",
                  nullptr},
        StartCase{"SpacesAroundBothPaths", "  $\\in.nds\t ", " \t$\\out.nds  ", "OK", "Trim OK!",
                  false, "$\\out.nds", nullptr},
        StartCase{"SpacesInsideAPathStay", " $\\my rom.nds ", "$\\my rom_trim.nds", "OK",
                  "Trim OK!", false, "$\\my rom_trim.nds", nullptr},
        StartCase{"InputMissing", "  $\\missing.nds  ", "$\\out.nds", "Error",
                  "Read file [ $\\missing.nds ] failure!", true, nullptr, "$\\out.nds"},
        StartCase{"OutputFolderMissing", "$\\in.nds", " $\\no such folder\\out.nds ", "Error",
                  "Write file [ $\\no such folder\\out.nds ] failure!", true, nullptr,
                  "$\\no such folder"},
        // No test of the extension: any two names go to the trim.
        StartCase{"AnyNames", "$\\in.nds", "$\\copy.bin", "OK", "Trim OK!", false, "$\\copy.bin",
                  nullptr}),
    [](const ::testing::TestParamInfo<StartCase>& p) { return p.param.name; });

TEST(StartCommandFiles, OutputEqualToInputReplacesTheInputByItsTrimmedCopy) {
  TempDir dir;
  const std::vector<unsigned char> image = MakeImage(10000, 4000);
  WriteFile(dir.File("Game.nds"), image);
  const StartRun run = TypeAndStart(dir.File("Game.nds"), " " + dir.File("Game.nds"));
  EXPECT_TRUE(run.problems.empty());
  ExpectOneBox(run, "OK", "Trim OK!", false);
  EXPECT_EQ(ReadFile(dir.File("Game.nds")), Prefix(image, 4512));
}

TEST(StartCommandFiles, StartTwiceWritesTheOutputAgain) {
  TempDir dir;
  const std::vector<unsigned char> image = MakeImage(9000, 2000);
  WriteFile(dir.File("in.nds"), image);
  const std::string out = dir.File("out.nds");
  std::vector<std::vector<unsigned char>> seen;
  int clicks = 0;
  const StartRun run = TypeAndStart(dir.File("in.nds"), out, 2, [&] {
    seen.push_back(ReadFile(out));
    // Spoil the output after the first trim: the second writes it anew.
    if (++clicks == 1) WriteFile(out, std::vector<unsigned char>(20000, 0x42));
  });
  EXPECT_TRUE(run.problems.empty());
  ASSERT_EQ(run.boxes.size(), 2u);
  for (const MessageBoxRecord& b : run.boxes) {
    EXPECT_EQ(b.caption, "OK");
    EXPECT_EQ(b.text, "Trim OK!");
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], Prefix(image, 2512));
  EXPECT_EQ(seen[1], Prefix(image, 2512));
}

// A DSi-enhanced image whose DSi area (up to the size at 0x210) ends in
// zeros: the trim keeps the whole area, not just 512 bytes past its data.
TEST(StartCommandFiles, DsiImageKeepsItsDsiArea) {
  TempDir dir;
  std::vector<unsigned char> image = MakeImage(1 << 20, 695904);
  for (int b = 0; b < 4; ++b) image[0x80 + b] = static_cast<unsigned char>(300000 >> (8 * b));
  for (std::size_t i = 695904; i < 700000; ++i) image[i] = 0x00;
  image[0x12] = 0x02;  // DS with DSi enhancements
  for (int b = 0; b < 4; ++b) image[0x210 + b] = static_cast<unsigned char>(700000 >> (8 * b));
  WriteFile(dir.File("dsi.nds"), image);
  const StartRun run = TypeAndStart(dir.File("dsi.nds"), dir.File("dsi_trim.nds"));
  EXPECT_TRUE(run.problems.empty());
  ExpectOneBox(run, "OK", "Trim OK!", false);
  EXPECT_EQ(ReadFile(dir.File("dsi_trim.nds")), Prefix(image, 700512));
}

TEST(StartCommandFiles, AltSWithEmptyBoxesAsksForBothFiles) {
  CRomTrimDlg dlg;
  UiDriver driver;
  driver.Run(dlg, {[](HWND) { PostAltKey('s'); }, [](HWND) {}});
  EXPECT_TRUE(driver.problems.empty());
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].caption, "Error");
  EXPECT_EQ(driver.boxes[0].text, kSelect);
}

}  // namespace
