// The program's entry: the one application object, and WinMain.
//
// Static initialisation makes the framework's module state first (it sets
// the multibyte code page; see platform/module_state.cpp), then theApp.
#include "romtrim_app.h"

CRomTrimApp theApp;

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine,
                              int nCmdShow) {
  return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
