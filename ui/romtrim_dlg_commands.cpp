// The dialog's three commands: the two file choices and Start.
#include <mbstring.h>

#include <optional>
#include <string>
#include <string_view>

#include "dialog_trim.h"
#include "romtrim_dlg.h"
#include "vamu/rom_trim.h"

namespace {

bool IsEmptyText(const CString& s) {
  return _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCTSTR>(s)),
                 reinterpret_cast<const unsigned char*>("")) == 0;
}

}  // namespace

void CRomTrimDlg::OnBrowseInput() {
  const CString strFilter = _T("NDS ROM Files (*.nds)|*.nds|IDS ROM Files (*.ids)|*.ids|");
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, strFilter, this);
  if (dlg.DoModal() == IDCANCEL) return;

  m_strInputPath = dlg.GetPathName();
  // The core's naming rule, on the path's bytes as the member holds them. A
  // proposal replaces whatever the output held; no proposal leaves it.
  const std::optional<std::string> proposal = vamu::DeriveTrimmedName(
      std::string_view(m_strInputPath, static_cast<std::size_t>(m_strInputPath.GetLength())));
  if (proposal) m_strOutputPath = proposal->c_str();

  UpdateData(FALSE);
}

void CRomTrimDlg::OnBrowseOutput() {
  const CString strFilter = _T("NDS Trim Files (*.nds)|*.nds|IDS Trim Files (*.ids)|*.ids|");
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, strFilter, this);
  if (dlg.DoModal() == IDCANCEL) return;

  m_strOutputPath = dlg.GetPathName();

  UpdateData(FALSE);
}

void CRomTrimDlg::OnStart() {
  UpdateData(TRUE);

  // The stripped paths stay in the members; the boxes keep what was typed.
  m_strInputPath.TrimLeft();
  m_strInputPath.TrimRight();
  m_strOutputPath.TrimLeft();
  m_strOutputPath.TrimRight();

  if (IsEmptyText(m_strInputPath) || IsEmptyText(m_strOutputPath)) {
    MessageBox(_T("Please select the input and output file!"), _T("Error"), MB_ICONERROR);
    return;
  }

  switch (vamu::TrimRomFile(std::string(m_strInputPath), std::string(m_strOutputPath))) {
    case vamu::TrimOutcome::Trimmed:
      MessageBox(_T("Trim OK!"), _T("OK"), MB_OK);
      break;
    case vamu::TrimOutcome::InputOpenFailed:
    case vamu::TrimOutcome::InputReadFailed:
      MessageBox(_T("Read file [ ") + m_strInputPath + _T(" ] failure!"), _T("Error"),
                 MB_ICONERROR);
      break;
    case vamu::TrimOutcome::OutputOpenFailed:
    case vamu::TrimOutcome::OutputWriteFailed:
      MessageBox(_T("Write file [ ") + m_strOutputPath + _T(" ] failure!"), _T("Error"),
                 MB_ICONERROR);
      break;
  }
}
