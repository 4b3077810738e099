// Which file "Begin" sends: one named on the command line, dropped on the window or chosen from
// the menu, else ITEPKG03.PKG beside the program. Whatever the file is called, the cooler stores
// it under the name it installs.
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

    bool HasChoice() const { return !m_chosen.empty(); }
    // Takes `file` (made absolute) as the package.
    void Choose(const std::filesystem::path& file);
    // The file "Begin" sends: the chosen one, else the default beside the program.
    std::filesystem::path Current() const;
    // Asks for a package, starting in the folder used last, else the user's downloads folder,
    // takes it and remembers its folder for the next time. False when the user cancelled.
    bool Ask(QWidget* parent);
    void SetAsker(Asker asker) { m_asker = std::move(asker); }

    // The folder the file dialog starts in.
    static QString StartFolder();

private:
    std::filesystem::path m_chosen;
    Asker m_asker;
};
