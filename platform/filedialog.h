// CFileDialog: the common Open / Save As dialog in its Explorer style.
#ifndef VAMU_PLATFORM_FILEDIALOG_H
#define VAMU_PLATFORM_FILEDIALOG_H

#include <string>

#include "wnd.h"

// The framework's filter form "Text|*.ext|Text|*.ext|" as the common dialog
// wants it: every bar becomes a NUL, and the list ends in two NULs. Bars are
// found character by character in the multibyte code page, so a trail byte
// equal to '|' is left alone. nullptr or "" gives an empty list.
std::string AfxMakeFilterList(LPCTSTR lpszFilter);

class CFileDialog {
 public:
  CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
              LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
  virtual ~CFileDialog() = default;
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // Runs the dialog: IDOK when the user chose a file, IDCANCEL otherwise
  // (cancel, or any failure of the dialog).
  virtual INT_PTR DoModal();

  // The full path of the chosen file.
  CString GetPathName() const { return CString(m_szFileName); }

  OPENFILENAMEA m_ofn;

 private:
  BOOL m_bOpenFileDialog;
  std::string m_strFilter;
  std::string m_strDefExt;
  char m_szFileName[MAX_PATH];
};

#endif  // VAMU_PLATFORM_FILEDIALOG_H
