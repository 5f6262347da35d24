// The framework's module state and the static initialiser that makes it.
//
// The program's static objects are made in an order that C++ leaves open
// across translation units, but the framework's state, and with it the
// multibyte code page, must be in place before the first of them (the
// application object) is constructed. Two things see to that: the
// initialiser below runs at the highest priority a program may ask for,
// ahead of every object of default priority, and AfxGetModuleState makes
// the state on first use in any case (CWinApp's constructor calls it).
#include <mbctype.h>

#include "winapp.h"

AFX_MODULE_STATE::AFX_MODULE_STATE()
    : m_hCurrentResourceHandle(::GetModuleHandleA(nullptr)) {
  // Path strings are in the system's ANSI code page; the run-time library's
  // multibyte functions (_mbscmp, _mbsupr, _mbsinc) are to work in it too.
  _setmbcp(_MB_CP_ANSI);
}

AFX_MODULE_STATE* AfxGetModuleState() {
  static AFX_MODULE_STATE state;
  return &state;
}

namespace {

struct ModuleStateInitializer {
  ModuleStateInitializer() { AfxGetModuleState(); }
};

ModuleStateInitializer g_moduleStateInitializer __attribute__((init_priority(101)));

}  // namespace
