// Choosing the package "Begin" sends: the menu, a drop, the file dialog "Begin" opens when there
// is none, and what the user sees of the choice.
#include "AppTestSupport.h"

#include <QMimeData>
#include <QUrl>

#include <fstream>
#include <string>

#include <unistd.h>

namespace apptest {
namespace {

namespace fs = std::filesystem;

class PackageChoiceTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        m_bus.SetRealSleep(true);
        // One folder per test process: CTest runs these tests side by side, and one's TearDown
        // would take another's package away.
        m_folder =
            fs::temp_directory_path() / ("orvik-chosen-packages-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        AppTest::TearDown();
        fs::remove_all(m_folder);
    }

    // Writes a file of `size` bytes and keeps the same bytes in m_bytes for the later comparison;
    // a second call replaces them.
    fs::path WriteChosen(const std::string& name, std::size_t size) {
        m_bytes.resize(size);
        // The bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37
        // gives 6. Neighbouring bytes differ, so lost or shifted data shows up in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            m_bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        fs::path path = m_folder / name;
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_bytes.data()),
                   static_cast<std::streamsize>(m_bytes.size()));
        return path;
    }

    // Expects m_bytes to hold the package that was sent, so a test that does not use WriteChosen
    // must fill it itself. The stored name is the fixed one, whatever the chosen file was called.
    void ExpectArrivedAsTheCoolersPackage(const OrvikSim::SimCooler& cooler) {
        EXPECT_EQ(Status(), "Send Finish, please reset your cooler to flash.");
        const auto stored = cooler.Package();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->name, kPackageName);
        EXPECT_EQ(stored->bytes, m_bytes);
    }

    fs::path m_folder;
    std::vector<std::uint8_t> m_bytes;
};

TEST_F(PackageChoiceTest, BeginWithoutAPackageAsksAndSendsTheAnswerUnderTheCoolersName) {
    const auto cooler = AddCooler(1, 5);
    ShowDialog();
    // The answer the file dialog will give, set before the click that opens it. Its name has
    // spaces and differs from the cooler's name for the package.
    m_answer = WriteChosen("cooler firmware 1.6.bin", 3000);

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());

    ASSERT_EQ(m_askedIn.size(), 1u);
    ExpectArrivedAsTheCoolersPackage(*cooler);
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher - cooler firmware 1.6.bin");
    EXPECT_EQ(m_dialog->Banner().toolTip(),
              QString::fromStdString("Package: " + m_answer->string()));
    // The next file dialog starts where this one ended.
    EXPECT_EQ(PackageChoice::LastFolder(), m_folder);
}

TEST_F(PackageChoiceTest, CancellingTheQuestionLeavesTheFileLost) {
    const auto cooler = AddCooler(1, 5);
    ShowDialog();
    // Taken after the dialog is shown, so that only reports sent by the job would change the
    // count.
    const int reports = cooler->ReportsReceived();
    // No answer was set, which stands for a cancelled file dialog.
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(m_askedIn.size(), 1u);
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_EQ(cooler->ReportsReceived(), reports);
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher");
}

TEST_F(PackageChoiceTest, APackageBesideTheProgramIsSentWithoutAsking) {
    const auto cooler = AddCooler(1, 5);
    ShowDialog();
    // Written only after the dialog is shown, so the package must be found without being there
    // from the start. The bytes are kept for the comparison at the end.
    m_bytes = WritePackage(2000);
    EXPECT_EQ(m_dialog->Banner().toolTip(),
              QString::fromStdString("Package: " + PackagePath().string()));
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(m_askedIn.empty());
    ExpectArrivedAsTheCoolersPackage(*cooler);
}

TEST_F(PackageChoiceTest, ADroppedFileIsSentInsteadOfTheOneBesideTheProgram) {
    const auto cooler = AddCooler(1, 5);
    ShowDialog();
    // 100 bytes here against 5000 in the dropped file, so sending the wrong one cannot pass.
    // WriteChosen then leaves the dropped file's bytes in m_bytes.
    WritePackage(100);
    const fs::path dropped = WriteChosen("dropped.pkg", 5000);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(QPoint(240, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dialog.get(), &enter);
    // Qt delivers no drop to a widget that refused the drag, so the rest would prove nothing
    // without this.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(240, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_dialog.get(), &drop);
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher - dropped.pkg");

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectArrivedAsTheCoolersPackage(*cooler);
}

TEST_F(PackageChoiceTest, OnlyAFolderPickedInTheFileDialogIsRememberedInTheSettings) {
    ShowDialog();
    // Both folders hold a file of the same name, so the paths differ only in the folder.
    const fs::path given = m_folder / "given";
    const fs::path picked = m_folder / "picked";
    fs::create_directories(given);
    fs::create_directories(picked);
    std::ofstream(given / "fw.pkg") << "x";
    std::ofstream(picked / "fw.pkg") << "x";

    // As from the command line or a drop: the choice is taken, the settings stay as they were.
    m_dialog->ChoosePackage(given / "fw.pkg");
    EXPECT_EQ(m_dialog->Logic().CurrentView().package, given / "fw.pkg");
    EXPECT_NE(PackageChoice::LastFolder(), given);

    m_answer = picked / "fw.pkg";
    m_dialog->OnChoosePackage();
    EXPECT_EQ(m_dialog->Logic().CurrentView().package, *m_answer);
    EXPECT_EQ(m_dialog->windowTitle(), "Orvik Flasher - fw.pkg");
    EXPECT_EQ(PackageChoice::LastFolder(), picked);

    // A dialog made anew, as at the program's next start, opens where the last one ended.
    m_answer.reset();
    // The old dialog goes before the new one is made, so the folder can only come from what was
    // stored outside it.
    m_dialog.reset();
    ShowDialog().OnChoosePackage();
    // One question from each call of OnChoosePackage; the direct ChoosePackage above must not have
    // asked.
    ASSERT_EQ(m_askedIn.size(), 2u);
    EXPECT_EQ(m_askedIn.back(), QString::fromStdString(picked.string()));
}

} // namespace
} // namespace apptest
