#include "trimmed_name.h"

#include <mbstring.h>

namespace {

bool SameText(const CString& a, const char* b) {
  return _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCTSTR>(a)),
                 reinterpret_cast<const unsigned char*>(b)) == 0;
}

}  // namespace

BOOL ProposeTrimmedName(const CString& path, CString& proposal) {
  // The test runs on an upper-cased copy; the cut is taken from the path
  // itself, so everything before the extension keeps its case.
  CString upper = path;
  upper.MakeUpper();
  const int n = path.GetLength();
  if (SameText(upper.Right(4), ".NDS")) {
    proposal = path.Left(n - 4) + "_trim.nds";
    return TRUE;
  }
  if (SameText(upper.Right(4), ".IDS")) {
    proposal = path.Left(n - 4) + "_trim.ids";
    return TRUE;
  }
  return FALSE;
}
