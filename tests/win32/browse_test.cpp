// The two "..." commands, answered through the real common file dialog:
// a name typed into its file name box and Open pressed, or Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "romtrim_dlg.h"
#include "ui_driver.h"

namespace {

const std::vector<std::string> kInputTypes = {"NDS ROM Files (*.nds)", "IDS ROM Files (*.ids)"};
const std::vector<std::string> kOutputTypes = {"NDS Trim Files (*.nds)", "IDS Trim Files (*.ids)"};

// "$" in a pattern stands for the test's folder.
std::string Expand(const char* pattern, const std::string& dir) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$') {
      out += dir;
    } else {
      out += *p;
    }
  }
  return out;
}

struct Shown {
  std::string inBox, outBox, inMember, outMember;
};

Shown Capture(HWND h, const CRomTrimDlg& dlg) {
  return {ItemText(h, IDC_INPUT_PATH), ItemText(h, IDC_OUTPUT_PATH),
          static_cast<LPCTSTR>(dlg.m_strInputPath), static_cast<LPCTSTR>(dlg.m_strOutputPath)};
}

// One choice after another in the same dialog: what a proposal replaces
// and what it leaves.
struct Choice {
  int button;          // IDC_BROWSE_INPUT or IDC_BROWSE_OUTPUT
  const char* typed;   // answer typed into the file dialog
  const char* inBox;   // both boxes afterwards (they show the members)
  const char* outBox;
};

TEST(BrowseCommands, ProposalsReplaceOrKeepTheOutputOverASequenceOfChoices) {
  ASSERT_EQ(GetACP(), 1252u) << "the accented names below are spelt in Windows-1252";
  TempDir dir;
  const std::string d = dir.path();
  WriteFile(dir.File("exists.nds"), {1, 2, 3});
  const std::vector<Choice> choices = {
      {IDC_BROWSE_OUTPUT, "$\\chosen.nds", "", "$\\chosen.nds"},
      {IDC_BROWSE_INPUT, "$\\Game.nds", "$\\Game.nds", "$\\Game_trim.nds"},  // earlier output forgotten
      {IDC_BROWSE_OUTPUT, "$\\other.ids", "$\\Game.nds", "$\\other.ids"},
      {IDC_BROWSE_INPUT, "$\\Game.bin", "$\\Game.bin", "$\\other.ids"},      // kept
      {IDC_BROWSE_INPUT, "$\\A.NDS", "$\\A.NDS", "$\\A_trim.nds"},
      {IDC_BROWSE_INPUT, "$\\B.srl", "$\\B.srl", "$\\A_trim.nds"},          // kept
      {IDC_BROWSE_INPUT, "$\\My Game.nDs", "$\\My Game.nDs", "$\\My Game_trim.nds"},
      {IDC_BROWSE_INPUT, "$\\Game.Ids", "$\\Game.Ids", "$\\Game_trim.ids"},
      {IDC_BROWSE_INPUT, "$\\Game.nds.bak", "$\\Game.nds.bak", "$\\Game_trim.ids"},
      // Names spelt in the ANSI code page, Windows-1252 (0xE9 is é, 0xC9 is É):
      // the bytes before the ending keep their case.
      {IDC_BROWSE_INPUT, "$\\Jeu d'\xE9t\xE9.nDs", "$\\Jeu d'\xE9t\xE9.nDs", "$\\Jeu d'\xE9t\xE9_trim.nds"},
      {IDC_BROWSE_INPUT, "$\\\xC9T\xC9.IDS", "$\\\xC9T\xC9.IDS", "$\\\xC9T\xC9_trim.ids"},
      {IDC_BROWSE_INPUT, "$\\Game_trim.nds", "$\\Game_trim.nds", "$\\Game_trim_trim.nds"},
      {IDC_BROWSE_OUTPUT, "$\\no extension", "$\\Game_trim.nds", "$\\no extension"},
      // An existing file is taken without a question.
      {IDC_BROWSE_OUTPUT, "$\\exists.nds", "$\\Game_trim.nds", "$\\exists.nds"},
  };
  CRomTrimDlg dlg;
  UiDriver driver;
  std::vector<Shown> shown;
  std::vector<UiDriver::Step> steps;
  for (const Choice& c : choices) {
    steps.push_back([&, c](HWND h) {
      driver.AnswerFileDialog(Expand(c.typed, d));
      Click(h, c.button);
      shown.push_back(Capture(h, dlg));
    });
  }
  driver.Run(dlg, steps);
  EXPECT_TRUE(driver.problems.empty());
  ASSERT_EQ(shown.size(), choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) {
    SCOPED_TRACE("choice " + std::to_string(i + 1) + ": " + choices[i].typed);
    const std::string in = Expand(choices[i].inBox, d);
    const std::string out = Expand(choices[i].outBox, d);
    EXPECT_EQ(shown[i].inBox, in);
    EXPECT_EQ(shown[i].outBox, out);
    EXPECT_EQ(shown[i].inMember, in);
    EXPECT_EQ(shown[i].outMember, out);
  }
  EXPECT_TRUE(driver.boxes.empty());
  // Choosing names creates no file.
  EXPECT_FALSE(FileExists(dir.File("chosen.nds")));
  EXPECT_FALSE(FileExists(dir.File("Game_trim.nds")));
  EXPECT_EQ(ReadFile(dir.File("exists.nds")), (std::vector<unsigned char>{1, 2, 3}));
}

// Typed text against a choice: an accepted choice rewrites both boxes from
// the members, a cancelled one changes nothing.
struct TypedCase {
  const char* name;
  const char* typedIn;
  const char* typedOut;
  int button;
  const char* answer;  // nullptr: Cancel
  Shown expected;      // "$" for the folder
};

class TypedTextAndChoices : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedTextAndChoices, BoxesShowTheMembersAfterAnAcceptedChoiceOnly) {
  const TypedCase& c = GetParam();
  TempDir dir;
  CRomTrimDlg dlg;
  UiDriver driver;
  if (c.answer) {
    driver.AnswerFileDialog(Expand(c.answer, dir.path()));
  } else {
    driver.CancelFileDialog();
  }
  Shown shown;
  driver.Run(dlg, {[&](HWND h) {
    SetItemText(h, IDC_INPUT_PATH, c.typedIn);
    SetItemText(h, IDC_OUTPUT_PATH, c.typedOut);
    Click(h, c.button);
    shown = Capture(h, dlg);
  }});
  EXPECT_TRUE(driver.problems.empty());
  EXPECT_EQ(driver.fileDialogs.size(), 1u);
  EXPECT_EQ(shown.inBox, Expand(c.expected.inBox.c_str(), dir.path()));
  EXPECT_EQ(shown.outBox, Expand(c.expected.outBox.c_str(), dir.path()));
  EXPECT_EQ(shown.inMember, Expand(c.expected.inMember.c_str(), dir.path()));
  EXPECT_EQ(shown.outMember, Expand(c.expected.outMember.c_str(), dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedTextAndChoices,
    ::testing::Values(
        TypedCase{"InputCancelled", "C:\\typed in.nds", "typed out", IDC_BROWSE_INPUT, nullptr,
                  {"C:\\typed in.nds", "typed out", "", ""}},
        TypedCase{"OutputCancelled", "C:\\typed in.nds", "typed out", IDC_BROWSE_OUTPUT, nullptr,
                  {"C:\\typed in.nds", "typed out", "", ""}},
        // The input box is emptied again: its member was never filled.
        TypedCase{"OutputChosenAfterTypingTheInput", "C:\\roms\\Game.nds", "", IDC_BROWSE_OUTPUT,
                  "$\\out.nds", {"", "$\\out.nds", "", "$\\out.nds"}},
        TypedCase{"IdsInputChosenAfterTypingTheOutput", "", "typed.nds", IDC_BROWSE_INPUT,
                  "$\\Game.ids", {"$\\Game.ids", "$\\Game_trim.ids", "$\\Game.ids", "$\\Game_trim.ids"}},
        // No proposal: the output box shows its member, still empty.
        TypedCase{"OtherInputChosenAfterTypingTheOutput", "", "typed.nds", IDC_BROWSE_INPUT,
                  "$\\Game.bin", {"$\\Game.bin", "", "$\\Game.bin", ""}}),
    [](const ::testing::TestParamInfo<TypedCase>& p) { return p.param.name; });

TEST(BrowseCommands, FileDialogsOpenEmptyWithTheirOwnFilters) {
  CRomTrimDlg dlg;
  UiDriver driver;
  driver.CancelFileDialog();
  driver.CancelFileDialog();
  HWND hDlg = nullptr;
  driver.Run(dlg, {[&](HWND h) {
    hDlg = h;
    SetItemText(h, IDC_INPUT_PATH, "C:\\roms\\Game.nds");
    SetItemText(h, IDC_OUTPUT_PATH, "C:\\roms\\Game_trim.nds");
    dlg.UpdateData(TRUE);  // the members hold paths too
    Click(h, IDC_BROWSE_INPUT);
    Click(h, IDC_BROWSE_OUTPUT);
  }});
  EXPECT_TRUE(driver.problems.empty());
  ASSERT_EQ(driver.fileDialogs.size(), 2u);
  for (const FileDialogRecord& r : driver.fileDialogs) {
    EXPECT_EQ(r.title, "Open");        // the Open form, no title of its own
    EXPECT_EQ(r.initialName, "");      // the current path is not passed on
    EXPECT_FALSE(r.readOnlyBoxVisible);
    EXPECT_EQ(r.owner, hDlg);
  }
  EXPECT_EQ(driver.fileDialogs[0].fileTypes, kInputTypes);
  EXPECT_EQ(driver.fileDialogs[1].fileTypes, kOutputTypes);
  EXPECT_STREQ(dlg.m_strInputPath, "C:\\roms\\Game.nds");
  EXPECT_STREQ(dlg.m_strOutputPath, "C:\\roms\\Game_trim.nds");
}

TEST(BrowseCommands, EnterOnAFocusedButtonPressesItInsteadOfEndingTheDialog) {
  CRomTrimDlg dlg;
  UiDriver driver;
  driver.CancelFileDialog();
  const INT_PTR result = driver.Run(dlg, {
      // The focus moves the way the dialog moves it (as Tab does), which
      // makes the button the default one for the moment.
      [](HWND h) { SendMessageA(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(h, IDC_BROWSE_OUTPUT)), TRUE); },
      [](HWND) { PostKey(VK_RETURN); },
      [](HWND) {},
  });
  EXPECT_EQ(result, UiDriver::kStillOpen);
  EXPECT_TRUE(driver.problems.empty());
  ASSERT_EQ(driver.fileDialogs.size(), 1u);
  EXPECT_EQ(driver.fileDialogs[0].fileTypes, kOutputTypes);
}

TEST(BrowseCommands, StartStripsTheMemberAndALaterChoiceShowsIt) {
  TempDir dir;
  CRomTrimDlg dlg;
  UiDriver driver;
  driver.AnswerFileDialog(dir.File("out.nds"));
  Shown afterStart, afterChoice;
  driver.Run(dlg, {[&](HWND h) {
    SetItemText(h, IDC_INPUT_PATH, "  C:\\roms\\My Game.nds \t");
    Click(h, IDC_START);  // refused: no output
    afterStart = Capture(h, dlg);
    Click(h, IDC_BROWSE_OUTPUT);
    afterChoice = Capture(h, dlg);
  }});
  EXPECT_TRUE(driver.problems.empty());
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, "Please select the input and output file!");
  EXPECT_EQ(afterStart.inBox, "  C:\\roms\\My Game.nds \t");
  EXPECT_EQ(afterStart.inMember, "C:\\roms\\My Game.nds");
  EXPECT_EQ(afterChoice.inBox, "C:\\roms\\My Game.nds");
  EXPECT_EQ(afterChoice.outBox, dir.File("out.nds"));
}

}  // namespace
