#include "OrvikFlasherApp.h"

#include "OrvikFlasherDlg.h"
#include "Version.h"

#include <Cooler.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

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
    SetMessageHandler(ShowMessageBox);
    {
        COrvikFlasherDlg dialog;
        dialog.exec();
    }
    SetMessageHandler(nullptr);
    return FALSE;
}

void ShowMessageBox(const std::string& text) {
    QCoreApplication* application = QCoreApplication::instance();
    const auto show = [&text] {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppName),
                        QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    };
    if (QThread::currentThread() == application->thread())
        show();
    else
        QMetaObject::invokeMethod(application, show, Qt::BlockingQueuedConnection);
}
