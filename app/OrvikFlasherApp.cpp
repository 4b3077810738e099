#include "OrvikFlasherApp.h"

#include "OrvikFlasherDlg.h"
#include "Version.h"

#include <QApplication>
#include <QCommandLineParser>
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
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads a firmware package to an Orvik USB liquid cooler. Without PACKAGE, the package "
        "is ITEPKG03.PKG beside the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("package"),
                                 QStringLiteral("The package file to send."),
                                 QStringLiteral("[PACKAGE]"));
    parser.process(application);
    ThreadMailbox uiThread;
    Cooler::SetMessageHandler(MakeMessageBoxHandler(uiThread));
    {
        COrvikFlasherDlg dialog;
        if (!parser.positionalArguments().isEmpty())
            dialog.ChoosePackage(parser.positionalArguments().front().toStdString());
        dialog.exec();
    }
    Cooler::SetMessageHandler(nullptr);
    return FALSE;
}

Cooler::MessageHandler MakeMessageBoxHandler(ThreadMailbox& uiThread) {
    return [&uiThread](const std::string& text) {
        uiThread.Send([&text] {
            QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppName),
                            QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
        });
    };
}
