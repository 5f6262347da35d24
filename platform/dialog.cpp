#include "dialog.h"

#include "winapp.h"

namespace {

// Places a dialog that its initialisation left where the template put it in
// the middle of its owner, or of the screen's work area when it has none.
void CenterDialog(HWND hDlg) {
  RECT rcDlg;
  ::GetWindowRect(hDlg, &rcDlg);
  RECT rcArea;
  HWND hOwner = ::GetWindow(hDlg, GW_OWNER);
  if (hOwner && ::IsWindowVisible(hOwner) && !::IsIconic(hOwner)) {
    ::GetWindowRect(hOwner, &rcArea);
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcArea, 0);
  }
  const LONG width = rcDlg.right - rcDlg.left;
  const LONG height = rcDlg.bottom - rcDlg.top;
  LONG x = rcArea.left + (rcArea.right - rcArea.left - width) / 2;
  LONG y = rcArea.top + (rcArea.bottom - rcArea.top - height) / 2;
  if (x < rcArea.left) x = rcArea.left;
  if (y < rcArea.top) y = rcArea.top;
  ::SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
  HINSTANCE hInst = AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG);
  HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  return ::DialogBoxParamA(hInst, m_lpszTemplateName, hParent, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
  // Only WM_INITDIALOG is handled here. From then on the dialog's messages
  // go through the object's window procedure (CWnd::WindowProc) and reach
  // this procedure only as the dialog manager's default processing, which
  // must see FALSE ("not handled").
  if (message != WM_INITDIALOG) return FALSE;
  CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
  if (!pDlg || !pDlg->SubclassWindow(hWnd)) return FALSE;

  RECT before;
  ::GetWindowRect(hWnd, &before);
  const BOOL result = pDlg->OnInitDialog();
  RECT after;
  if (::IsWindow(hWnd) && ::GetWindowRect(hWnd, &after) && after.left == before.left &&
      after.top == before.top) {
    CenterDialog(hWnd);
  }
  return result;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  // Commands the dialog does not handle go on to the application object.
  if (nCode != 0) return FALSE;
  CWinApp* pApp = AfxGetApp();
  return pApp ? pApp->OnCmdMsg(nID, nCode) : FALSE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
