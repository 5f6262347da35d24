// Identifiers of the dialog program's resources and controls.
#ifndef VAMU_RES_RESOURCE_H
#define VAMU_RES_RESOURCE_H

#define IDD_ROMTRIM_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_INPUT_PATH 1000
#define IDC_OUTPUT_PATH 1001
#define IDC_START 1002
#define IDC_BROWSE_INPUT 1003
#define IDC_BROWSE_OUTPUT 1004
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif  // VAMU_RES_RESOURCE_H
