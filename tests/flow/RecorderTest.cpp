// Recordings of the traffic with a cooler: what the recorder writes while the flows run on the
// simulated bus, and the replay of those recordings by a recorded cooler on a fresh bus.
#include "FlowTestSupport.h"

#include <flow/Diagnostics.h>
#include <flow/FlowCheck.h>
#include <flow/FlowJob.h>
#include <flow/Recorder.h>

#include <hash/Sha256.h>
#include <sim/RecordedCooler.h>

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <flow/HostFileOwner.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace flowtest {
namespace {

using nlohmann::json;

// Runs the device check and the flash job on a simulated cooler while a recorder writes their
// traffic to a file of JSON lines, then checks that file against the events the bus saw.
// RecordFlash makes such a recording, ReadLines and LinesOf take it apart by operation, and Replay
// plays it to the same flows on a second bus and returns the first difference as text. Other tests
// put something else in the file's place, make its writes fail, or cut and alter its text before
// parsing it. A recorder has to be started before the check for the whole exchange to be in the
// file.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// json::parse throws on a line that is not whole, which fails the test, so this suits only intact
// recordings; damaged ones go through OrvikSim's parser, which reports a problem instead.
std::vector<json> ReadLines(const fs::path& path) {
    std::vector<json> lines;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

std::vector<json> LinesOf(const std::vector<json>& lines, const std::string& op) {
    std::vector<json> found;
    for (const json& line : lines) {
        // The default lets a line without "op" be passed over instead of throwing.
        if (line.value("op", "") == op) {
            found.push_back(line);
        }
    }
    return found;
}

class RecorderTest : public FlowTest {
protected:
    // A test may leave link_ open, as the one that reads the file in mid-recording does; it is
    // closed before the base takes the folder and the bus down.
    void TearDown() override {
        link_.Close();
        FlowTest::TearDown();
    }

    fs::path RecordingPath() const { return folder_ / "cooler.jsonl"; }

    // The caller keeps the returned recorder for as long as traffic is to be recorded. A second
    // call in one test starts over in the same file.
    std::unique_ptr<Flow::Recorder> StartRecording(bool fullFrames = false) {
        int error = 0;
        auto recording = Flow::Recorder::Start(RecordingPath(), {"flow tests", fullFrames}, error);
        EXPECT_NE(recording, nullptr) << "error " << error;
        return recording;
    }

    // The device check and the flash job of `path`, as a front end runs them; the check's
    // status and what both logged in `told`.
    Flow::JobOutcome CheckAndFlash(const fs::path& path, std::string* told = nullptr) {
        LogLines log;
        Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, log.Sink());
        link_ = std::move(check.cooler);
        Flow::JobOutcome outcome;
        // When the check hands over no open cooler, the outcome stays a default one and `told`
        // still gets the status and the log, so a refused check can be compared as well.
        if (link_.IsOpen()) {
            Flow::JobHooks hooks;
            hooks.log = log.Sink();
            outcome = Flow::FlashPackage(link_, path, hooks);
        }
        if (told != nullptr) {
            *told = check.state.status + "\n" + log.Text();
        }
        // Closing here puts the close into the recording as its last line and leaves the replay's
        // bus without open handles.
        link_.Close();
        return outcome;
    }

    // Records CheckAndFlash of a package of `size` bytes on a cooler at F1.5 that `setUp`
    // prepares.
    Flow::JobOutcome RecordFlash(std::size_t size, bool fullFrames,
                                 const std::function<void(OrvikSim::SimCooler&)>& setUp = {},
                                 std::string* status = nullptr) {
        const auto cooler = AddCooler(1, 5);
        // Faults are set before any traffic, so their counts start at the device check:
        // FailWrite(1) hits the version query.
        if (setUp) {
            setUp(*cooler);
        }
        const fs::path path = WritePackage(size);
        // Lives until the return, after CheckAndFlash has closed the link, so the close is still
        // recorded.
        const auto recording = StartRecording(fullFrames);
        return CheckAndFlash(path, status);
    }

    // Replays `recording` on a bus of its own with the same package; the first difference, or
    // what of the recording was not played, if any.
    std::string Replay(const OrvikSim::Recording& recording, Flow::JobOutcome* outcome = nullptr,
                       std::string* status = nullptr) {
        OrvikSim::SimHidBackend replayBus;
        std::string difference;
        {
            // Confined to this block so that the second bus serves only the replay's check and
            // job.
            const OrvikSim::ScopedBackend onReplayBus(replayBus);
            const auto cooler = OrvikSim::AddRecordedCooler(replayBus, recording);
            // The package is read from the folder again, so a test that rewrites the file between
            // recording and replay changes what is sent.
            const Flow::JobOutcome ended = CheckAndFlash(folder_ / "ITEPKG03.PKG", status);
            if (outcome != nullptr) {
                *outcome = ended;
            }
            EXPECT_EQ(replayBus.OpenHandles(), 0);
            difference = cooler->FirstDifference();
            // A replay that went astray may well leave steps over, so the unplayed rest is
            // reported only when nothing differed.
            if (difference.empty()) {
                difference = cooler->Unplayed();
            }
        }
        // Makes the fixture's bus the backend again for whatever the test does after the replay.
        NymFirmware::Platform::SetHidBackend(&bus);
        return difference;
    }

    Cooler::Link link_;
};

TEST_F(RecorderTest, AFlashIsRecordedAsHeaderCoolerExchangesAndASummaryOfItsDataFrames) {
    const std::size_t size = kChunk * 10 + 17;
    ASSERT_TRUE(RecordFlash(size, false).Succeeded());

    const std::vector<json> lines = ReadLines(RecordingPath());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["recording"], "orvik-cooler-traffic");
    EXPECT_EQ(lines[0]["version"], 1);
    EXPECT_EQ(lines[0]["program"], "flow tests");
    EXPECT_EQ(lines[0]["dataFrames"], "summary");

    const std::vector<json> devices = LinesOf(lines, "device");
    ASSERT_EQ(devices.size(), 1u) << "the same cooler is named once";
    EXPECT_EQ(devices[0]["vendor"], "0x1044");
    EXPECT_EQ(devices[0]["product"], "0x7A4D");
    EXPECT_EQ(devices[0]["usagePage"], "0x0000");
    EXPECT_EQ(devices[0]["inputLength"], 256);
    EXPECT_EQ(devices[0]["outputLength"], 256);

    // The writes as the bus saw them, the data frames summarised.
    std::vector<OrvikSim::Event> frames;
    std::vector<std::string> others;
    for (const OrvikSim::Event& event : EventsOf(OrvikSim::Event::Kind::Write)) {
        if (event.bytes[1] == 0xF2) {
            frames.push_back(event);
        } else {
            others.push_back(Hash::ToHex(event.bytes));
        }
    }
    std::vector<std::string> recordedWrites;
    for (const json& line : LinesOf(lines, "write")) {
        recordedWrites.push_back(line["report"]);
    }
    EXPECT_EQ(recordedWrites, others);
    const std::vector<json> data = LinesOf(lines, "data");
    ASSERT_EQ(data.size(), 1u);
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(data[0]["frames"], 11);
    EXPECT_EQ(data[0]["bytes"], size);
    EXPECT_EQ(data[0]["sha256"], Hash::Sha256Hex(package_));
    EXPECT_EQ(data[0]["first"], Hash::ToHex(frames.front().bytes));
    EXPECT_EQ(data[0]["last"], Hash::ToHex(frames.back().bytes));
    EXPECT_EQ(data[0]["pauses"], 11);
    EXPECT_EQ(data[0]["pauseMs"], 11);

    // Each reply as the transport read it, the start and end frames' pauses, the link's close;
    // times from the start, in order.
    std::vector<std::string> recordedReads;
    for (const json& line : LinesOf(lines, "read")) {
        if (line.contains("report")) {
            recordedReads.push_back(line["report"]);
        }
    }
    std::vector<std::string> reads;
    for (const OrvikSim::Event& event : EventsOf(OrvikSim::Event::Kind::Read)) {
        reads.push_back(Hash::ToHex(event.bytes));
    }
    EXPECT_EQ(recordedReads, reads);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().substr(0, 4), "99fa");
    std::vector<unsigned> pauses;
    for (const json& line : LinesOf(lines, "pause")) {
        pauses.push_back(line["ms"]);
    }
    EXPECT_EQ(pauses, (std::vector<unsigned>{10, 10}));
    EXPECT_EQ(lines.back()["op"], "close");
    double last = 0;
    for (std::size_t index = 1; index < lines.size(); ++index) {
        EXPECT_GE(lines[index]["t"].get<double>(), last) << "line " << index + 1;
        last = lines[index]["t"];
    }
}

TEST_F(RecorderTest, OnlyTheCoolerTheToolUsedIsRecorded) {
    // Ahead of the cooler: another product of the vendor, and the cooler's IDs on an interface of
    // another usage page. The transport opens and looks at both, and uses neither.
    OrvikSim::DeviceTraits otherProduct;
    otherProduct.productId = 0x7A54;
    // Added before RecordFlash adds the cooler, so that both strangers come ahead of it on the
    // bus.
    bus.AddDevice(otherProduct);
    OrvikSim::DeviceTraits otherInterface;
    otherInterface.usagePage = 0xFF00;
    otherInterface.inputReportLength = 64;
    bus.AddDevice(otherInterface);
    ASSERT_TRUE(RecordFlash(kChunk * 2, false).Succeeded());

    const std::vector<json> lines = ReadLines(RecordingPath());
    const std::vector<json> devices = LinesOf(lines, "device");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["product"], "0x7A4D");
    EXPECT_EQ(devices[0]["usagePage"], "0x0000");
    EXPECT_EQ(devices[0]["inputLength"], 256);
    // The closes of the link's cooler only: the device check's and the job's.
    EXPECT_EQ(LinesOf(lines, "close").size(), 1u);
}

TEST_F(RecorderTest, RecordedInFullEveryDataFrameIsAWriteOfItsOwn) {
    ASSERT_TRUE(RecordFlash(kChunk * 3 + 1, true).Succeeded());

    const std::vector<json> lines = ReadLines(RecordingPath());
    EXPECT_EQ(lines[0]["dataFrames"], "full");
    EXPECT_TRUE(LinesOf(lines, "data").empty());
    std::vector<std::string> recorded;
    for (const json& line : LinesOf(lines, "write")) {
        recorded.push_back(line["report"]);
    }
    std::vector<std::string> written;
    for (const OrvikSim::Event& event : EventsOf(OrvikSim::Event::Kind::Write)) {
        written.push_back(Hash::ToHex(event.bytes));
    }
    EXPECT_EQ(recorded, written);
    EXPECT_EQ(LinesOf(lines, "pause").size(), 2u + 4u);
}

// The diagnostics bundle of a run that recorded an upload: which files hold any run of 12 bytes of
// the package, in hex as a recording writes them.
std::vector<std::string> FilesWithPackageBytes(const std::vector<Flow::BundleFile>& files,
                                               const std::vector<std::uint8_t>& package) {
    constexpr std::size_t kRun = 12;
    std::vector<std::string> found;
    for (const Flow::BundleFile& file : files) {
        for (std::size_t at = 0; at + kRun <= package.size(); ++at) {
            const std::span<const std::uint8_t> run(package.data() + at, kRun);
            if (file.text.find(Hash::ToHex(run)) != std::string::npos) {
                found.push_back(file.name + " at package byte " + std::to_string(at));
                break;
            }
        }
    }
    return found;
}

struct BundledRecordingCase {
    const char* name;
    bool fullFrames;
    int vanishAfter; // 0: the upload ends whole
    bool bundled;
};

const BundledRecordingCase kBundledRecordings[] = {
    {"Summary", false, 0, true},
    {"SummaryWithAFailedDataFrame", false, 7, true},
    {"EveryFrame", true, 0, false},
};

class BundledRecordingTest : public RecorderTest,
                             public ::testing::WithParamInterface<BundledRecordingCase> {};

TEST_P(BundledRecordingTest, HoldsNoByteOfThePackage) {
    const BundledRecordingCase& param = GetParam();
    RecordFlash(kChunk * 10, param.fullFrames,
                [&](OrvikSim::SimCooler& cooler) { cooler.VanishAfter(param.vanishAfter); });
    ASSERT_FALSE(
        FilesWithPackageBytes({{"cooler.jsonl", ReadText(RecordingPath())}}, package_).empty())
        << "the recording itself carries package bytes";

    Flow::DiagnosticsFacts facts;
    facts.version = "flow tests";
    facts.recording = RecordingPath();
    const std::vector<Flow::BundleFile> files = Flow::DiagnosticsFiles(facts);

    EXPECT_EQ(FilesWithPackageBytes(files, package_), std::vector<std::string>());
    const auto recording = std::find_if(files.begin(), files.end(), [](const auto& file) {
        return file.name == "recording.jsonl";
    });
    ASSERT_EQ(recording != files.end(), param.bundled);
    const std::string& readme = files.front().text;
    if (!param.bundled) {
        EXPECT_NE(readme.find("Left out: this run's recording, it holds the package's bytes"),
                  std::string::npos)
            << readme;
        return;
    }
    // The rest of the recording is there, line for line, each a JSON object.
    std::istringstream lines(recording->text);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
        ++count;
    }
    EXPECT_EQ(count, ReadLines(RecordingPath()).size());
    EXPECT_NE(recording->text.find("\"op\":\"data\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Recordings, BundledRecordingTest, ::testing::ValuesIn(kBundledRecordings),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecorderTest, ATimeOutAndAFailedWriteAreRecordedWithTheirOutcome) {
    // A cooler that vanishes in the middle of the data frames, then one that never answers.
    RecordFlash(kChunk * 10, false, [](OrvikSim::SimCooler& cooler) { cooler.VanishAfter(7); });
    int framesTaken = 0;
    for (const OrvikSim::Event& event : EventsOf(OrvikSim::Event::Kind::Write)) {
        // Counts only the data frames the bus accepted; the one that met the vanished cooler
        // carries an error.
        framesTaken += event.bytes[1] == 0xF2 && event.error == 0 ? 1 : 0;
    }

    const std::vector<json> lines = ReadLines(RecordingPath());
    const std::vector<json> writes = LinesOf(lines, "write");
    ASSERT_FALSE(writes.empty());
    // The failed frame is kept out of the summary and gets a write line of its own with the
    // platform's error code, so the recording shows which frame the cooler did not take.
    EXPECT_EQ(writes.back()["error"], OrvikSim::PlatformError(ENODEV));
    EXPECT_EQ(writes.back()["report"].get<std::string>().substr(0, 4), "99f2");
    const std::vector<json> data = LinesOf(lines, "data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_GT(framesTaken, 0);
    EXPECT_EQ(data[0]["frames"], framesTaken) << "the frames before the failed one";

    // From here on the test is about the second cooler, which has another product ID and gives no
    // replies.
    bus.ClearEvents();
    const auto silent = AddCooler(1, 5, 0x7A52);
    silent->SetSilent(true);
    const auto recording = StartRecording();
    Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
    check.cooler.Close();
    const std::vector<json> silentLines = ReadLines(RecordingPath());
    int timeouts = 0;
    for (const json& line : LinesOf(silentLines, "read")) {
        // Only a read that was ready to wait counts; one with a wait of 0 that finds nothing says
        // little about a silent cooler.
        timeouts += line.value("timeout", false) && line["wait"].get<int>() > 0 ? 1 : 0;
        EXPECT_FALSE(line.contains("report"));
    }
    EXPECT_GT(timeouts, 0);
}

TEST_F(RecorderTest, EachLineIsInTheFileAsSoonAsItsExchangeIsOver) {
    AddCooler(1, 5);
    const auto recording = StartRecording();
    Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
    link_ = std::move(check.cooler);

    // Still recording: what a crash now would leave behind.
    const std::vector<json> lines = ReadLines(RecordingPath());
    ASSERT_EQ(LinesOf(lines, "device").size(), 1u);
    const std::vector<json> writes = LinesOf(lines, "write");
    ASSERT_EQ(writes.size(), EventsOf(OrvikSim::Event::Kind::Write).size());
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()["report"].get<std::string>().substr(0, 4), "99d6");
    EXPECT_TRUE(recording->Intact());
}

// The program's name is the one text of the program's own a recording carries: whatever it
// holds, the header is JSON that keeps it, every character escaped as JSON needs, and bytes that
// are no UTF-8 each become U+FFFD, so that the reader takes the file.
TEST_F(RecorderTest, TheProgramsNameIsWrittenAsJsonWhateverItHolds) {
    const std::pair<std::string, std::string> cases[] = {
        {"say \"hi\"", "say \"hi\""},
        {"C:\\tools\\orvikflash.exe", "C:\\tools\\orvikflash.exe"},
        {"tab\tline\nreturn\rbell\x07unit\x1f end", "tab\tline\nreturn\rbell\x07unit\x1f end"},
        {"delete\x7f", "delete\x7f"},
        {"Kühler ✓", "Kühler ✓"},
        {"latin-1 K\xfchler", "latin-1 K\xef\xbf\xbdhler"},
        {"cut short \xc3", "cut short \xef\xbf\xbd"},
        {"\"\\\x01\xff", "\"\\\x01\xef\xbf\xbd"},
    };
    for (const auto& [program, kept] : cases) {
        SCOPED_TRACE(::testing::PrintToString(program));
        {
            int error = 0;
            const auto recording = Flow::Recorder::Start(RecordingPath(), {program, false}, error);
            ASSERT_NE(recording, nullptr) << "error " << error;
        }
        const std::string text = ReadText(RecordingPath());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
        const json header = json::parse(text, nullptr, false);
        ASSERT_FALSE(header.is_discarded()) << text;
        EXPECT_EQ(header["program"], kept) << text;
        EXPECT_EQ(header["recording"], "orvik-cooler-traffic");
        EXPECT_EQ(OrvikSim::LoadRecording(RecordingPath().string()).program, kept);
    }
}

// A file another holder keeps: locked on Linux, open without sharing on Windows.
#if defined(_WIN32)
constexpr int kHeldFile = ERROR_SHARING_VIOLATION;
#else
constexpr int kHeldFile = EWOULDBLOCK;
#endif

// The recording is held as a package is: a package that is the recording (chosen in the
// program's window once it records) does not open, and no recording empties a package that an
// upload holds.
TEST_F(RecorderTest, TheRecordingAndAHeldPackageKeepEachOtherOut) {
    const auto cooler = AddCooler(1, 5);
    {
        const auto recording = StartRecording();
        const Flow::JobOutcome outcome = CheckAndFlash(RecordingPath());
        EXPECT_EQ(outcome.end, Flow::JobEnd::PackageUnreadable);
        EXPECT_EQ(outcome.failure.error, kHeldFile);
        EXPECT_FALSE(outcome.uploadStarted);
        EXPECT_FALSE(cooler->Package().has_value());
    }
    const fs::path package = WritePackage(kChunk * 3);
    const Cooler::PackageFile held(package);
    ASSERT_TRUE(held.IsOpen());
    int error = 0;
    EXPECT_EQ(Flow::Recorder::Start(package, {"flow tests", false}, error), nullptr);
    EXPECT_EQ(error, kHeldFile);
    EXPECT_EQ(fs::file_size(package), kChunk * 3);
}

// The names of each cooler pass through the recorder as the transport tells them.
TEST_F(RecorderTest, TheCoolersNamesPassThroughTheRecorder) {
    for (int number = 1; number <= 2; ++number) {
        OrvikSim::DeviceTraits traits;
        traits.port = "2-" + std::to_string(number);
        traits.serial = "SN" + std::to_string(number);
        bus.AddDevice(traits, std::make_shared<OrvikSim::SimCooler>(OrvikSim::CoolerConfig{}));
    }
    const auto recording = StartRecording();
    Cooler::Sweep sweep = Cooler::OpenEvery();
    std::vector<std::pair<std::string, std::string>> names;
    for (const Cooler::Link& cooler : sweep.coolers) {
        names.emplace_back(cooler.Port(), cooler.Serial());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::pair<std::string, std::string>>{{"2-1", "SN1"}, {"2-2", "SN2"}}));
}

#if !defined(_WIN32)
TEST_F(RecorderTest, ALinkInTheRecordingsPlaceIsRefusedAndItsTargetLeftAlone) {
    const fs::path target = folder_ / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, RecordingPath());
    int error = 0;
    EXPECT_EQ(Flow::Recorder::Start(RecordingPath(), {}, error), nullptr);
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(ReadText(target), "keep");
}
// Nothing may make the recorder wait: a FIFO without a reader would block a plain open for ever,
// so the test lets a blocked open go by opening the FIFO for reading itself.
TEST_F(RecorderTest, AFifoInTheRecordingsPlaceIsRefusedWithoutWaitingForAReader) {
    ASSERT_EQ(mkfifo(RecordingPath().c_str(), 0600), 0);
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a reader waits" : "no reader");
        const int reader =
            withReader ? open(RecordingPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        std::promise<int> started;
        std::future<int> error = started.get_future();
        std::thread recorder([&] {
            int code = 0;
            EXPECT_EQ(Flow::Recorder::Start(RecordingPath(), {}, code), nullptr);
            started.set_value(code);
        });
        if (error.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the open waits for a reader";
            close(open(RecordingPath().c_str(), O_RDONLY | O_CLOEXEC));
        }
        recorder.join();
        EXPECT_NE(error.get(), 0);
        if (reader >= 0) {
            close(reader);
        }
    }
}

TEST_F(RecorderTest, AWriteThatFailsEndsTheRecordingAndSaysWhy) {
    AddCooler(1, 5);
    const fs::path path = WritePackage(kChunk * 20);
    {
        // Within the first reply's line, some 550 bytes long, whatever the few bytes by which the
        // lines before it vary: a limit near a line's end can leave the cut line whole.
        const FileSizeLimit limit(1150);
        const auto recording = StartRecording(true);
        CheckAndFlash(path);
        recording->End();
        EXPECT_FALSE(recording->Intact());
        EXPECT_EQ(recording->Error(), EFBIG);
    }
    // The file ends within the line that failed; the lines before it are whole.
    EXPECT_LE(ReadText(RecordingPath()).size(), 1150u);
    const OrvikSim::Recording recording = OrvikSim::LoadRecording(RecordingPath().string());
    EXPECT_NE(recording.problem.find("ends before it"), std::string::npos) << recording.problem;
    EXPECT_EQ(recording.device.productId, 0x7A4D);
    EXPECT_FALSE(recording.steps.empty());
}

struct SudoCase {
    const char* name;
    const char* uid;
    const char* gid;
    bool given; // the file is 4242:4343's rather than root's
};

// Both variables must be whole numbers in range for the file to change hands; otherwise it stays
// root's. 4294967295 is 2^32 - 1, the value chown takes as "leave the owner alone", so it cannot
// name a user.
const SudoCase kSudoCases[] = {
    {"TheInvokingUser", "4242", "4343", true},
    {"NoSudo", nullptr, nullptr, false},
    {"NoGroup", "4242", nullptr, false},
    {"Empty", "", "4343", false},
    {"NotANumber", "4242x", "4343", false},
    {"Negative", "-1", "4343", false},
    {"BeyondTheRange", "99999999999", "4343", false},
    {"TheNoUserValue", "4294967295", "4343", false},
};

void PrintTo(const SudoCase& c, std::ostream* out) {
    *out << c.name;
}

class SudoRecordingTest : public RecorderTest, public ::testing::WithParamInterface<SudoCase> {
protected:
    // The environment belongs to the process, so what a case set would reach the tests after it.
    void TearDown() override {
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        RecorderTest::TearDown();
    }

    // A null value means the variable is absent, which is a different case from one set to an
    // empty string.
    static void SetOrUnset(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

TEST_P(SudoRecordingTest, TheRecordingIsTheInvokingUsersToSend) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root runs under sudo";
    }
    const SudoCase& c = GetParam();
    SetOrUnset("SUDO_UID", c.uid);
    SetOrUnset("SUDO_GID", c.gid);
    int error = 0;
    // The recorder returned is a temporary that is gone at the end of this statement, so the
    // second Start below finds a closed file.
    ASSERT_NE(Flow::Recorder::Start(RecordingPath(), {}, error), nullptr) << error;
    struct stat status {};
    ASSERT_EQ(stat(RecordingPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.given ? 4242u : 0u);
    EXPECT_EQ(status.st_gid, c.given ? 4343u : 0u);
    // The next recording under sudo empties it, the user's as it is.
    EXPECT_NE(Flow::Recorder::Start(RecordingPath(), {}, error), nullptr) << error;
}

INSTANTIATE_TEST_SUITE_P(Environments, SudoRecordingTest, ::testing::ValuesIn(kSudoCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecorderTest, UnderSudoAFileOfAnotherUserIsStillRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root runs under sudo";
    }
    std::ofstream(RecordingPath()) << "keep";
    ASSERT_EQ(chown(RecordingPath().c_str(), 5555, 5555), 0);
    setenv("SUDO_UID", "4242", 1);
    setenv("SUDO_GID", "4343", 1);
    int error = 0;
    EXPECT_EQ(Flow::Recorder::Start(RecordingPath(), {}, error), nullptr);
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(ReadText(RecordingPath()), "keep");
}
#else
TEST_F(RecorderTest, ADeviceInTheRecordingsPlaceIsRefused) {
    int error = 0;
    EXPECT_EQ(Flow::Recorder::Start(L"\\\\.\\NUL", {}, error), nullptr);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

// As on Linux, a file of another user is neither written through nor emptied: its owner is
// compared with this process's user. Wine gives every file the one user it runs as and keeps no
// other owner given to a file, so the decision is tested on the owners themselves.
TEST(RecordingOwnerTest, OnlyTheUsersOwnSidIsTheirs) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    ASSERT_TRUE(read);
    EXPECT_TRUE(Host::IsThisUsersSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid));

    // Accounts no user runs as: the system's own, and everyone.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID system = nullptr;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0,
                                         0, 0, &system));
    ASSERT_TRUE(AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0,
                                         0, &everyone));
    EXPECT_FALSE(Host::IsThisUsersSid(system));
    EXPECT_FALSE(Host::IsThisUsersSid(everyone));
    FreeSid(system);
    FreeSid(everyone);
}
#endif

// A recording before of the user's own is made anew.
TEST_F(RecorderTest, TheUsersOwnFileIsEmptied) {
    std::ofstream(RecordingPath()) << "an older recording";
    int error = 0;
    const auto recording = Flow::Recorder::Start(RecordingPath(), {}, error);
    EXPECT_NE(recording, nullptr) << error;
    EXPECT_EQ(ReadText(RecordingPath()).find("older"), std::string::npos);
}

TEST_F(RecorderTest, ARecordingCutShortReadsUpToItsLastWholeLine) {
    ASSERT_TRUE(RecordFlash(kChunk * 2, false).Succeeded());
    const std::string text = ReadText(RecordingPath());
    const OrvikSim::Recording whole = OrvikSim::ParseRecording(text);
    ASSERT_TRUE(whole.problem.empty()) << whole.problem;

    // Cut in the middle of the data frames' line, as a crash while writing it would.
    const std::size_t cut = text.find("\"op\":\"data\"");
    ASSERT_NE(cut, std::string::npos);
    const OrvikSim::Recording cutShort = OrvikSim::ParseRecording(text.substr(0, cut));
    EXPECT_NE(cutShort.problem.find("does not parse"), std::string::npos) << cutShort.problem;
    ASSERT_FALSE(cutShort.steps.empty());
    // The two missing steps are the data frames' summary and the end frame after it. Pauses and
    // the close are not steps, which is why the start frame comes last.
    EXPECT_EQ(cutShort.steps.size(), whole.steps.size() - 2) << "all before the data frames";
    EXPECT_EQ(cutShort.steps.back().report[1], 0xF1) << "the start frame";
    EXPECT_EQ(cutShort.device.productId, 0x7A4D);
}

// A recording that is not one, or that a hand spoiled, is refused with the reason, not trusted.
TEST_F(RecorderTest, AMalformedRecordingIsRefusedWithTheLineAtFault) {
    ASSERT_TRUE(RecordFlash(kChunk * 2, false).Succeeded());
    const std::string text = ReadText(RecordingPath());
    // `part` is the text to find, `changed` what replaces its first occurrence, and `problem` a
    // piece of the reason expected. "frames":2 is there only because the package fills exactly two
    // data frames.
    const struct {
        const char* part;
        const char* changed;
        const char* problem;
    } cases[] = {
        {"\"version\":1", "\"version\":2", "version is not 1"},
        {"\"recording\":\"orvik-cooler-traffic\"", "\"recording\":\"other\"",
         "line 1 is no recording's header"},
        {"\"frames\":2", "\"frames\":\"two\"", ": [json.exception.type_error"},
        {"\"report\":\"99d6", "\"report\":\"x9d6", "has a report that is not hex"},
        {"\"op\":\"device\"", "\"op\":\"devices\"", "names no cooler"},
    };
    for (const auto& c : cases) {
        std::string spoiled = text;
        const std::size_t at = spoiled.find(c.part);
        // Guards against a case that changes nothing, should the recorder's wording or the
        // package's size change.
        ASSERT_NE(at, std::string::npos) << c.part;
        spoiled.replace(at, std::string(c.part).size(), c.changed);
        const OrvikSim::Recording recording = OrvikSim::ParseRecording(spoiled);
        EXPECT_NE(recording.problem.find(c.problem), std::string::npos)
            << c.changed << ": " << recording.problem;
        // Either no step is kept, or the problem names the line at which reading stopped.
        EXPECT_TRUE(recording.steps.empty() || recording.problem.starts_with("line "))
            << recording.problem;
    }
}

struct ReplayCase {
    const char* name;
    bool fullFrames;
    std::function<void(OrvikSim::SimCooler&)> setUp;
};

// Each cooler fault is recorded and then played back from the file alone: the replay's cooler gets
// no setUp, so a delay, a loss or a refusal can only come from the recorded lines.
const ReplayCase kReplayCases[] = {
    {"Summary", false, {}},
    {"Full", true, {}},
    {"LateFirstReply", false,
     [](OrvikSim::SimCooler& cooler) { cooler.DelayReplies(1, std::chrono::milliseconds(1200)); }},
    {"VanishingInMidUpload", false, [](OrvikSim::SimCooler& cooler) { cooler.VanishAfter(9); }},
    {"RefusingItsVersionQuery", false, [](OrvikSim::SimCooler& cooler) { cooler.FailWrite(1); }},
};

void PrintTo(const ReplayCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplayTest : public RecorderTest, public ::testing::WithParamInterface<ReplayCase> {};

// The package has 3136 bytes, 12 full data frames and one of 100, so VanishAfter(9) strikes among
// the data frames.
TEST_P(ReplayTest, TheFlowsRunOnTheRecordingAsOnTheCoolerItWasMadeFrom) {
    const ReplayCase& c = GetParam();
    std::string recordedTold;
    const Flow::JobOutcome recorded =
        RecordFlash(kChunk * 12 + 100, c.fullFrames, c.setUp, &recordedTold);
    const OrvikSim::Recording recording = OrvikSim::LoadRecording(RecordingPath().string());
    ASSERT_TRUE(recording.problem.empty()) << recording.problem;

    Flow::JobOutcome replayed;
    std::string replayedTold;
    EXPECT_EQ(Replay(recording, &replayed, &replayedTold), "");
    // Compares the check's status and the complete log, so the user would be told the same thing
    // in both runs.
    EXPECT_EQ(replayedTold, recordedTold);
    EXPECT_EQ(replayed.end, recorded.end);
    EXPECT_EQ(replayed.text, recorded.text);
    EXPECT_EQ(replayed.failure.frame, recorded.failure.frame);
    EXPECT_EQ(replayed.freeStorage, recorded.freeStorage);
}

INSTANTIATE_TEST_SUITE_P(Coolers, ReplayTest, ::testing::ValuesIn(kReplayCases),
                         [](const auto& param) { return std::string(param.param.name); });

// What the program sends differs from the recording; the replay names the line and the byte.
struct DifferenceCase {
    const char* name;
    const char* recorded; // a part of the recording's text, and what it is changed to
    const char* changed;
    std::size_t packageByte; // a byte of the package changed before the replay; 0 for none
    // The asterisk stands for whatever the replay prints there; the parts before and after it must
    // both appear, in that order.
    const char* message;
};

// The package has 253 * 12 + 197 = 3233 bytes, 0x0CA1, which are bytes 5 and 6 of the start frame.
// Package byte 4 is byte 7 of the first frame, after 3 bytes of header. Byte 253 * 5 + 3 = 1268
// falls in the sixth frame, and the summary keeps only the first and last frames in full, so just
// the hash can reveal it.
const DifferenceCase kDifferenceCases[] = {
    {"FreeStorageQuery", "\"report\":\"99fa45", "\"report\":\"99fa46", 0,
     "(a write at *): byte 2 is 0x45, the recording has 0x46"},
    {"StartFrameSize", "\"report\":\"99f10100000ca1", "\"report\":\"99f10100000ca2", 0,
     "(a write at *): byte 6 is 0xa1, the recording has 0xa2"},
    {"PackageInTheMiddle", "", "", kChunk * 5 + 3,
     "(the data frames at *): the data frames carried 3233 bytes with SHA-256 "},
    {"PackageInTheFirstFrame", "", "", 4,
     "(the data frames at *): the first data frame's byte 7 is"},
};

void PrintTo(const DifferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class DifferenceTest : public RecorderTest, public ::testing::WithParamInterface<DifferenceCase> {};

TEST_P(DifferenceTest, TheFirstDifferenceNamesTheLineAndTheByte) {
    const DifferenceCase& c = GetParam();
    ASSERT_TRUE(RecordFlash(kChunk * 12 + 197, false).Succeeded());
    std::string text = ReadText(RecordingPath());
    // A case changes either the recording or the package; an empty `recorded` leaves the text as
    // it was.
    if (*c.recorded != '\0') {
        const std::size_t at = text.find(c.recorded);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, std::string(c.recorded).size(), c.changed);
    }
    if (c.packageByte != 0) {
        // XOR with a value other than 0 always alters the byte. The size stays the same, so the
        // start frame still matches and the difference first shows in the data frames.
        package_[c.packageByte] ^= 0x5A;
        std::ofstream(folder_ / "ITEPKG03.PKG", std::ios::binary)
            .write(reinterpret_cast<const char*>(package_.data()),
                   static_cast<std::streamsize>(package_.size()));
    }
    const std::string difference = Replay(OrvikSim::ParseRecording(text));

    EXPECT_TRUE(difference.starts_with("line ")) << difference;
    const std::string message = c.message;
    const std::size_t star = message.find('*');
    // The tail is searched for from where the head was found, so an earlier match elsewhere in the
    // message does not count.
    const std::size_t head = difference.find(message.substr(0, star));
    ASSERT_NE(head, std::string::npos) << difference;
    EXPECT_NE(difference.find(message.substr(star + 1), head), std::string::npos) << difference;
}

INSTANTIATE_TEST_SUITE_P(Changes, DifferenceTest, ::testing::ValuesIn(kDifferenceCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A recording orvikflash made replays under the flows the program runs.
TEST_F(RecorderTest, TheToolsRecordingReplaysUnderTheProgramsFlows) {
    const fs::path recordings = ORVIK_RECORDINGS_DIR;
    const auto cooler = OrvikSim::AddRecordedCooler(
        bus, OrvikSim::LoadRecording((recordings / "ordinary-flash.jsonl").string()));
    ASSERT_EQ(cooler->Played().program.rfind("orvikflash ", 0), 0u);

    // A copy of its own: an upload holds its package to itself, and the suites that flash this
    // package run side by side.
    const fs::path package = folder_ / "small-package.bin";
    fs::copy_file(recordings / "small-package.bin", package);
    EXPECT_TRUE(CheckAndFlash(package).Succeeded());
    EXPECT_EQ(cooler->FirstDifference(), "");
    EXPECT_EQ(cooler->Unplayed(), "");
}

} // namespace
} // namespace flowtest
