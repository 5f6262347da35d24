/*
 * Fills the OPENFILENAMEA in the constructor and hands it to the common dialog in DoModal, which
 * writes the chosen path into the object's own buffer. The structure holds raw pointers into this
 * object's strings and buffer, so changing those strings afterwards can leave it dangling.
 */
#include "filedialog.h"

#include <mbstring.h>

#include <cstring>

std::string AfxMakeFilterList(LPCTSTR lpszFilter) {
  std::string list;
  if (!lpszFilter || !*lpszFilter) return list;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszFilter);
  while (*p) {
    const unsigned char* next = _mbsinc(p);
    if (*p == '|' && next == p + 1) {
      list += '\0';
    } else {
      list.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(next - p));
    }
    p = next;
  }
  // Two NULs end the list: one after the last pattern (from its bar, or
  // added here when the text lacks the final bar) and one more.
  if (list.back() != '\0') list += '\0';
  // Both "A|*.a|" and "A|*.a" end up as A, NUL, *.a, NUL, NUL.
  list += '\0';
  return list;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName,
                         DWORD dwFlags, LPCTSTR lpszFilter, CWnd* pParentWnd)
    : m_ofn(), m_bOpenFileDialog(bOpenFileDialog), m_strFilter(AfxMakeFilterList(lpszFilter)),
      m_szFileName() {
  m_ofn.lStructSize = sizeof(m_ofn);
  m_ofn.hwndOwner = pParentWnd ? pParentWnd->m_hWnd : nullptr;
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = MAX_PATH;
  m_ofn.Flags = dwFlags | OFN_EXPLORER;
  // With an empty list lpstrFilter stays null from the value-initialised m_ofn.
  if (!m_strFilter.empty()) m_ofn.lpstrFilter = m_strFilter.c_str();
  if (lpszDefExt) {
    m_strDefExt = lpszDefExt;
    m_ofn.lpstrDefExt = m_strDefExt.c_str();
  }
  if (lpszFileName) {
    std::strncpy(m_szFileName, lpszFileName, MAX_PATH - 1);
    m_szFileName[MAX_PATH - 1] = '\0';
  }
}

INT_PTR CFileDialog::DoModal() {
  const BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
  return ok ? IDOK : IDCANCEL;
}
