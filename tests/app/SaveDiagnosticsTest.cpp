// "Save Diagnostics…" in the dialog's context menu, on the real dialog: the bundle lands in the
// Downloads folder xdg-user-dirs names, and a message box says where, or why not.
#include "AppTestSupport.h"

#include <dialog/WindowFacts.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Runs each test in a temporary home: HOME and XDG_CONFIG_HOME point into m_home, so the dialog
// finds the user-dirs.dirs that NameDownloads writes and not the user's own. A test calls
// NameDownloads before it triggers the item, then compares the message box with what is on the
// disk. The environment belongs to the whole process, so TearDown puts back what SetUp found.
class SaveDiagnosticsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_oldConfig = Environment("XDG_CONFIG_HOME");
        m_oldHome = Environment("HOME");
        fs::create_directories(ConfigFolder());
        setenv("XDG_CONFIG_HOME", ConfigFolder().c_str(), 1);
        setenv("HOME", Folder().c_str(), 1);
    }

    void TearDown() override {
        // A test that failed early may leave a save under way, and restoring HOME would move the
        // home under it. The wait runs the event loop, so the save can finish. m_dialog is null
        // when the test stopped before showing the dialog.
        if (m_dialog) {
            EXPECT_TRUE(QTest::qWaitFor([this] {
                return !WindowTestSeam::Logic(*m_dialog).IsSavingDiagnostics();
            })) << "the bundle is still being saved";
        }
        Restore("XDG_CONFIG_HOME", m_oldConfig);
        Restore("HOME", m_oldHome);
        AppTest::TearDown();
    }

    // Unset and empty stay apart, as nullopt and an empty string. The value is copied because a
    // later setenv may invalidate getenv's pointer.
    static std::optional<std::string> Environment(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }

    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    fs::path Folder() const { return m_home.path().toStdString(); }
    fs::path ConfigFolder() const { return Folder() / "config"; }

    // The user's Downloads folder, as xdg-user-dirs-update writes it down.
    void NameDownloads(const std::string& folder) const {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return. The folder goes in as it stands: "$HOME/gone" stays unexpanded for the reader.
        std::ofstream(ConfigFolder() / "user-dirs.dirs")
            << "# written by the test\nXDG_DOWNLOAD_DIR=\"" << folder << "\"\n";
    }

    QAction* SaveAction() const {
        for (QAction* action : m_dialog->WindowMenu().actions()) {
            if (action->text() == QString::fromUtf8(Dialog::kSaveDiagnosticsItem))
                return action;
        }
        return nullptr;
    }

    // Chooses the item, and waits for the message box it ends with.
    QMessageBox* SaveAndWaitForTheMessage() {
        QAction* save = SaveAction();
        // EXPECT, not ASSERT, since a gtest ASSERT cannot be used in a function that returns a
        // value; the null return tells the caller to stop.
        EXPECT_NE(save, nullptr) << "no \"Save Diagnostics…\" in the context menu";
        if (save == nullptr)
            return nullptr;
        EXPECT_TRUE(save->isEnabled());
        save->trigger();
        QMessageBox* box = nullptr;
        // findChild gives null until the box exists, and the box counts only once it is shown. The
        // 20 seconds replace qWaitFor's default of 5.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                box = m_dialog->findChild<QMessageBox*>();
                return box != nullptr && box->isVisible();
            },
            20000));
        EXPECT_TRUE(SaveAction()->isEnabled()) << "the item comes back once the bundle is saved";
        return box;
    }

    // With ORVIK_TEST_SCREENSHOTS naming a folder, the message box as it is drawn, for a look.
    static void KeepScreenshot(QWidget& widget, const char* name) {
        if (const char* folder = std::getenv("ORVIK_TEST_SCREENSHOTS")) {
            EXPECT_TRUE(
                widget.grab().save(QString::fromStdString((fs::path(folder) / name).string())));
        }
    }

    static std::vector<fs::path> ZipsIn(const fs::path& folder) {
        std::vector<fs::path> zips;
        std::error_code error;
        // With the error code, a missing folder gives an empty list instead of an exception.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".zip")
                zips.push_back(entry.path());
        return zips;
    }

    static std::string ReadBytes(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    QTemporaryDir m_home;
    std::optional<std::string> m_oldConfig;
    std::optional<std::string> m_oldHome;
};

TEST_F(SaveDiagnosticsTest, TheContextMenusItemSavesIntoDownloadsAndSaysWhere) {
    const fs::path downloads = Folder() / "Fetched";
    fs::create_directories(downloads);
    NameDownloads(downloads.string());
    AddCooler(1, 5);
    ShowDialog();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Begin().isEnabled(); }));

    QMessageBox* box = SaveAndWaitForTheMessage();
    ASSERT_NE(box, nullptr);
    const std::vector<fs::path> zips = ZipsIn(downloads);
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(box->text().toStdString(), Dialog::DiagnosticsSavedText(zips[0]));
    // The check above uses the dialog's own wording function, so it would follow a change there;
    // this literal pins the text. With HOME at the temporary folder, the part of the path up to
    // /Fetched must shrink to ~.
    EXPECT_EQ(box->text().toStdString(),
              "Diagnostics saved to ~/Fetched/" + zips[0].filename().string() + ".")
        << "the home written as ~";
    EXPECT_EQ(box->windowTitle().toStdString(), Dialog::kSaveDiagnosticsCaption);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    // The searches below run on the raw zip, so they find text only in entries stored without
    // compression.
    const std::string bytes = ReadBytes(zips[0]);
    EXPECT_NE(bytes.find("OrvikFlasher 1."), std::string::npos);
    EXPECT_NE(bytes.find(R"("state":"ready")"), std::string::npos) << "the window's own cooler";
    EXPECT_EQ(bytes.find(R"("state":"busy")"), std::string::npos);
    KeepScreenshot(*box, "save-diagnostics-qt.png");
    box->accept();
    EXPECT_TRUE(Begin().isEnabled()) << "the dialog still holds its cooler";
}

TEST_F(SaveDiagnosticsTest, AFolderThatCannotBeWrittenIsSaidWithThePlatformsText) {
    // Folder()/gone is never created, so the save meets ENOENT.
    NameDownloads("$HOME/gone");
    ShowDialog();

    QMessageBox* box = SaveAndWaitForTheMessage();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    const std::string text = box->text().toStdString();
    EXPECT_TRUE(text.starts_with("Cannot save the diagnostics to ")) << text;
    // The text is asked of the platform, so the check also holds where the locale translates it.
    EXPECT_NE(text.find(std::system_category().message(ENOENT)), std::string::npos) << text;
    KeepScreenshot(*box, "save-diagnostics-failed-qt.png");
    box->accept();
}

} // namespace
} // namespace apptest
