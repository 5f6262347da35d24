// CDialog: a dialog box built from a dialog template resource.
#ifndef VAMU_PLATFORM_DIALOG_H
#define VAMU_PLATFORM_DIALOG_H

#include "wnd.h"

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // Creates the dialog from its template (looked up with
  // AfxFindResourceHandle), runs it modally and returns the value passed to
  // EndDialog, or -1 when the dialog cannot be created.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

  // WM_INITDIALOG. The default fills the controls from the members
  // (UpdateData(FALSE)) and returns TRUE: the focus goes to the first tab stop.
  virtual BOOL OnInitDialog();

  BOOL OnCmdMsg(UINT nID, int nCode) override;

  // IDOK: store the controls into the members, then end with IDOK.
  virtual void OnOK();
  // IDCANCEL (Esc, the close box): end with IDCANCEL.
  virtual void OnCancel();

 protected:
  LPCTSTR m_lpszTemplateName;
  CWnd* m_pParentWnd;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};

#endif  // VAMU_PLATFORM_DIALOG_H
