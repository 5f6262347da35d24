// CRomTrimDlg: the program's main (and only) window.
#ifndef VAMU_UI_ROMTRIM_DLG_H
#define VAMU_UI_ROMTRIM_DLG_H

#include "framework.h"
#include "resource.h"

class CRomTrimDlg : public CDialog {
 public:
  explicit CRomTrimDlg(CWnd* pParent = nullptr);

  enum { IDD = IDD_ROMTRIM_DIALOG };

  // The two paths, exchanged with the edit boxes IDC_INPUT_PATH and
  // IDC_OUTPUT_PATH by DoDataExchange.
  CString m_strInputPath;
  CString m_strOutputPath;

 protected:
  // The application icon: big and small window icon, minimised picture,
  // drag image. Shared; never destroyed.
  HICON m_hIcon;

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnBrowseInput();
  afx_msg void OnBrowseOutput();
  afx_msg void OnStart();

  DECLARE_MESSAGE_MAP()
};

#endif  // VAMU_UI_ROMTRIM_DLG_H
