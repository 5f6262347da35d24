// CWinApp, the framework's start-up (AfxWinMain) and the module state.
#ifndef VAMU_PLATFORM_WINAPP_H
#define VAMU_PLATFORM_WINAPP_H

#include "wnd.h"

// The standard Help command.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

class CWinApp;

// What the framework knows of the program's module. It is made before any
// other static object of the program (see AfxGetModuleState) and lives until
// the end of exit processing.
struct AFX_MODULE_STATE {
  AFX_MODULE_STATE();

  CWinApp* m_pCurrentWinApp = nullptr;
  HINSTANCE m_hCurrentResourceHandle = nullptr;  // the program's own module
  BOOL m_bDLL = FALSE;                           // a program, not a library
  DWORD m_dwVersion = 0x0600;                    // framework version
};

// The module state. Its construction, which also makes the system's ANSI
// code page the run-time library's multibyte code page, runs ahead of every
// other static initialiser of the program.
AFX_MODULE_STATE* AfxGetModuleState();

CWinApp* AfxGetApp();

// The module that holds a resource: the program's own module.
HINSTANCE AfxFindResourceHandle(LPCTSTR lpszName, LPCTSTR lpszType);

// The framework's main routine, which WinMain calls with its own arguments:
// InitApplication, InitInstance, then Run when InitInstance returned TRUE
// or ExitInstance when it returned FALSE. The result is the exit status.
// The module handle becomes the module whose resources are used; the
// command line and the show-window value are not read.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);

class CWinApp : public CCmdTarget {
 public:
  // Makes this object the application that AfxWinMain drives. The program
  // shows no application name anywhere, so none is kept.
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitApplication() { return TRUE; }
  virtual BOOL InitInstance() { return TRUE; }
  // The message loop, for applications that keep running after InitInstance.
  virtual int Run();
  virtual int ExitInstance() { return 0; }

  // Three-dimensional controls are the system's standard look: nothing to do.
  BOOL Enable3dControls() { return TRUE; }

  // The default help handler. The framework brings no help system, so it
  // shows nothing.
  afx_msg void OnHelp() {}

  CWnd* m_pMainWnd = nullptr;

  DECLARE_MESSAGE_MAP()
};

#endif  // VAMU_PLATFORM_WINAPP_H
