// CRomTrimApp: the application object. Its whole life is one modal run of
// the main dialog.
#ifndef VAMU_APP_ROMTRIM_APP_H
#define VAMU_APP_ROMTRIM_APP_H

#include "framework.h"

class CRomTrimApp : public CWinApp {
 public:
  CRomTrimApp();
  ~CRomTrimApp() override;

  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

#endif  // VAMU_APP_ROMTRIM_APP_H
