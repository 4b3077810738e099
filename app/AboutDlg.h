// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    CAboutDlg();
};
