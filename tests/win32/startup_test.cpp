// Start-up order and InitInstance, in a test program that has an
// application object of its own.
//
// Before any static initialiser runs, a TLS callback of this program puts
// the run-time library's multibyte code page back to single-byte (0), so
// that the code page seen by the application object's construction shows
// whether the framework's initialiser really ran ahead of it.
#include <gtest/gtest.h>
#include <mbctype.h>

#include "resource.h"
#include "romtrim_app.h"
#include "romtrim_dlg.h"
#include "ui_driver.h"

namespace {

int g_codePageBeforeStatics = -1;

void NTAPI ResetCodePage(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH && g_codePageBeforeStatics == -1) {
    _setmbcp(_MB_CP_SBCS);
    g_codePageBeforeStatics = _getmbcp();
  }
}

// Takes its reading as the first base of the probe, that is, right before
// the CRomTrimApp part of the object is constructed.
struct CodePageProbe {
  int codePageAtConstruction = _getmbcp();
};

class CProbeApp : public CodePageProbe, public CRomTrimApp {};

}  // namespace

extern "C" {
// Placed among the image's TLS callbacks (the run-time start-up's own list).
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK g_resetCodePage =
    ResetCodePage;
}

// Made ahead of every static object of default priority, whatever the link
// order: only an initialiser of the framework's own (highest) priority can
// come before it.
CProbeApp theProbeApp __attribute__((init_priority(102)));

namespace {

TEST(StartUp, MultibyteCodePageIsTheAnsiCodePageWhenTheApplicationIsConstructed) {
  // The TLS callback ran first and left a code page other than the ANSI one
  // (single-byte: 0, or 20127 under Wine), so the value below is the
  // framework's doing.
  ASSERT_NE(g_codePageBeforeStatics, -1) << "the TLS callback did not run";
  ASSERT_NE(g_codePageBeforeStatics, static_cast<int>(GetACP()));
  EXPECT_EQ(theProbeApp.codePageAtConstruction, static_cast<int>(GetACP()));
  EXPECT_EQ(_getmbcp(), static_cast<int>(GetACP()));
  EXPECT_EQ(AfxGetApp(), &theProbeApp);
}

TEST(StartUp, HelpCommandIsTheApplicationsOnlyCommand) {
  EXPECT_TRUE(theProbeApp.OnCmdMsg(ID_HELP, 0));
  EXPECT_FALSE(theProbeApp.OnCmdMsg(ID_HELP, BN_DOUBLECLICKED));
  for (UINT id : {1u, 2u, 0xE145u, 0xE147u, static_cast<UINT>(IDC_START)}) {
    EXPECT_FALSE(theProbeApp.OnCmdMsg(id, 0)) << id;
  }
}

TEST(StartUp, HelpCommandSentToTheDialogReachesTheApplication) {
  CRomTrimDlg dlg;
  UiDriver driver;
  const INT_PTR result = driver.Run(dlg, {[](HWND h) {
    SendMessageA(h, WM_COMMAND, ID_HELP, 0);  // answered silently
  }});
  EXPECT_EQ(result, UiDriver::kStillOpen);
  EXPECT_TRUE(driver.boxes.empty());
}

struct MainWindowSeen {
  HWND main = nullptr;
  std::string caption;
};
MainWindowSeen g_seen;

// A thread timer that waits for the application's main window and ends it
// as Esc would.
void CALLBACK EndMainWindow(HWND, UINT, UINT_PTR id, DWORD) {
  CWnd* main = AfxGetApp()->m_pMainWnd;
  if (!main || !main->m_hWnd) return;
  KillTimer(nullptr, id);
  g_seen.main = main->m_hWnd;
  g_seen.caption = WindowText(main->m_hWnd);
  PostMessageA(main->m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

TEST(StartUp, InitInstanceRunsTheDialogAsMainWindowAndReturnsFalse) {
  Watchdog watchdog(60000, "InitInstance");
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, &EndMainWindow);
  const BOOL result = theProbeApp.InitInstance();
  KillTimer(nullptr, timer);
  EXPECT_FALSE(result);
  EXPECT_NE(g_seen.main, nullptr);
  EXPECT_EQ(g_seen.caption, VAMU_DIALOG_CAPTION);
  EXPECT_EQ(theProbeApp.m_pMainWnd, nullptr);
  EXPECT_FALSE(IsWindow(g_seen.main));
}

}  // namespace
