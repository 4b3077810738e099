#include "PackageChoice.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

constexpr char kLastFolderKey[] = "package/lastFolder";

// The program's own settings, apart from the class library's key.
QSettings Settings() {
    return QSettings(QStringLiteral("OrvikFlasher"), QStringLiteral("OrvikFlasher"));
}

std::optional<std::filesystem::path> AskWithFileDialog(QWidget* parent, const QString& folder) {
    const QString file = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Choose Package"), folder,
        QStringLiteral("Firmware packages (*.PKG *.pkg);;All files (*)"));
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

} // namespace

PackageChoice::PackageChoice() : m_asker(&AskWithFileDialog) {}

std::optional<std::filesystem::path> PackageChoice::Ask(QWidget* parent) {
    const std::optional<std::filesystem::path> file = m_asker(parent, StartFolder());
    if (!file)
        return std::nullopt;
    // Only a folder the user went to in the dialog is worth starting in next time; a file given on
    // the command line or dropped says nothing of where the user keeps packages.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(*file, error);
    Settings().setValue(QString::fromLatin1(kLastFolderKey),
                        QString::fromStdString(
                            (error ? *file : absolute.lexically_normal()).parent_path().string()));
    return file;
}

QString PackageChoice::StartFolder() {
    const QString last = Settings().value(QString::fromLatin1(kLastFolderKey)).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}
