/*
 * Registers the application object in the module state and drives it from there through start-up,
 * message loop and exit. A CWinApp must be constructed before AfxWinMain runs, which otherwise
 * returns -1.
 */
#include "winapp.h"

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR) { AfxGetModuleState()->m_pCurrentWinApp = this; }

CWinApp::~CWinApp() {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  // A later application object may have taken the slot, so only its current holder clears it.
  if (state->m_pCurrentWinApp == this) state->m_pCurrentWinApp = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  ExitInstance();
  // WM_QUIT ends the loop, and its wParam carries the exit status.
  return static_cast<int>(msg.wParam);
}

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

HINSTANCE AfxFindResourceHandle(LPCTSTR, LPCTSTR) {
  return AfxGetModuleState()->m_hCurrentResourceHandle;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPTSTR, int) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  if (hInstance) state->m_hCurrentResourceHandle = hInstance;
  CWinApp* pApp = state->m_pCurrentWinApp;
  if (!pApp) return -1;

  if (!pApp->InitApplication()) return pApp->ExitInstance();
  if (!pApp->InitInstance()) {
    if (pApp->m_pMainWnd && pApp->m_pMainWnd->m_hWnd) ::DestroyWindow(pApp->m_pMainWnd->m_hWnd);
    return pApp->ExitInstance();
  }
  return pApp->Run();
}
