// A fixture that runs the real dialog on the offscreen platform against simulated coolers on the
// simulated HID bus, with the package beside the test program.
#pragma once

#include "DeviceNotify.h"
#include "FlashJob.h"
#include "OrvikFlasherDlg.h"
#include "ThreadMailbox.h"

#include <cooler/Cooler.h>
#include <dialog/TestSeam.h>
#include <flow/HostSystem.h>
#include <sim/SimBusTest.h>

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The logic behind the dialog, for what only a test does to it.
struct WindowTestSeam {
    static Dialog::DialogLogic& Logic(COrvikFlasherDlg& dialog) { return dialog.m_logic; }
};

namespace apptest {

using Flow::kPackageName;
using Flow::kUploadMode;
using Host::SetProgramLink;

// Has the banner show `text` as the job's own threads do, from any thread.
inline void SetStatus(COrvikFlasherDlg& dialog, const QString& text) {
    Dialog::TestSeam::SetStatus(WindowTestSeam::Logic(dialog), text.toStdString());
}

// The message handler of the cooler protocol ("Open file failed."): a warning box with OK only,
// shown on the UI thread whichever thread asks, returning once the user has closed it.
Cooler::MessageHandler MakeMessageBoxHandler(ThreadMailbox& uiThread);

// The application lives from the first test that needs it until the test program's tear-down,
// which ends it before the exit handlers run: Qt's objects must go while Qt is still whole.
QApplication& App();

inline constexpr char kNoDevice[] = "Device was not found.";
inline constexpr char kNewest[] = "Firmware was newest.";

// What the banner showed at one of its paints, with the buttons' states at that moment.
struct Frame {
    QString text;
    bool begin;
    bool cancel;
};

// Records every paint of the banner.
class BannerRecorder : public QObject {
public:
    explicit BannerRecorder(COrvikFlasherDlg& dialog) : m_dialog(dialog) {
        m_dialog.Banner().installEventFilter(this);
    }
    ~BannerRecorder() override { m_dialog.Banner().removeEventFilter(this); }
    const std::vector<Frame>& Frames() const { return m_frames; }
    void Clear() { m_frames.clear(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            m_frames.push_back({m_dialog.Banner().GetText(), m_dialog.GetDlgItem(1)->isEnabled(),
                                m_dialog.GetDlgItem(2)->isEnabled()});
        return false;
    }

private:
    COrvikFlasherDlg& m_dialog;
    std::vector<Frame> m_frames;
};

// Collects what the program logs, from any thread, while it lives: "category: message" lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList Lines() const;
    // Whether some line holds every one of `parts`.
    bool Has(const QStringList& parts) const;

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    static LogCapture* s_active;
    mutable std::mutex m_lock;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

class AppTest : public OrvikSim::BusTest {
protected:
    static void SetUpTestSuite() { App(); }

    // The program's own path, which the dialog looks for the package beside, is one in the
    // test's temporary folder, so no test puts its package into the build tree.
    void SetUp() override {
        ASSERT_TRUE(m_programFolder.isValid()) << m_programFolder.errorString().toStdString();
        std::filesystem::create_symlink(ProgramFolder() / "app_tests", ProgramLink());
        Host::SetProgramLink(ProgramLink().string());
    }

    void TearDown() override {
        if (m_dialog)
            WaitForJobEnd();
        // The dialog closes the cooler it holds.
        m_dialog.reset();
        Host::SetProgramLink("");
        BusTest::TearDown();
    }

    std::filesystem::path ProgramFolder() const { return m_programFolder.path().toStdString(); }
    // A link to the program's path, as /proc/self/exe is to the real one.
    std::filesystem::path ProgramLink() const { return ProgramFolder() / "exe"; }

    // Constructs and shows the dialog, which runs the first device check.
    COrvikFlasherDlg& ShowDialog() {
        m_dialog = std::make_unique<COrvikFlasherDlg>();
        // "Begin" without a package asks for one; here the user cancels unless a test says else.
        m_dialog->Package().SetAsker([this](QWidget*, const QString& folder) {
            m_askedIn.push_back(folder);
            return m_answer;
        });
        m_dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
        return *m_dialog;
    }

    QString Status() const { return m_dialog->Banner().GetText(); }
    QPushButton& Begin() const { return *m_dialog->GetDlgItem(1); }
    QPushButton& Cancel() const { return *m_dialog->GetDlgItem(2); }

    void ClickBegin() { QTest::mouseClick(&Begin(), Qt::LeftButton); }

    // The dialog shows what its logic holds: the banner, the buttons and the package.
    void ExpectShowsTheLogicsView() const {
        const Dialog::View& view = m_dialog->Logic().CurrentView();
        EXPECT_EQ(Status().toStdString(), view.status);
        EXPECT_EQ(Begin().isEnabled(), view.beginEnabled);
        EXPECT_EQ(Cancel().isEnabled(), view.cancelEnabled);
        EXPECT_EQ(m_dialog->Banner().toolTip().toStdString(), "Package: " + view.package.string());
    }

    bool WaitForJobEnd() {
        return QTest::qWaitFor([this] { return !m_dialog->IsJobRunning(); }, 30000);
    }

    // The address of a notification record, as the device watch hands it over.
    static DWORD_PTR Data(const DeviceBroadcastHeader& record) {
        return reinterpret_cast<DWORD_PTR>(&record);
    }

    NymFirmware::GUID HidGuid() {
        NymFirmware::GUID guid{};
        m_bus.GetHidGuid(&guid);
        return guid;
    }

    // The record the device watch makes for a hidraw node of a HID device named
    // 0003:1044:<product>.0001.
    DeviceBroadcastInterface
    InterfaceRecord(const char* product, std::uint32_t deviceType = DBT_DEVTYP_DEVICEINTERFACE) {
        DeviceBroadcastInterface record;
        record.deviceType = deviceType;
        record.classGuid = HidGuid();
        record.name = MakeInterfacePath(
            std::string("/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:") + product +
                ".0001/hidraw/hidraw2",
            record.classGuid);
        return record;
    }

    // Beside the program's path the test set, found without the function under test.
    std::filesystem::path PackagePath() const { return ProgramFolder() / kPackageName; }

    std::vector<std::uint8_t> WritePackage(std::size_t size) const {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) >> 3);
        std::ofstream(PackagePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    // The program's tests name their members as the program does.
    OrvikSim::SimHidBackend& m_bus = bus;
    // The test's own folder, where the program's path and its package lie; it outlives the dialog.
    QTemporaryDir m_programFolder;
    std::unique_ptr<COrvikFlasherDlg> m_dialog;
    // What the file dialog is answered with, and the folders it was opened in.
    std::optional<std::filesystem::path> m_answer;
    std::vector<QString> m_askedIn;
};

} // namespace apptest
