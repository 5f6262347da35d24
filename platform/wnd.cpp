/*
 * Ties C++ objects to windows and routes window messages to them. SubclassWindow stores the object
 * in a window property and installs AfxWndProc, which finds the object again through that property
 * and calls WindowProc. From there OnWndMsg tries command routing or the message map, and whatever
 * stays unhandled goes to the window's previous procedure. UpdateData runs DoDataExchange, in
 * which DDX_Text can copy text between controls and members.
 */
#include "wnd.h"

namespace {
// The window property that links a window to its CWnd.
const char kWndProp[] = "VamuFrameworkCWnd";
}  // namespace

CWnd::~CWnd() {
  // A window that outlives its object must not call into it any more.
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    // After WM_NCDESTROY m_hWnd is null, so this runs only while the window still exists.
    if (m_pfnSuper) SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    RemovePropA(m_hWnd, kWndProp);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  return static_cast<CWnd*>(GetPropA(hWnd, kWndProp));
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
  // One object holds one window and one window one object, so a second attachment on either side
  // is refused.
  if (!hWnd || m_hWnd || FromHandlePermanent(hWnd)) return FALSE;
  // The property comes before the new procedure, because AfxWndProc gives messages to
  // DefWindowProcA when it finds no object.
  if (!SetPropA(hWnd, kWndProp, this)) return FALSE;
  m_hWnd = hWnd;
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
  return TRUE;
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = FromHandlePermanent(hWnd);
  if (!pWnd) return ::DefWindowProcA(hWnd, message, wParam, lParam);

  // Remember the message for Default(); messages nest (SendMessage from a
  // handler), so the outer one is restored afterwards.
  const MSG saved = pWnd->m_msgCur;
  pWnd->m_msgCur.hwnd = hWnd;
  pWnd->m_msgCur.message = message;
  pWnd->m_msgCur.wParam = wParam;
  pWnd->m_msgCur.lParam = lParam;

  LRESULT result;
  if (message == WM_NCDESTROY) {
    // Last message: the window procedure goes back to the original one and
    // the object lets go of the window.
    WNDPROC super = pWnd->m_pfnSuper;
    SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    RemovePropA(hWnd, kWndProp);
    // This branch bypasses WindowProc, so a message map entry for WM_NCDESTROY is not run.
    result = CallWindowProcA(super, hWnd, message, wParam, lParam);
    pWnd->m_msgCur = saved;
    pWnd->m_pfnSuper = nullptr;
    pWnd->m_hWnd = nullptr;
    return result;
  }
  result = pWnd->WindowProc(message, wParam, lParam);
  // The object is used again after its handler returns, so a handler must not delete it.
  pWnd->m_msgCur = saved;
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    // An unhandled command returns FALSE and so still reaches DefWindowProc.
    if (!OnCommand(wParam, lParam)) return FALSE;
    *pResult = 0;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
  if (!e) return FALSE;
  *pResult = e->pfnInvoke(this, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // The low word is the control's identifier, the high word the notification code: wParam
  // 0x000003EA gives 1002 and 0.
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  // Uses the parameters as they arrived, even if the handler changed its own copies.
  return DefWindowProc(m_msgCur.message, m_msgCur.wParam, m_msgCur.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  // WM_SETICON returns the previous icon's handle, or null if there was none.
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                             reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
  return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

HWND CDataExchange::PrepareCtrl(int nIDC) {
  return ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  HWND hCtrl = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    // The length leaves out the terminating null, hence the extra one: five characters need a
    // buffer of six.
    const int length = ::GetWindowTextLengthA(hCtrl);
    ::GetWindowTextA(hCtrl, value.GetBuffer(length + 1), length + 1);
    value.ReleaseBuffer();
  } else {
    ::SetWindowTextA(hCtrl, value);
  }
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hDC(nullptr), m_ps(), m_hWnd(pWnd->m_hWnd) {
  m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
