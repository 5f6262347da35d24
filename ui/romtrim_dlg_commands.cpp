// The dialog's three commands: the two file choices and Start.
#include "romtrim_dlg.h"

void CRomTrimDlg::OnBrowseInput() {}

void CRomTrimDlg::OnBrowseOutput() {}

void CRomTrimDlg::OnStart() {}
