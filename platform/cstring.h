// CString: the framework's narrow string. Every length, index and count is in
// bytes; case mapping and white-space stripping go through the run-time
// library's multibyte functions, so they follow the multibyte code page set
// at start-up.
#ifndef VAMU_PLATFORM_CSTRING_H
#define VAMU_PLATFORM_CSTRING_H

#include <string>

#include "afx_win32.h"

class CString {
 public:
  CString() = default;
  CString(const char* psz);  // NOLINT: implicit, as in the framework's style
  CString(const CString& other) = default;
  CString(CString&& other) noexcept = default;
  ~CString() = default;

  CString& operator=(const CString& other) = default;
  CString& operator=(CString&& other) noexcept = default;
  CString& operator=(const char* psz);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  operator LPCTSTR() const { return m_str.c_str(); }

  // The first or last nCount bytes (clamped to 0..GetLength()).
  CString Left(int nCount) const;
  CString Right(int nCount) const;

  // Upper-cases in place with _mbsupr: double-byte characters of the
  // multibyte code page are never split.
  void MakeUpper();
  // Remove leading / trailing white space (the C classification of
  // single-byte characters), stepping over double-byte characters whole.
  void TrimLeft();
  void TrimRight();

  // Direct access for the Windows calls that fill a buffer.
  LPTSTR GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);

  CString& operator+=(const CString& other);
  CString& operator+=(LPCTSTR psz);

  friend CString operator+(const CString& a, LPCTSTR b);
  friend CString operator+(LPCTSTR a, const CString& b);

 private:
  std::string m_str;
};

#endif  // VAMU_PLATFORM_CSTRING_H
