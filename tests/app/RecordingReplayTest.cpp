// A recording made by one front end replays under the other: the dialog flashes on the cooler of
// orvikflash's recording, and orvikflash flashes on the cooler of the dialog's.
#include "AppTestSupport.h"
#include "FlowTestSupport.h"
#include "OrvikFlasherApp.h"

#include "OrvikFlashTool.h"
#include "Version.h"

#include <flow/FlowTexts.h>
#include <flow/Recorder.h>

#include <sim/RecordedCooler.h>

#include <QTemporaryDir>

#include <sstream>
#include <string>

namespace apptest {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordings = ORVIK_RECORDINGS_DIR;

class RecordingReplayTest : public AppTest {
protected:
    // The recordings' package, copied for this test alone: an upload holds its package to
    // itself, and the tests that flash it run side by side.
    fs::path SmallPackage() {
        fs::path copy = fs::path(m_copies.path().toStdString()) / "small-package.bin";
        if (!fs::exists(copy)) {
            fs::copy_file(kRecordings / "small-package.bin", copy);
        }
        return copy;
    }

    // Makes the cooler on the bus arrive at the shown dialog, chooses the recordings' package and
    // clicks "Begin"; the banner's text once the job ended.
    QString FlashSmallPackageOnArrival() {
        const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
        m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
        m_dialog->ChoosePackage(SmallPackage());
        EXPECT_TRUE(QTest::qWaitFor([this] { return Begin().isEnabled(); }, 10000));
        ClickBegin();
        EXPECT_TRUE(WaitForJobEnd());
        QString status = Status();
        // The dialog holds the cooler until it goes; its close is part of the traffic.
        m_dialog.reset();
        return status;
    }

    // The first difference from the recording, or what of it was not played; empty when the
    // traffic was the recording's.
    static std::string Mismatch(const OrvikSim::RecordedCooler& cooler) {
        const std::string difference = cooler.FirstDifference();
        return difference.empty() ? cooler.Unplayed() : difference;
    }

private:
    QTemporaryDir m_copies;
};

TEST_F(RecordingReplayTest, TheDialogFlashesOnTheCoolerOrvikflashRecorded) {
    const OrvikSim::Recording recording =
        OrvikSim::LoadRecording((kRecordings / "ordinary-flash.jsonl").string());
    ASSERT_TRUE(recording.problem.empty()) << recording.problem;
    ASSERT_EQ(recording.program.rfind("orvikflash ", 0), 0u) << recording.program;
    ShowDialog();
    const auto cooler = OrvikSim::AddRecordedCooler(m_bus, recording);

    EXPECT_EQ(FlashSmallPackageOnArrival().toStdString(), Flow::kTextFinished);
    EXPECT_EQ(Mismatch(*cooler), "");
}

TEST_F(RecordingReplayTest, OrvikflashFlashesOnTheCoolerTheDialogRecorded) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid()) << folder.errorString().toStdString();
    const fs::path traffic = fs::path(folder.path().toStdString()) / "dialog-traffic.jsonl";
    std::shared_ptr<OrvikSim::SimCooler> simulated;
    {
        // The recorder as `OrvikFlasher --record` stands it, for the dialog's whole life.
        int error = 0;
        const auto recorder = Flow::Recorder::Start(
            traffic, {std::string("OrvikFlasher ") + kOrvikFlasherVersion, false}, error);
        ASSERT_NE(recorder, nullptr) << "error " << error;
        ShowDialog();
        simulated = AddCooler(1, 5);
        ASSERT_EQ(FlashSmallPackageOnArrival().toStdString(), Flow::kTextFinished);
        EXPECT_TRUE(recorder->Intact());
    }
    ASSERT_TRUE(simulated->Package().has_value());

    const OrvikSim::Recording recording = OrvikSim::LoadRecording(traffic.string());
    ASSERT_TRUE(recording.problem.empty()) << recording.problem;
    OrvikSim::SimHidBackend replayBus;
    {
        const OrvikSim::ScopedBackend onReplayBus(replayBus);
        const auto cooler = OrvikSim::AddRecordedCooler(replayBus, recording);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(OrvikFlash::RunOrvikFlash({"flash", SmallPackage().string()}, out, err, {}),
                  OrvikFlash::kExitDone)
            << err.str();
        EXPECT_EQ(Mismatch(*cooler), "");
        EXPECT_EQ(replayBus.OpenHandles(), 0);
    }
    NymFirmware::Platform::SetHidBackend(&m_bus);
}

TEST_F(RecordingReplayTest, ARecordingCutShortIsLoggedAsAWarning) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid()) << folder.errorString().toStdString();
    const QString traffic = folder.filePath(QStringLiteral("traffic.jsonl"));
    const LogCapture log;
    {
        const flowtest::FileSizeLimit fullAfter(2000);
        int error = 0;
        const auto recorder =
            Flow::Recorder::Start(traffic.toStdString(), {"OrvikFlasher", true}, error);
        ASSERT_NE(recorder, nullptr) << "error " << error;
        ShowDialog();
        AddCooler(1, 5);
        ASSERT_EQ(FlashSmallPackageOnArrival().toStdString(), Flow::kTextFinished);
        EndRecording(*recorder, traffic);
    }
    EXPECT_TRUE(log.Has({QStringLiteral("orvik.app: the recording"), traffic,
                         QStringLiteral("is incomplete: File too large (27)")}))
        << log.Lines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace apptest
