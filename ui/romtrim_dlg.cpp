/*
 * Sets up the main dialog and paints its icon while minimised. The constructor loads the icon
 * before the window exists; OnInitDialog hands it to the window, and OnPaint and OnQueryDragIcon
 * reuse the same handle.
 */
#include "romtrim_dlg.h"

#include "icon_placement.h"

CRomTrimDlg::CRomTrimDlg(CWnd* pParent) : CDialog(CRomTrimDlg::IDD, pParent) {
  m_strInputPath = _T("");
  m_strOutputPath = _T("");
  m_hIcon = ::LoadIconA(AfxFindResourceHandle(MAKEINTRESOURCE(IDR_MAINFRAME), RT_GROUP_ICON),
                        MAKEINTRESOURCE(IDR_MAINFRAME));
}

void CRomTrimDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_INPUT_PATH, m_strInputPath);
  DDX_Text(pDX, IDC_OUTPUT_PATH, m_strOutputPath);
}

BEGIN_MESSAGE_MAP(CRomTrimDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_BROWSE_INPUT, &CRomTrimDlg::OnBrowseInput)
  ON_BN_CLICKED(IDC_BROWSE_OUTPUT, &CRomTrimDlg::OnBrowseOutput)
  ON_BN_CLICKED(IDC_START, &CRomTrimDlg::OnStart)
END_MESSAGE_MAP()

BOOL CRomTrimDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // One icon serves both sizes.
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  return TRUE;  // the focus goes to the first tab stop, the input box
}

void CRomTrimDlg::OnPaint() {
  if (!IsIconic()) {
    // Must run before any CPaintDC is made: constructing one validates the update region, leaving
    // the default handling nothing to paint.
    Default();
    return;
  }
  CPaintDC dc(this);
  // The background goes into the same DC first, so that the icon is drawn on top of it.
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  const POINT origin = MinimizedIconOrigin(rect, cxIcon, cyIcon);
  dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

HCURSOR CRomTrimDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
