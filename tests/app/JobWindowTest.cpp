// The dialog while a job runs: "Choose Package…" greyed and drops refused until the job's end,
// and a dropped folder refused with a text rather than taken as the package.
#include "AppTestSupport.h"

#include <dialog/WindowFacts.h>

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>

namespace apptest {
namespace {

namespace fs = std::filesystem;

class JobWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Real pauses stretch the job, so that the menu and a drop can be tried while it is still
        // running.
        m_bus.SetRealSleep(true);
    }

    // Finds the item by its text and gives null if the menu has none; the test asserts on that
    // once before it dereferences the result.
    const QAction* ChoosePackageAction() const {
        for (const QAction* action : m_dialog->WindowMenu().actions()) {
            if (action->text() == QString::fromUtf8(Dialog::kChoosePackageItem))
                return action;
        }
        return nullptr;
    }

    // Drags `file` over the dialog and drops it there; whether the dialog took the drag.
    bool DragAndDrop(const fs::path& file) {
        // The events hold only a pointer to the data, so it has to outlive both of them. sendEvent
        // returns after the dialog has handled the event, which makes a local object enough.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        QDragEnterEvent enter(QPoint(240, 40), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_dialog.get(), &enter);
        // Sent even when the drag was refused, which Qt would not do for a real one. This way the
        // dialog's drop handling is tested by itself as well.
        QDropEvent drop(QPointF(240, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_dialog.get(), &drop);
        return enter.isAccepted();
    }
};

TEST_F(JobWindowTest, DuringAJobChoosePackageIsGreyedAndDropsAreRefused) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(253 * 150);
    const fs::path other = ProgramFolder() / "other.pkg";
    std::ofstream(other) << "another package";
    ShowDialog();
    ASSERT_NE(ChoosePackageAction(), nullptr);
    EXPECT_TRUE(ChoosePackageAction()->isEnabled());

    ClickBegin();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Begin().isEnabled(); }, 10000));
    EXPECT_FALSE(ChoosePackageAction()->isEnabled());
    EXPECT_FALSE(DragAndDrop(other));
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher");
    ASSERT_TRUE(WaitForJobEnd());

    EXPECT_EQ(Status(), "Send Finish, please reset your cooler to flash.");
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher") << "renamed by a drop during the job";
    EXPECT_TRUE(ChoosePackageAction()->isEnabled());
    // The same file is taken once the job is over, so the refusal above was due to the job and not
    // to the file.
    EXPECT_TRUE(DragAndDrop(other));
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher - other.pkg");
}

TEST_F(JobWindowTest, ADroppedFolderIsRefusedWithAText) {
    AddCooler(1, 5);
    // Gives the dialog a package beside the program, which must still be the chosen one after the
    // folder was dropped.
    WritePackage(100);
    const fs::path folder = ProgramFolder() / "Firmware";
    fs::create_directories(folder);
    ShowDialog();

    // Whether the drag was accepted is left open; only the text, the title and the package that
    // remain are checked.
    DragAndDrop(folder);

    EXPECT_EQ(Status().toStdString(), Dialog::kTextFolderNoPackage);
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher");
    EXPECT_EQ(m_dialog->Logic().CurrentView().package, PackagePath());
    ExpectShowsTheLogicsView();
}

} // namespace
} // namespace apptest
