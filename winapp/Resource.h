// The program's resources by the numeric IDs they have always had, and the dialogs' control
// IDs. Plain macros: the resource compiler reads this file too.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_ORVIKFLASHER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_BANNER 129

#define IDC_BANNER 1000

// Commands of the window menu; the menu keeps the low four bits for itself.
#define IDM_ABOUTBOX 0x0010
#define IDM_CHOOSEPACKAGE 0x0020
#define IDM_SAVEDIAGNOSTICS 0x0030

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
