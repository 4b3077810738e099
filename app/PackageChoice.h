// The Qt side of choosing a package: the file dialog, and the user's setting of the folder it
// starts in. Where it starts, when to ask and what is remembered are the dialog logic's.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

class PackageChoice {
public:
    // Asks the user for a file, starting in `folder`; nothing when the user cancels.
    using Asker =
        std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& folder)>;

    PackageChoice();

    // The file dialog over `parent`, opened in `folder`.
    std::optional<std::filesystem::path> Ask(QWidget* parent,
                                             const std::filesystem::path& folder) const;
    void SetAsker(Asker asker) { m_asker = std::move(asker); }

    // The folder of the package last chosen in the file dialog, from the user's settings; empty
    // when there is none.
    static std::filesystem::path LastFolder();
    static void RememberFolder(const std::filesystem::path& folder);
    // The user's Downloads folder.
    static std::filesystem::path DownloadsFolder();

private:
    Asker m_asker;
};
