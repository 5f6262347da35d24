// CWnd (a C++ object attached to a window), dialog data exchange and the
// paint context.
#ifndef VAMU_PLATFORM_WND_H
#define VAMU_PLATFORM_WND_H

#include "cmdtarget.h"
#include "cstring.h"

class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  HWND m_hWnd = nullptr;

  // Moves data between the controls and the members through DoDataExchange:
  // bSaveAndValidate TRUE copies controls into members, FALSE the reverse.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);

  // The window procedure's default processing of the message being handled.
  LRESULT Default();

  // Message dispatch: the message map first, then the default processing.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  // Puts this object in front of hWnd's window procedure (subclassing) so
  // that the window's messages reach WindowProc. The attachment ends when
  // the window is destroyed.
  BOOL SubclassWindow(HWND hWnd);
  static CWnd* FromHandlePermanent(HWND hWnd);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  WNDPROC m_pfnSuper = nullptr;
  MSG m_msgCur = {};
};

// The context of one UpdateData run: the dialog and the direction.
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CWnd* m_pDlgWnd;

  // The window of control nIDC of the dialog.
  HWND PrepareCtrl(int nIDC);
};

// The whole text of control nIDC to value, or value to the control.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

// A device context for painting a window: BeginPaint on construction,
// EndPaint on destruction.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

  HDC m_hDC;
  PAINTSTRUCT m_ps;

 private:
  HWND m_hWnd;
};

#endif  // VAMU_PLATFORM_WND_H
