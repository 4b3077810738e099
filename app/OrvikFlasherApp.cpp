#include "OrvikFlasherApp.h"

#include "OrvikFlasherDlg.h"
#include "Version.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// The class library's registry key; no setting of the program is kept under it.
constexpr char kRegistryKey[] = "Local AppWizard-Generated Applications";
constexpr char kAppName[] = "OrvikFlasher";
} // namespace

BOOL COrvikFlasherApp::InitInstance(int& argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kOrvikFlasherVersion));
    ThreadMailbox uiThread;
    SetMessageHandler(MakeMessageBoxHandler(uiThread));
    {
        COrvikFlasherDlg dialog;
        dialog.exec();
    }
    SetMessageHandler(nullptr);
    return FALSE;
}

MessageHandler MakeMessageBoxHandler(ThreadMailbox& uiThread) {
    return [&uiThread](const std::string& text) {
        uiThread.Send([&text] {
            QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppName),
                            QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
        });
    };
}
