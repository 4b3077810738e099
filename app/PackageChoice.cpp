/*
 * Asks for a package file and remembers its folder between runs. Ask goes through m_asker, which
 * the constructor sets to the Qt file dialog; cancelling gives no path rather than an empty one.
 * LastFolder and RememberFolder share a single key in the program's settings.
 */
#include "PackageChoice.h"

#include <dialog/WindowFacts.h>

#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

constexpr char kLastFolderKey[] = "package/lastFolder";

// The program's own settings, apart from the class library's key.
QSettings Settings() {
    // Names organisation and application outright, because a default QSettings would use the
    // organisation name that InitInstance sets.
    return QSettings(QStringLiteral("OrvikFlasher"), QStringLiteral("OrvikFlasher"));
}

// "Firmware packages (*.PKG *.pkg);;All files (*)".
QString FilterText() {
    QStringList filters;
    for (const Dialog::FileFilter& filter : Dialog::kPackageFilters) {
        filters.append(QStringLiteral("%1 (%2)").arg(
            QString::fromUtf8(filter.name.data(), static_cast<qsizetype>(filter.name.size())),
            QString::fromUtf8(filter.patterns.data(),
                              static_cast<qsizetype>(filter.patterns.size()))));
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<std::filesystem::path> AskWithFileDialog(QWidget* parent, const QString& folder) {
    const QString file = QFileDialog::getOpenFileName(
        parent, QString::fromUtf8(Dialog::kChoosePackageCaption), folder, FilterText());
    if (file.isEmpty())
        return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

} // namespace

PackageChoice::PackageChoice() : m_asker(&AskWithFileDialog) {}

std::optional<std::filesystem::path> PackageChoice::Ask(QWidget* parent,
                                                        const std::filesystem::path& folder) const {
    return m_asker(parent, QString::fromStdString(folder.string()));
}

std::filesystem::path PackageChoice::LastFolder() {
    // A key that was never written reads as an empty string and so gives an empty path.
    return Settings().value(QString::fromLatin1(kLastFolderKey)).toString().toStdString();
}

void PackageChoice::RememberFolder(const std::filesystem::path& folder) {
    Settings().setValue(QString::fromLatin1(kLastFolderKey),
                        QString::fromStdString(folder.string()));
}

std::filesystem::path PackageChoice::DownloadsFolder() {
    // Empty when Qt cannot determine the location.
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}
