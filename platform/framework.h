// The framework in one include: strings, windows, dialogs, the file dialog,
// the application class and start-up.
#ifndef VAMU_PLATFORM_FRAMEWORK_H
#define VAMU_PLATFORM_FRAMEWORK_H

#include "afx_win32.h"
#include "cmdtarget.h"
#include "cstring.h"
#include "dialog.h"
#include "filedialog.h"
#include "winapp.h"
#include "wnd.h"

#endif  // VAMU_PLATFORM_FRAMEWORK_H
