// The program's resources, by the numeric IDs they have always had, and the control IDs.
#pragma once

#include <QIcon>
#include <QString>

// Control IDs of the dialogs.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_BANNER = 1000;

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_ORVIKFLASHER_DIALOG = 102;

// The About item of the window menu: its text and its command.
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

// The application icon (32 x 32 and 16 x 16, 16 colours) and the banner's background.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_BANNER = 129;

// Registers the compiled-in resources and the controls' bitmaps; UI thread, safe to repeat.
void InitResources();

QIcon LoadAppIcon(int id);
// The path of a bitmap resource in Qt's resource system.
QString BitmapResourcePath(int id);
// An empty text when there is no such string.
QString LoadResourceString(int id);
