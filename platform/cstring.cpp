#include "cstring.h"

#include <mbstring.h>

#include <cctype>
#include <cstring>

namespace {

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// White space as the C classification has it, for single-byte characters
// only: the lead byte of a double-byte character is never white space.
bool IsSpaceAt(const unsigned char* p) {
  if (_ismbblead(*p)) return false;
  return std::isspace(*p) != 0;
}

}  // namespace

CString::CString(const char* psz) : m_str(psz ? psz : "") {}

CString& CString::operator=(const char* psz) {
  m_str.assign(psz ? psz : "");
  return *this;
}

CString CString::Left(int nCount) const {
  if (nCount < 0) nCount = 0;
  if (nCount >= GetLength()) return *this;
  CString result;
  result.m_str.assign(m_str, 0, static_cast<std::size_t>(nCount));
  return result;
}

CString CString::Right(int nCount) const {
  if (nCount < 0) nCount = 0;
  if (nCount >= GetLength()) return *this;
  CString result;
  result.m_str.assign(m_str, m_str.size() - static_cast<std::size_t>(nCount),
                      static_cast<std::size_t>(nCount));
  return result;
}

void CString::MakeUpper() {
  if (m_str.empty()) return;
  _mbsupr(reinterpret_cast<unsigned char*>(&m_str[0]));
}

void CString::TrimLeft() {
  const unsigned char* begin = Bytes(m_str.c_str());
  const unsigned char* p = begin;
  while (*p != 0 && IsSpaceAt(p)) p = _mbsinc(p);
  m_str.erase(0, static_cast<std::size_t>(p - begin));
}

void CString::TrimRight() {
  // Walk forward character by character, so that a trail byte is never
  // taken for a character of its own; remember where the trailing run of
  // white space begins.
  const unsigned char* begin = Bytes(m_str.c_str());
  const unsigned char* end = begin + m_str.size();
  const unsigned char* runStart = nullptr;
  for (const unsigned char* p = begin; p < end && *p != 0; p = _mbsinc(p)) {
    if (IsSpaceAt(p)) {
      if (!runStart) runStart = p;
    } else {
      runStart = nullptr;
    }
  }
  if (runStart) m_str.resize(static_cast<std::size_t>(runStart - begin));
}

LPTSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength > GetLength()) m_str.resize(static_cast<std::size_t>(nMinBufLength));
  return &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength) {
  if (nNewLength < 0) nNewLength = static_cast<int>(std::strlen(m_str.c_str()));
  m_str.resize(static_cast<std::size_t>(nNewLength));
}

CString& CString::operator+=(const CString& other) {
  m_str += other.m_str;
  return *this;
}

CString& CString::operator+=(LPCTSTR psz) {
  if (psz) m_str += psz;
  return *this;
}

CString operator+(const CString& a, LPCTSTR b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(LPCTSTR a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}
