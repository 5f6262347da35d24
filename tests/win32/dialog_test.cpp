// The main dialog, made for real from its template and driven through its
// window: keys, clicks and typed text go through the dialog's modal loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "romtrim_dlg.h"
#include "ui_driver.h"

namespace {

// Runs a real CRomTrimDlg under UiDriver and checks its contents, tab order, ways of ending, icon
// and painting. A test builds the dialog and driver and hands Run a list of steps, which receive
// the window handle. What the steps read goes into locals captured by reference, and the
// expectations follow once Run has returned. Run's result separates a dialog that outlived its
// steps (kStillOpen) from one that ended itself with IDOK or IDCANCEL. Input is posted, so its
// effect is read in a later step or after Run, not in the step that posts it.
const char kCaption[] = VAMU_DIALOG_CAPTION;

// One child window as the enumeration sees it. Equality covers class, id and text, so whole lists
// can be compared at once.
struct Control {
  std::string cls;
  int id;
  std::string text;
  bool operator==(const Control& o) const { return cls == o.cls && id == o.id && text == o.text; }
};

// Lets gtest print a readable control when the list comparison fails.
std::ostream& operator<<(std::ostream& os, const Control& c) {
  return os << c.cls << " " << c.id << " \"" << c.text << "\"";
}

// EnumChildWindows callback; lParam carries the vector to fill, and returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectControl(HWND hWnd, LPARAM lParam) {
  auto* out = reinterpret_cast<std::vector<Control>*>(lParam);
  // The cast to short restores the sign of a 16-bit id: a label reported as 65535 becomes -1,
  // which is IDC_STATIC.
  out->push_back({ClassName(hWnd), static_cast<short>(GetDlgCtrlID(hWnd)), WindowText(hWnd)});
  return TRUE;
}

// LoadIcon returns a shared handle, so a second load of the same resource can be compared by
// handle and must not be destroyed.
HICON ApplicationIcon() {
  return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
}

TEST(MainDialog, OpensWithCaptionLabelsEmptyBoxesAndFocusInTheInputBox) {
  CRomTrimDlg dlg;
  UiDriver driver;
  std::string caption;
  std::vector<Control> controls;
  int focus = 0;
  const INT_PTR result = driver.Run(dlg, {[&](HWND h) {
    caption = WindowText(h);
    EnumChildWindows(h, &CollectControl, reinterpret_cast<LPARAM>(&controls));
    focus = FocusId();
  }});
  EXPECT_EQ(result, UiDriver::kStillOpen);
  EXPECT_TRUE(driver.problems.empty());
  EXPECT_EQ(caption, kCaption);
  // Order matters here: child windows are enumerated in Z order, which for a dialog follows its
  // template.
  const std::vector<Control> expected = {
      {"Static", IDC_STATIC, "Input filename:"},  {"Static", IDC_STATIC, "Output filename:"},
      {"Edit", IDC_INPUT_PATH, ""},               {"Edit", IDC_OUTPUT_PATH, ""},
      {"Button", IDC_START, "&Start"},            {"Button", IDC_BROWSE_INPUT, "..."},
      {"Button", IDC_BROWSE_OUTPUT, "..."},
  };
  EXPECT_EQ(controls, expected);
  EXPECT_EQ(focus, IDC_INPUT_PATH);
  EXPECT_TRUE(dlg.m_strInputPath.IsEmpty());
  EXPECT_TRUE(dlg.m_strOutputPath.IsEmpty());
}

TEST(MainDialog, TabWalksTheFiveTabStopsInOrder) {
  CRomTrimDlg dlg;
  UiDriver driver;
  std::vector<int> seen;
  std::vector<UiDriver::Step> steps;
  // Six readings in all: the initial focus, then one after each of five Tabs. The last shows the
  // focus wrapping round to the input box.
  steps.push_back([&](HWND) { seen.push_back(FocusId()); });
  for (int i = 0; i < 5; ++i) {
    steps.push_back([](HWND) { PostKey(VK_TAB); });
    steps.push_back([&](HWND) { seen.push_back(FocusId()); });
  }
  driver.Run(dlg, steps);
  EXPECT_TRUE(driver.problems.empty());
  const std::vector<int> expected = {IDC_INPUT_PATH, IDC_OUTPUT_PATH,   IDC_START,
                                     IDC_BROWSE_INPUT, IDC_BROWSE_OUTPUT, IDC_INPUT_PATH};
  EXPECT_EQ(seen, expected);
}

TEST(MainDialog, AltSPressesStart) {
  CRomTrimDlg dlg;
  UiDriver driver;
  // The empty second step keeps the dialog running until the posted key has been handled.
  const INT_PTR result = driver.Run(dlg, {[](HWND) { PostAltKey('s'); }, [](HWND) {}});
  EXPECT_EQ(result, UiDriver::kStillOpen);
  EXPECT_TRUE(driver.problems.empty());
  // The command's wParam holds the id in its low word and the notification code in its high word;
  // exactly one match means a single press.
  EXPECT_EQ(std::count(driver.commands.begin(), driver.commands.end(),
                       MAKEWPARAM(IDC_START, BN_CLICKED)),
            1);
}

// How a dialog ends, and what it stored: Enter in an edit box is OK (the
// boxes go into the members), Esc and the close box are Cancel.
struct EndingCase {
  const char* name;
  int focus;     // control that has the focus, 0 for the input box as opened
  UINT key;      // posted key, or 0 for the Close command
  INT_PTR result;
  bool stored;
};

class MainDialogEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(MainDialogEnding, EndsWithoutTrimming) {
  const EndingCase& c = GetParam();
  CRomTrimDlg dlg;
  UiDriver driver;
  const INT_PTR result = driver.Run(dlg, {[&](HWND h) {
    SetItemText(h, IDC_INPUT_PATH, "C:\\roms\\typed.nds");
    SetItemText(h, IDC_OUTPUT_PATH, " out.nds ");
    if (c.focus) SetFocus(Item(h, c.focus));
    if (c.key) {
      PostKey(c.key);
    } else {
      // Posted, not sent, so the step returns before the dialog begins to close.
      PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  }});
  EXPECT_EQ(result, c.result);
  EXPECT_TRUE(driver.problems.empty());
  EXPECT_TRUE(driver.boxes.empty());
  if (c.stored) {
    EXPECT_STREQ(dlg.m_strInputPath, "C:\\roms\\typed.nds");
    EXPECT_STREQ(dlg.m_strOutputPath, " out.nds ");  // exchanged as typed
  } else {
    // Cancel skips the exchange, so the members stay empty although both boxes hold text.
    EXPECT_STREQ(dlg.m_strInputPath, "");
    EXPECT_STREQ(dlg.m_strOutputPath, "");
  }
}

// The lambda turns the name field into the test's suffix, so names must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainDialogEnding,
    ::testing::Values(EndingCase{"EnterInInputBox", 0, VK_RETURN, IDOK, true},
                      EndingCase{"EnterInOutputBox", IDC_OUTPUT_PATH, VK_RETURN, IDOK, true},
                      EndingCase{"Escape", 0, VK_ESCAPE, IDCANCEL, false},
                      EndingCase{"EscapeOnAButton", IDC_START, VK_ESCAPE, IDCANCEL, false},
                      EndingCase{"CloseBox", 0, 0, IDCANCEL, false}),
    [](const ::testing::TestParamInfo<EndingCase>& p) { return p.param.name; });

TEST(MainDialog, CarriesTheApplicationIconInBothSizesAndAsDragImage) {
  CRomTrimDlg dlg;
  UiDriver driver;
  LRESULT big = 0, small = 0, drag = 0;
  driver.Run(dlg, {[&](HWND h) {
    big = SendMessageA(h, WM_GETICON, ICON_BIG, 0);
    small = SendMessageA(h, WM_GETICON, ICON_SMALL, 0);
    drag = SendMessageA(h, WM_QUERYDRAGICON, 0, 0);
  }});
  const HICON icon = ApplicationIcon();
  // Without this check, a failed load would compare equal to a window that has no icon, since both
  // are null.
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(big), icon);
  EXPECT_EQ(reinterpret_cast<HICON>(small), icon);
  EXPECT_EQ(reinterpret_cast<HICON>(drag), icon);
}

TEST(MainDialog, PaintsWhileMinimisedAndAfterwards) {
  // Painting in both states goes through OnPaint: minimised it draws the
  // icon itself, restored it leaves the painting to the default.
  CRomTrimDlg dlg;
  UiDriver driver;
  // Starts as the failing value, as does dirtyAfterRestore, so a step that doesn't run can't pass.
  BOOL iconic = FALSE;
  RECT update = {};
  BOOL dirtyAfterRestore = TRUE;
  const INT_PTR result = driver.Run(dlg, {
      [&](HWND h) {
        ShowWindow(h, SW_MINIMIZE);
        iconic = IsIconic(h);
        InvalidateRect(h, nullptr, TRUE);
        // UpdateWindow delivers WM_PAINT directly, before it returns, so the update region can be
        // read on the next line. A handler that didn't validate would leave the region non-empty.
        UpdateWindow(h);
        GetUpdateRect(h, &update, FALSE);
      },
      [&](HWND h) {
        ShowWindow(h, SW_RESTORE);
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
        dirtyAfterRestore = GetUpdateRect(h, nullptr, FALSE);
      },
  });
  EXPECT_EQ(result, UiDriver::kStillOpen);
  EXPECT_TRUE(iconic);
  EXPECT_TRUE(IsRectEmpty(&update));  // the paint context validated the window
  EXPECT_FALSE(dirtyAfterRestore);    // so did the default painting
}

}  // namespace
