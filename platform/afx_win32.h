// The Windows headers as the framework uses them: narrow (ANSI) API, no
// Unicode build, MFC-style _T() for narrow literals.
#ifndef VAMU_PLATFORM_AFX_WIN32_H
#define VAMU_PLATFORM_AFX_WIN32_H

#ifdef UNICODE
#error "The framework is built for the narrow (ANSI) API only."
#endif
#ifndef STRICT
#define STRICT
#endif
#include <windows.h>
#include <commdlg.h>

#ifndef _T
#define _T(x) x
#endif

#endif  // VAMU_PLATFORM_AFX_WIN32_H
