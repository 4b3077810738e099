#include "OrvikFlasherApp.h"

#include "FlashJob.h"
#include "LauncherEntry.h"
#include "Logging.h"
#include "OrvikFlasherDlg.h"
#include "Version.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/Recorder.h>
#include <flow/ToolFiles.h>

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <system_error>

namespace {
// The class library's registry key; no setting of the program is kept under it.
constexpr char kRegistryKey[] = "Local AppWizard-Generated Applications";
constexpr char kAppName[] = "OrvikFlasher";
// A command line the program cannot run, as orvikflash exits for one.
constexpr int kExitUsage = 2;

// Whether the recording and the package the command line gives (the one beside the program when
// it gives none) are files of their own; said on standard error when they are not. Asked before the
// recording is created, and again after it: a package that did not exist may be the recording
// just created under another name.
bool RecordingFitsPackage(const QString& recording, const QStringList& packages) {
    const std::filesystem::path package =
        packages.isEmpty() ? MakeProgramFolderPath(QString::fromLatin1(Flow::kPackageName))
                           : std::filesystem::path(packages.front().toStdString());
    const Flow::NamedFile files[] = {
        {"recording", recording.toStdString(), recording.toStdString()},
        {"package", package,
         packages.isEmpty() ? package.string() : packages.front().toStdString()}};
    const std::string refusal = Flow::SameFileRefusal(files);
    if (!refusal.empty())
        std::fprintf(stderr, "%s: %s\n", kAppName, refusal.c_str());
    return refusal.empty();
}
} // namespace

BOOL COrvikFlasherApp::InitInstance(int& argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kOrvikFlasherVersion));
    // The dock finds the window's button, and the progress signalled for it, by this name.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryName));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads a firmware package to an Orvik USB liquid cooler. Without PACKAGE, the package "
        "is ITEPKG03.PKG beside the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("package"),
                                 QStringLiteral("The package file to send."),
                                 QStringLiteral("[PACKAGE]"));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral(
            "Record the traffic with the cooler to FILE (JSON Lines), for a bug report."),
        QStringLiteral("FILE"));
    const QCommandLineOption recordFull(
        QStringLiteral("record-full"),
        QStringLiteral("Keep every data frame in the recording, not only their count and digest."));
    parser.addOption(record);
    parser.addOption(recordFull);
    parser.process(application);
    const FileLogging logging(Host::LogFolder(), std::string(kAppName) + " " +
                                                     kOrvikFlasherVersion + ", Qt " + qVersion());
    std::unique_ptr<Flow::Recorder> recording;
    if (parser.isSet(record)) {
        if (!RecordingFitsPackage(parser.value(record), parser.positionalArguments())) {
            m_nExitCode = kExitUsage;
            return FALSE;
        }
        const std::string path = parser.value(record).toStdString();
        int error = 0;
        recording = Flow::Recorder::Start(
            path, {std::string(kAppName) + " " + kOrvikFlasherVersion, parser.isSet(recordFull)},
            error);
        if (!recording) {
            std::fprintf(stderr, "%s: cannot record to %s: %s (%d)\n", kAppName, path.c_str(),
                         std::system_category().message(error).c_str(), error);
            return FALSE;
        }
        if (!RecordingFitsPackage(parser.value(record), parser.positionalArguments())) {
            m_nExitCode = kExitUsage;
            return FALSE;
        }
    }
    {
        COrvikFlasherDlg dialog;
        if (recording)
            dialog.SetRecording(parser.value(record).toStdString());
        if (!parser.positionalArguments().isEmpty())
            dialog.ChoosePackage(parser.positionalArguments().front().toStdString());
        dialog.exec();
    }
    // The dialog has closed the cooler: the recording holds the whole run.
    if (recording)
        EndRecording(*recording, parser.value(record));
    return FALSE;
}

void EndRecording(Flow::Recorder& recording, const QString& path) {
    // The error is read after End, so a failure while ending is reported too.
    recording.End();
    if (const int error = recording.Error(); error != 0)
        qCWarning(lcApp).noquote()
            << "the recording" << path
            << "is incomplete:" << QString::fromStdString(std::system_category().message(error))
            << QStringLiteral("(%1)").arg(error);
}
