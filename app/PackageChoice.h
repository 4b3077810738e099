// The file dialog that asks which package "Begin" sends, and the folder it starts in. Which file
// is chosen, and when to ask, is the dialog logic's.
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

    // Asks for a package, starting in the folder used last, else the user's downloads folder,
    // and remembers its folder for the next time. Nothing when the user cancelled.
    std::optional<std::filesystem::path> Ask(QWidget* parent);
    void SetAsker(Asker asker) { m_asker = std::move(asker); }

    // The folder the file dialog starts in.
    static QString StartFolder();

private:
    Asker m_asker;
};
