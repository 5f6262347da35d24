#include "romtrim_app.h"

#include "romtrim_dlg.h"

BEGIN_MESSAGE_MAP(CRomTrimApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CRomTrimApp::CRomTrimApp() = default;

CRomTrimApp::~CRomTrimApp() = default;

BOOL CRomTrimApp::InitInstance() {
  Enable3dControls();

  {
    CRomTrimDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }

  // The dialog has ended, and with it the application: FALSE keeps the
  // framework from running a message loop of its own.
  return FALSE;
}
