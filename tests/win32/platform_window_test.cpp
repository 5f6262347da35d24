// The framework's window classes on real windows: a subclassed control,
// a dialog made from the program's template, and the common file dialog.
#include <gtest/gtest.h>

#include "framework.h"
#include "resource.h"
#include "ui_driver.h"

namespace {

// A window object that counts its WM_PAINT messages and leaves the
// painting to the control's own window procedure.
class CCountingWnd : public CWnd {
 public:
  int paints = 0;
  afx_msg void OnPaint() {
    ++paints;
    Default();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCountingWnd, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

TEST(Wnd, SubclassedWindowRoutesMappedMessagesAndDefaultsTheRest) {
  HWND h = CreateWindowExA(0, "EDIT", "start", WS_POPUP | WS_VISIBLE, 0, 0, 100, 30, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(h, nullptr);
  {
    CCountingWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(h));
    EXPECT_EQ(wnd.m_hWnd, h);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &wnd);
    EXPECT_FALSE(CCountingWnd().SubclassWindow(h));  // one object per window

    // Unmapped: the edit control's own procedure still does its work.
    SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed"));
    EXPECT_EQ(WindowText(h), "changed");

    // Mapped: the handler runs, and Default() lets the control paint,
    // which validates the window.
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    EXPECT_EQ(wnd.paints, 1);
    EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));

    DestroyWindow(h);
    EXPECT_EQ(wnd.m_hWnd, nullptr);  // let go at WM_NCDESTROY
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
  }
}

// A dialog on the program's template that exchanges the input box only.
class COneBoxDlg : public CDialog {
 public:
  COneBoxDlg() : CDialog(IDD_ROMTRIM_DIALOG) {}
  CString m_strText;
  int initCalls = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_INPUT_PATH, m_strText); }
  BOOL OnInitDialog() override {
    ++initCalls;
    return CDialog::OnInitDialog();
  }
};

TEST(Dialog, InitialisationFillsTheBoxAndOkStoresIt) {
  COneBoxDlg dlg;
  dlg.m_strText = "from member";
  UiDriver driver;
  std::string shown;
  const INT_PTR result = driver.Run(dlg, {
      [&](HWND h) { shown = ItemText(h, IDC_INPUT_PATH); },
      [&](HWND h) {
        SetItemText(h, IDC_INPUT_PATH, "typed");
        EXPECT_STREQ(dlg.m_strText, "from member");  // not stored before OK
        PostMessageA(h, WM_COMMAND, IDOK, 0);
      },
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(driver.problems.empty());
  EXPECT_EQ(dlg.initCalls, 1);
  EXPECT_EQ(shown, "from member");
  EXPECT_STREQ(dlg.m_strText, "typed");
  EXPECT_EQ(dlg.m_hWnd, nullptr);  // the window is gone after DoModal
}

TEST(Dialog, CancelEndsWithoutStoring) {
  COneBoxDlg dlg;
  UiDriver driver;
  const INT_PTR result = driver.Run(dlg, {[&](HWND h) {
    SetItemText(h, IDC_INPUT_PATH, "typed");
    PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
  }});
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_STREQ(dlg.m_strText, "");
}

TEST(Dialog, UpdateDataMovesBothWays) {
  COneBoxDlg dlg;
  UiDriver driver;
  std::string shown;
  driver.Run(dlg, {[&](HWND h) {
    SetItemText(h, IDC_INPUT_PATH, std::string(300, 'x') + " end ");
    dlg.UpdateData(TRUE);
    dlg.m_strText += "+";
    dlg.UpdateData(FALSE);
    shown = ItemText(h, IDC_INPUT_PATH);
  }});
  EXPECT_EQ(shown, std::string(300, 'x') + " end +");  // whole text, unchanged
}

TEST(Dialog, MissingTemplateFailsWithMinusOne) {
  CDialog dlg(4242u);
  Watchdog watchdog(30000, "a dialog without a template");
  EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(FileDialog, OpenFormShowsTheFiltersAndReturnsTheTypedPath) {
  TempDir dir;
  const std::string typed = dir.File("not there yet.nds");
  CFileDialog fd(TRUE, nullptr, nullptr, OFN_HIDEREADONLY,
                 "NDS ROM Files (*.nds)|*.nds|IDS ROM Files (*.ids)|*.ids|", nullptr);
  // The file dialog needs a modal run of its own: drive it from a dialog.
  CDialog host(IDD_ROMTRIM_DIALOG);
  UiDriver driver;
  driver.AnswerFileDialog(typed);
  driver.CancelFileDialog();
  INT_PTR first = 0, second = 0;
  CString path;
  driver.Run(host, {[&](HWND) {
    first = fd.DoModal();
    path = fd.GetPathName();
    second = CFileDialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "A|*.a|").DoModal();
  }});
  EXPECT_TRUE(driver.problems.empty());
  EXPECT_EQ(first, IDOK);
  EXPECT_EQ(second, IDCANCEL);
  EXPECT_STREQ(path, typed.c_str());
  EXPECT_TRUE(fd.m_ofn.Flags & OFN_EXPLORER);
  ASSERT_EQ(driver.fileDialogs.size(), 2u);
  const FileDialogRecord& r = driver.fileDialogs[0];
  EXPECT_EQ(r.fileTypes, (std::vector<std::string>{"NDS ROM Files (*.nds)", "IDS ROM Files (*.ids)"}));
  EXPECT_FALSE(r.readOnlyBoxVisible);
  EXPECT_EQ(r.initialName, "");
  EXPECT_EQ(r.title, "Open");
  EXPECT_FALSE(FileExists(typed));  // choosing a name creates nothing
}

}  // namespace
