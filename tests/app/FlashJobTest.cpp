// The flash job, started by a click on "Begin", against a simulated cooler.
#include "AppTestSupport.h"

#include "OrvikFlasherApp.h"

#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace apptest {
namespace {

constexpr std::size_t kChunk = 253;
constexpr std::uint8_t kUploadControl = 0xF1;
constexpr std::uint8_t kUploadStart = 0x01;
constexpr std::uint8_t kFreeStorageQuery = 0xFA;

bool IsProgressText(const QString& text) {
    return text.startsWith("Firmware Sending: ");
}

// Takes only a text that IsProgressText accepts. The prefix and the closing "%." are cut off, so
// "Firmware Sending: 42.50%." gives 42.5; a remainder that is not a number gives 0.
double ProgressOf(const QString& text) {
    return text.mid(QString("Firmware Sending: ").size()).chopped(2).toDouble();
}

// A package that takes the upload long enough to act while it runs: one pause of 1 ms a frame.
class FlashJobTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // With real pauses a package of 150 chunks keeps the job going for some 150 ms at least,
        // which leaves time to look at the dialog in between.
        m_bus.SetRealSleep(true);
    }

    // The cooler is on the bus before the dialog is shown, so "Begin" must be enabled without any
    // arrival message. The returned pointer lets a test ask the cooler what it received.
    std::shared_ptr<OrvikSim::SimCooler> StartWithCooler() {
        auto cooler = AddCooler(1, 5);
        ShowDialog();
        EXPECT_TRUE(Begin().isEnabled());
        return cooler;
    }

    static void ExpectStored(const OrvikSim::SimCooler& cooler,
                             const std::vector<std::uint8_t>& package) {
        const auto stored = cooler.Package();
        // Guards the dereferences below. A failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->name, kPackageName);
        EXPECT_EQ(stored->mode, kUploadMode);
        EXPECT_EQ(stored->bytes, package);
        EXPECT_TRUE(cooler.Violations().empty());
    }

    // Until the buttons are disabled and the first progress text is shown.
    bool WaitForUpload() {
        return QTest::qWaitFor([this] { return !Begin().isEnabled() && IsProgressText(Status()); },
                               10000);
    }
};

TEST_F(FlashJobTest, WholeJobFromAClickOnBegin) {
    const auto cooler = StartWithCooler();
    // 253 * 150 + 77 = 38027 bytes, not a multiple of kChunk, so the shorter rest at the end has
    // to arrive too.
    const auto package = WritePackage(kChunk * 150 + 77);
    // Has to exist before the click, or the first texts of the job would be missed.
    BannerRecorder recorder(*m_dialog);

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    QTest::qWait(50);

    // The job enables the buttons again before the progress thread writes its last text, so
    // the last progress text may still be on the banner when they come back.
    std::vector<double> shown;
    bool enabledAgain = false;
    for (const Frame& frame : recorder.Frames()) {
        if (!IsProgressText(frame.text))
            continue;
        EXPECT_EQ(frame.begin, frame.cancel);
        // A progress text beside enabled buttons is the late one, so its number is not collected.
        // Once such a frame was seen, a further progress frame with disabled buttons fails the
        // test.
        if (frame.begin) {
            enabledAgain = true;
            continue;
        }
        EXPECT_FALSE(enabledAgain) << "progress after the upload: " << frame.text.toStdString();
        EXPECT_TRUE(frame.text.endsWith("%.")) << frame.text.toStdString();
        // In "Firmware Sending: 42.50%." the point is at index 20 and the percent sign at 23,
        // which leaves room for exactly two digits.
        EXPECT_EQ(frame.text.indexOf('.') + 3, frame.text.indexOf('%')) << "two decimals";
        shown.push_back(ProgressOf(frame.text));
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_GE(shown.front(), 0.0);
    EXPECT_LE(shown.back(), 100.0);
    // The sorted check below also accepts equal numbers, so this one demands that the progress
    // really moved.
    EXPECT_LT(shown.front(), shown.back());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

    EXPECT_EQ(Status(), "Send Finish, please reset your cooler to flash.");
    EXPECT_EQ(recorder.Frames().back().text, Status());
    ExpectShowsTheLogicsView();
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    ExpectStored(*cooler, package);
}

constexpr char kFinished[] = "Send Finish, please reset your cooler to flash.";

TEST_F(FlashJobTest, WithoutItsOwnPathTheProgramLooksNowhereElseForThePackage) {
    const LogCapture log;
    WritePackage(100);
    // The dialog takes the package's path from its own when it is made.
    SetProgramLink("/nonexistent/exe");
    const auto cooler = StartWithCooler();
    SetProgramLink(ProgramLink().string());
    // Counted only now because showing the dialog may already have exchanged reports with the
    // cooler; the job itself must add none.
    const int reportsBefore = cooler->ReportsReceived();

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_EQ(cooler->ReportsReceived(), reportsBefore);
    EXPECT_TRUE(log.Has({"orvik.job", "own path"}));
}

TEST_F(FlashJobTest, APackageOnlyInTheCurrentDirectoryIsNotFound) {
    const auto cooler = StartWithCooler();
    const std::filesystem::path elsewhere =
        std::filesystem::temp_directory_path() /
        ("orvik-current-directory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / kPackageName) << "package";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere);

    ClickBegin();
    // The result is kept rather than asserted here: a failed ASSERT would return at once and leave
    // the whole process in the temporary directory for the tests that follow.
    const bool ended = WaitForJobEnd();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(elsewhere);

    ASSERT_TRUE(ended);
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_EQ(Writes(kFreeStorageQuery), 0);
}

TEST_F(FlashJobTest, BeginAndCloseRequestsDuringTheUploadAreIgnored) {
    const auto cooler = StartWithCooler();
    const auto package = WritePackage(kChunk * 150);

    ClickBegin();
    ASSERT_TRUE(WaitForUpload());
    // Called directly because Qt would swallow a click on a disabled button. Escape and close()
    // then try the dialog's other ways out.
    m_dialog->OnBnClickedBegin();
    m_dialog->OnBnClickedCancel();
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    m_dialog->close();
    EXPECT_TRUE(m_dialog->isVisible());

    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(m_dialog->isVisible());
    // A single start command shows that the second "Begin" was dropped, not queued behind the
    // running upload.
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), 1);
    ExpectStored(*cooler, package);
    EXPECT_EQ(Status(), kFinished);
}

TEST_F(AppTest, OpenFailedMessageBoxFromTheJobThreadWaitsForOk) {
    ThreadMailbox uiThread;
    Cooler::SetMessageHandler(MakeMessageBoxHandler(uiThread));
    WritePackage(10);
    // A flock lock belongs to the open file description, so it also stands against a second open
    // within this same process. Held until the job has ended, it makes the upload's opening of the
    // package fail.
    const int lockFd = open(PackagePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
    // Atomic because the job thread writes it while this thread polls it. `uploaded` can be a
    // plain bool, as it is read only after the join.
    std::atomic<bool> done{false};
    bool uploaded = true;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Starts as true so that the test fails if the box never appears and the timer never sets it.
    bool doneWhileShown = true;
    // The box runs a nested event loop on this thread; the timer answers it from there.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // The timer fires every 20 ms until a message box is up; with no modal widget the cast
        // gives null and the next tick tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        text = box->text();
        buttons = box->standardButtons();
        icon = box->icon();
        // Read before the click on OK, while the job should still be blocked in its call.
        doneWhileShown = done;
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(20);
    std::thread job([&] {
        uploaded = Cooler::UploadPackage(PackagePath(), kUploadMode, nullptr);
        done = true;
    });

    // The wait keeps this thread's event loop running, which the box needs in order to appear.
    // Joining straight away would block the very thread the job is waiting for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }));
    job.join();
    close(lockFd);
    // The handler was made from this test's mailbox, so it is taken out before the mailbox goes
    // out of scope.
    Cooler::SetMessageHandler(nullptr);
    EXPECT_EQ(text, "Open file failed.");
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_FALSE(doneWhileShown) << "the job waits for the user";
    EXPECT_FALSE(uploaded);
}

} // namespace
} // namespace apptest
