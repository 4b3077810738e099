// The package upload: frames byte for byte, pauses, progress, and every way it refuses or fails.
#include "PlatformFiles.h"
#include "ProtocolFixture.h"

#if !defined(_WIN32)
#include "RefusedLocks.h"
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <unistd.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/prctl.h>
#endif

namespace CoolerTest {
namespace {

namespace fs = std::filesystem;

// Percentages run from 0 to 100, so -1 marks a progress value no upload has stored yet and keeps
// it distinct from a stored 0.0.
constexpr double NotWritten = -1.0;
// Goes out as byte 2 of the end frame. The 70000-byte test spells that byte by hand as 0x04, so
// the two must change together.
constexpr std::uint8_t Mode = 4;

// No zero bytes, and a period (251) that differs from the chunk (253), so a byte out of place
// shows.
Bytes PackageBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Values run from 1 to 251 and fit a byte. Index 250 gives 251, index 251 gives 1 again,
        // and index 253, the first byte of the second chunk, gives 3, so neighbouring chunks start
        // with different bytes.
        bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    return bytes;
}

// The head is taken by value, so the append works on a copy and the caller's bytes stay as they
// were.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The range is not checked: from + count must not pass the end of the bytes. Slice(package, 1,
// 252) gives the bytes at index 1 to 252.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The most significant byte comes first: 70000 is 0x00011170 and gives 00 01 11 70. Bits above the
// 32nd are dropped, so a larger size would announce its remainder.
Bytes SizeBytes(std::size_t size) {
    return {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
}

Bytes StartFrame(std::size_t size, const std::string& name) {
    Bytes head = Concat({0x99, 0xF1, 0x01}, SizeBytes(size));
    // The count includes the zero that ends the name, which is not pushed here but comes from the
    // rest of the report: the 12 characters of ITEPKG03.PKG give 13, or 0x0D. The one-byte cast
    // holds for names up to 254 characters.
    head.push_back(static_cast<std::uint8_t>(name.size() + 1));
    head.insert(head.end(), name.begin(), name.end());
    return Report(head);
}

// Start and end frames share command 0xF1 and the announced size. Byte 2 tells them apart: 0x01 in
// the start frame, the mode in the end frame.
Bytes EndFrame(std::size_t size, std::uint8_t mode) {
    return Report(Concat({0x99, 0xF1, mode}, SizeBytes(size)));
}

// The traffic of a whole upload at 256-byte reports, as the cooler's protocol lays it out.
std::vector<Event> UploadTraffic(const Bytes& package, const std::string& name) {
    // Each write is followed by its own pause, so frame k, counted from 0, sits at index 2k. The
    // cancel test relies on this to cut the list after a number of whole frames.
    std::vector<Event> events = {WriteOf(StartFrame(package.size(), name)), PauseOf(10)};
    // A 256-byte report has 3 header bytes, which leaves 253 for the package. 1000 bytes make 3
    // full frames and a rest of 241.
    const std::size_t full = package.size() / 253;
    // One buffer serves all the data frames and is not cleared between them, because the expected
    // last frame still holds the bytes of the frame before it.
    Bytes frame = Report({0x99, 0xF2, 0xFD});
    for (std::size_t i = 0; i < full; ++i) {
        std::copy_n(package.begin() + static_cast<std::ptrdiff_t>(i * 253), 253, frame.begin() + 3);
        events.push_back(WriteOf(frame));
        events.push_back(PauseOf(1));
    }
    // A size that is a multiple of 253 has no short frame: 506 bytes are two full frames, and an
    // empty package has no data frame at all.
    if (const std::size_t rest = package.size() % 253; rest > 0) {
        frame[2] = static_cast<std::uint8_t>(rest);
        // Only the first rest bytes after the header are overwritten. For 1000 bytes that is index
        // 3 to 243; from 244 on the frame keeps what the third full frame held there.
        std::copy_n(package.end() - static_cast<std::ptrdiff_t>(rest), rest, frame.begin() + 3);
        events.push_back(WriteOf(frame));
        events.push_back(PauseOf(1));
    }
    events.push_back(WriteOf(EndFrame(package.size(), Mode)));
    events.push_back(PauseOf(10));
    return events;
}

// Sits between the bus and the cooler and looks at the host's state as each report arrives.
class WriteProbe : public OrvikSim::DeviceModel {
public:
    // The look function usually captures a test's locals by reference, so those must outlive the
    // last report sent while the probe is installed.
    WriteProbe(std::shared_ptr<OrvikSim::SimCooler> cooler, std::function<void()> look)
        : cooler_(std::move(cooler)), look_(std::move(look)) {}
    int OnOutputReport(OrvikSim::SimDevice& device, const Bytes& report) override {
        // Runs before the cooler handles the report, so it sees the state left by the frames
        // before this one. The cooler's result is passed back unchanged, so a failure it gives
        // still reaches the sender.
        look_();
        return cooler_->OnOutputReport(device, report);
    }

private:
    std::shared_ptr<OrvikSim::SimCooler> cooler_;
    std::function<void()> look_;
};

// Gives each test its own directory for packages and gathers the messages the upload reports.
// Tests go through UploadPackage to check the plain true or false and the message, and through
// Send to check the detailed Failure.
class PackageUploadTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep tests that run at the same time apart. Names of
        // parameterised tests contain slashes, so the path can be several levels deep, which is
        // why create_directories is used below.
        dir_ = fs::temp_directory_path() / ("orvik-upload-" + std::to_string(getpid()) + "-" +
                                            test->test_suite_name() + "-" + test->name());
        // Clears what an earlier run with the same process id may have left; a path that does not
        // exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetMessageHandler([this](const std::string& text) { messages_.push_back(text); });
    }
    void TearDown() override {
        fs::remove_all(dir_);
        ProtocolTest::TearDown();
    }

    fs::path WritePackage(const Bytes& bytes, const fs::path& name = "ITEPKG03.PKG") {
        fs::path path = dir_ / name;
        // Binary mode matters because PackageBytes contains the value 10, which text mode would
        // expand on Windows. An existing file of the same name is truncated. The stream closes
        // when the function returns, so the bytes are in the file before the caller opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Opens the package and sends it through the link, as the flash job does.
    Failure Send(const fs::path& path, const UploadHooks& hooks = {},
                 const std::string& name = "ITEPKG03.PKG") {
        // The package lives as long as this call, so its hold on the file ends before the caller
        // looks at the result. The name sent is a separate argument and need not match the file's
        // name.
        PackageFile package(path);
        return link.Upload(package, name, Mode, hooks);
    }

    // Records the progress value each time a report reaches the cooler.
    std::vector<double>& ProbeProgress(const std::shared_ptr<OrvikSim::SimCooler>& cooler,
                                       std::atomic<double>& progress) {
        // The probe takes the cooler's place as the device's model and forwards to it. The
        // returned vector is the fixture's own, so a reference taken before the upload fills up
        // while it runs; progress must stay alive until then.
        bus.Device(0).SetModel(std::make_shared<WriteProbe>(
            cooler, [this, &progress] { progressAtWrites_.push_back(progress.load()); }));
        return progressAtWrites_;
    }

    fs::path dir_;
    std::vector<std::string> messages_;
    std::vector<double> progressAtWrites_;
};

// The start and end frames are written out by hand here, which checks the StartFrame and EndFrame
// helpers that the other tests build their expectations with.
TEST_F(PackageUploadTest, StartAndEndFramesOfA70000BytePackage) {
    const auto cooler = OpenSimCooler();
    const Bytes package = PackageBytes(70000);
    std::atomic<double> progress{0.0};
    ASSERT_TRUE(UploadPackage(WritePackage(package), Mode, &progress));

    const Bytes start = Report({0x99, 0xF1, 0x01, 0x00, 0x01, 0x11, 0x70, 0x0D, 'I', 'T', 'E',
                                'P',  'K',  'G',  '0',  '3',  '.',  'P',  'K',  'G', 0x00});
    const Bytes end = Report({0x99, 0xF1, 0x04, 0x00, 0x01, 0x11, 0x70});
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    // Start frame, 276 full data frames (276 × 253 = 69828), one last frame with the remaining 172
    // bytes, end frame.
    ASSERT_EQ(writes.size(), 1u + 276u + 1u + 1u);
    EXPECT_EQ(writes.front().bytes, start);
    EXPECT_EQ(writes.back().bytes, end);
    EXPECT_EQ(writes[writes.size() - 2].bytes[2], 172);
    EXPECT_EQ(bus.Events(), UploadTraffic(package, "ITEPKG03.PKG"));
    EXPECT_EQ(progress.load(), 100.0);
}

struct UploadCase {
    std::size_t size;
    std::size_t fullFrames;
    int lastCount; // 0: no last frame
    // One value per report, from the start frame to the end frame, each read before the cooler
    // handles that report.
    std::vector<double> progressAtWrites;
};

// GoogleTest finds this by the argument's type and uses it to name the case in its output instead
// of dumping the struct's bytes. It has to stay in the same namespace as the struct.
void PrintTo(const UploadCase& c, std::ostream* out) {
    *out << c.size << " bytes";
}

class UploadSizeTest : public PackageUploadTest,
                       public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadSizeTest, FramesPausesAndProgress) {
    const UploadCase& c = GetParam();
    const auto cooler = OpenSimCooler();
    const Bytes package = PackageBytes(c.size);
    // Starts at the sentinel so that the reports sent before the first progress update can be told
    // from those sent after a 0.0.
    std::atomic<double> progress{NotWritten};
    const std::vector<double>& seen = ProbeProgress(cooler, progress);
    ASSERT_TRUE(UploadPackage(WritePackage(package), Mode, &progress));

    const std::vector<Event> events = bus.Events();
    EXPECT_EQ(events, UploadTraffic(package, "ITEPKG03.PKG"));
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    // Start and end frame, the full frames, and one more if a rest remains: 254 bytes make 2 + 1 +
    // 1 = 4 writes.
    ASSERT_EQ(writes.size(), 2 + c.fullFrames + (c.lastCount > 0 ? 1 : 0));
    if (c.lastCount > 0) {
        EXPECT_EQ(writes[writes.size() - 2].bytes[2], c.lastCount);
    }
    // Progress only moves after full data frames, and reaches 100 after the end frame went out.
    EXPECT_EQ(seen, c.progressAtWrites);
    EXPECT_EQ(progress.load(), 100.0);
}

// After full frame i of n, counted from 0, progress is 100 × i / n. For 1000 bytes, n is 3: the
// start frame and first data frame see nothing stored, the next two see 0 and 33.3, and the short
// frame and end frame both see 66.7. The name function must give each case a different name, so
// the sizes may not repeat.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UploadSizeTest,
    ::testing::Values(
        UploadCase{0, 0, 0, {NotWritten, NotWritten}},
        UploadCase{100, 0, 100, {NotWritten, NotWritten, NotWritten}},
        UploadCase{253, 1, 0, {NotWritten, NotWritten, 0.0}},
        UploadCase{254, 1, 1, {NotWritten, NotWritten, 0.0, 0.0}},
        UploadCase{506, 2, 0, {NotWritten, NotWritten, 0.0, 50.0}},
        UploadCase{1000, 3, 241, {NotWritten, NotWritten, 0.0, 100.0 / 3, 200.0 / 3, 200.0 / 3}}),
    [](const auto& instance) { return "Size" + std::to_string(instance.param.size); });

TEST_F(PackageUploadTest, TheLastFrameKeepsTheTailOfTheFrameBeforeIt) {
    const auto cooler = OpenSimCooler();
    struct TailCase {
        std::size_t size;
        Bytes lastFrame;
    };
    // The second frame of this package carries one byte, index 253. Bytes 4 to 255 of that report
    // still hold package bytes 1 to 252 from the first frame, so 4 + 252 already fills the 256
    // bytes without Report.
    const Bytes package254 = PackageBytes(254);
    const Bytes package100 = PackageBytes(100);
    const TailCase cases[] = {
        {254, Concat({0x99, 0xF2, 0x01, package254[253]}, Slice(package254, 1, 252))},
        {100, Report(Concat({0x99, 0xF2, 0x64}, package100))},
    };
    // The 100-byte package has no data frame before its last one, so the rest of its report is
    // padding. It goes out after the 254-byte package on the same link, so bytes carried over from
    // one upload to the next would show up here.
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.size);
        bus.ClearEvents();
        ASSERT_TRUE(UploadPackage(WritePackage(PackageBytes(c.size)), Mode, nullptr));
        const std::vector<Event> writes = EventsOf(Event::Kind::Write);
        // Start, data and end frame at the least, so that the index size - 2 below is in range and
        // points at a data frame.
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[writes.size() - 2].bytes, c.lastFrame);
    }
}

TEST_F(PackageUploadTest, WithoutProgressTheSameFramesGoOut) {
    const auto cooler = OpenSimCooler();
    const fs::path path = WritePackage(PackageBytes(1000));
    std::atomic<double> progress{NotWritten};
    ASSERT_TRUE(UploadPackage(path, Mode, &progress));
    const std::vector<Event> withProgress = bus.Events();
    // Without this the second comparison would see the traffic of both uploads.
    bus.ClearEvents();
    ASSERT_TRUE(UploadPackage(path, Mode, nullptr));
    EXPECT_EQ(bus.Events(), withProgress);
}

struct FailureCase {
    std::string name;
    int failingWrite; // counted from the start frame, 1-based
    // The value left by the last full frame that went out. If write 3 fails, one full frame is
    // done and 0.0 stands; the failed frame stores nothing.
    double progressAfter;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class UploadFailureTest : public PackageUploadTest,
                          public ::testing::WithParamInterface<FailureCase> {};

// Checks three things together for each failing position: no traffic after the failure, progress
// left where it was, and a Failure that names the frame and the error code.
TEST_P(UploadFailureTest, AFailedWriteStopsTheUploadAtOnce) {
    const FailureCase& c = GetParam();
    const auto cooler = OpenSimCooler();
    cooler->FailWrite(c.failingWrite);
    std::atomic<double> progress{NotWritten};
    // 1000 bytes: start, three full data frames, the last frame, the end frame.
    UploadHooks hooks;
    hooks.progress = &progress;
    const Failure failure = Send(WritePackage(PackageBytes(1000)), hooks);

    const std::vector<Event> events = bus.Events();
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    // The failed write is recorded too, with its error, so the count equals its 1-based position.
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(c.failingWrite));
    EXPECT_EQ(writes.back().error, EIO);
    // Nothing follows the failed write, not even its pause.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), writes.back());
    EXPECT_EQ(progress.load(), c.progressAfter);
    // The cause, for the log: which frame of how many, and the transport's code.
    EXPECT_EQ(failure.step, Cooler::FailedStep::Write);
    EXPECT_EQ(failure.error, EIO);
    // Failure counts frames from 0 while the case counts writes from 1: a failure of write 5 is
    // reported as frame 4, which is also the number of frames that went out before it.
    EXPECT_EQ(failure.frame, c.failingWrite - 1);
    EXPECT_EQ(failure.frames, 6);
}

// Writes 2 to 4 are the full data frames. Cases 5 and 6 expect the same 200/3, because the short
// last frame moves no progress.
INSTANTIATE_TEST_SUITE_P(FailingWrites, UploadFailureTest,
                         ::testing::Values(FailureCase{"StartFrame", 1, NotWritten},
                                           FailureCase{"FirstDataFrame", 2, NotWritten},
                                           FailureCase{"SecondDataFrame", 3, 0.0},
                                           FailureCase{"LastDataFrame", 5, 200.0 / 3},
                                           FailureCase{"EndFrame", 6, 200.0 / 3}),
                         [](const auto& instance) { return instance.param.name; });

TEST_F(PackageUploadTest, HooksHearEveryPercentageTheAtomicGets) {
    const auto cooler = OpenSimCooler();
    std::atomic<double> progress{NotWritten};
    std::vector<double> heard;
    UploadHooks hooks;
    hooks.progress = &progress;
    hooks.onProgress = [&](double percent) { heard.push_back(percent); };
    ASSERT_FALSE(Send(WritePackage(PackageBytes(1000)), hooks).Failed());
    // One value for each of the three full frames and 100 after the end frame; the short frame
    // adds none.
    EXPECT_EQ(heard, (std::vector<double>{0.0, 100.0 / 3, 200.0 / 3, 100.0}));
    EXPECT_EQ(progress.load(), 100.0);
    EXPECT_EQ(bus.Events(), UploadTraffic(PackageBytes(1000), "ITEPKG03.PKG"));
}

struct CancelCase {
    std::string name;
    int cancelAtWrite; // the flag is set while this write reaches the cooler; 0: before the upload
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class UploadCancelTest : public PackageUploadTest,
                         public ::testing::WithParamInterface<CancelCase> {};

// Sets the flag from inside a write, so the moment of the request is exact and does not depend on
// thread timing.
TEST_P(UploadCancelTest, StopsBeforeTheNextFrameAndSaysWhere) {
    const CancelCase& c = GetParam();
    const auto cooler = OpenSimCooler();
    // Case 0 sets the flag before the upload starts, so not even the start frame goes out.
    std::atomic<bool> cancel{c.cancelAtWrite == 0};
    int writes = 0;
    bus.Device(0).SetModel(std::make_shared<WriteProbe>(cooler, [&] {
        // The counter is raised first, so the start frame is write 1 and the value 0 never matches
        // here.
        if (++writes == c.cancelAtWrite) {
            cancel = true;
        }
    }));
    const fs::path path = WritePackage(PackageBytes(1000));
    UploadHooks hooks;
    hooks.cancel = &cancel;
    const Failure failure = Send(path, hooks);

    // The frame under way when the flag was set is sent whole, with its pause; nothing follows.
    std::vector<Event> expected = UploadTraffic(PackageBytes(1000), "ITEPKG03.PKG");
    // Two events per frame, the write and its pause. Cancelling at write 3 leaves 6 events: the
    // start frame and two data frames, each with its pause.
    expected.resize(2 * static_cast<std::size_t>(c.cancelAtWrite));
    EXPECT_EQ(bus.Events(), expected);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_EQ(failure.step, FailedStep::Cancelled);
    // The number of frames sent is also the 0-based index of the first one that was not:
    // cancelling during write 3 reports frame 3.
    EXPECT_EQ(failure.frame, c.cancelAtWrite);
    EXPECT_EQ(failure.frames, 6);
    EXPECT_EQ(Describe(failure), "the upload was stopped on request at upload frame " +
                                     std::to_string(c.cancelAtWrite) + " of 6");
    // The package is released at once.
    EXPECT_FALSE(OthersAreKeptOut(path));
}

INSTANTIATE_TEST_SUITE_P(Moments, UploadCancelTest,
                         ::testing::Values(CancelCase{"BeforeTheStartFrame", 0},
                                           CancelCase{"DuringTheStartFrame", 1},
                                           CancelCase{"DuringADataFrame", 3},
                                           CancelCase{"DuringTheLastDataFrame", 5}),
                         [](const auto& instance) { return instance.param.name; });

TEST_F(PackageUploadTest, AnUnopenablePackageIsReportedAndNothingIsSent) {
    const auto cooler = OpenSimCooler();
    const fs::path held = WritePackage(PackageBytes(300), "HELD.PKG");
    // Has to live through the whole loop, since the held file is one of the paths expected not to
    // open.
    const ForeignHold hold(held);
    for (const auto& [path, error] : UnopenablePackages(dir_, held)) {
        SCOPED_TRACE(path.string());
        // The Send at the end of the previous round and its UploadPackage call must not add to
        // this round's messages.
        messages_.clear();
        std::atomic<double> progress{NotWritten};
        EXPECT_FALSE(UploadPackage(path, Mode, &progress));
        EXPECT_EQ(messages_, std::vector<std::string>{"Open file failed."});
        EXPECT_TRUE(bus.Events().empty());
        EXPECT_EQ(progress.load(), NotWritten);
        // UploadPackage gives just false and a message; the same path is sent through the link to
        // check the step and the system's error code.
        const Failure failure = Send(path);
        EXPECT_EQ(failure.step, FailedStep::OpenPackage);
        EXPECT_EQ(failure.error, error);
    }
}

TEST_F(PackageUploadTest, TheDefaultHandlerWritesTheMessageToStandardError) {
    // An empty handler brings back the default one in place of the fixture's collector. No
    // simulated cooler is opened in this test, and the message about the file is still expected.
    SetMessageHandler({});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UploadPackage(dir_ / "MISSING.PKG", Mode, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Open file failed.\n");
}

TEST_F(PackageUploadTest, PackagesThatCannotBeSentWholeAreRefusedSilently) {
    const auto cooler = OpenSimCooler();
    const fs::path twoGiB = WritePackage({}, "TWO-GIB.PKG");
    // Grows the empty file without writing its contents. 1 << 31 is one more than the largest
    // signed 32-bit number.
    fs::resize_file(twoGiB, std::uintmax_t{1} << 31);
    // Its low 32 bits would announce a 100-byte package.
    const fs::path wraps = WritePackage({}, "WRAPS.PKG");
    fs::resize_file(wraps, (std::uintmax_t{1} << 32) + 100);
    // 244 + 4 = 248 characters. With 8 bytes before the name and the zero after it that makes 257,
    // one more than a report holds.
    const fs::path longName = WritePackage(PackageBytes(10), std::string(244, 'N') + ".PKG");
    std::vector<fs::path> cases = {twoGiB, wraps, longName};
    // sysfs announces 4096 bytes for its attributes and delivers a few: a short read.
    if (const fs::path shortRead = "/sys/devices/system/cpu/online"; fs::exists(shortRead)) {
        cases.push_back(shortRead);
    }
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path.string());
        std::atomic<double> progress{NotWritten};
        EXPECT_FALSE(UploadPackage(path, Mode, &progress));
        EXPECT_TRUE(messages_.empty());
        EXPECT_TRUE(bus.Events().empty());
        EXPECT_EQ(progress.load(), NotWritten);
    }
    // UploadPackage returned the same false for all of these; the link's Failure tells the causes
    // apart.
    EXPECT_EQ(Send(twoGiB).step, FailedStep::PackageTooLarge);
    // The failure carries the full 64-bit size, not the 100 that its low 32 bits would give.
    EXPECT_EQ(Send(wraps).value, static_cast<std::int64_t>((std::uint64_t{1} << 32) + 100));
    // The long name is passed explicitly, because Send's default name would fit and the file would
    // be sent.
    EXPECT_EQ(Send(longName, {}, longName.filename().string()).step, FailedStep::NameTooLong);
}

// Another program may change the file under our lock, which binds only programs that lock it
// too; the upload sends what was checked, or stops with the read's cause. Windows keeps every
// other writer out while the package is open.
#if !defined(_WIN32)
TEST_F(PackageUploadTest, APackageCutShortWhileItIsSentStopsAtTheFrameItCannotFill) {
    const auto cooler = OpenSimCooler();
    // 300 full data frames: more than the first read's block, so the cut is met mid-upload.
    const fs::path path = WritePackage(PackageBytes(300 * 253));
    // The file is cut once, as the start frame arrives; by then the package has been opened and
    // its size of 75900 bytes checked.
    bool cut = false;
    bus.Device(0).SetModel(std::make_shared<WriteProbe>(cooler, [&] {
        if (!cut) {
            fs::resize_file(path, 100);
            cut = true;
        }
    }));
    const Failure failure = Send(path);
    EXPECT_EQ(failure.step, FailedStep::ReadPackage);
    // A file that ends too early is reported with the same code as a read error.
    EXPECT_EQ(failure.error, EIO);
    // The frames of the block read before the cut went out; the end frame did not.
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    // At least one data frame after the start frame, which shows the upload was under way when it
    // met the cut.
    ASSERT_GT(writes.size(), 1u);
    EXPECT_EQ(failure.frame, static_cast<int>(writes.size()));
    // Start frame, 300 full data frames, end frame; 300 × 253 leaves no rest for a short one.
    EXPECT_EQ(failure.frames, 302);
    EXPECT_EQ(writes.back().bytes[1], 0xF2);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_EQ(Describe(failure), "reading the package failed at upload frame " +
                                     std::to_string(failure.frame) +
                                     " of 302: Input/output error (5)");
}

TEST_F(PackageUploadTest, APackageThatGrowsWhileItIsSentGoesOutAsItWasChecked) {
    const auto cooler = OpenSimCooler();
    const Bytes bytes = PackageBytes(300 * 253 + 17);
    const fs::path path = WritePackage(bytes);
    // Opened before the file grows, so the size is fixed at 75917 bytes: 300 full frames and a
    // rest of 17.
    PackageFile package(path);
    ASSERT_EQ(package.Size(), bytes.size());
    // The temporary stream closes at the end of this statement, so the extra 5000 bytes are in the
    // file before the upload starts.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'X');
    ASSERT_FALSE(link.Upload(package, "ITEPKG03.PKG", Mode, {}).Failed());
    const auto stored = cooler->Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->announcedSize, bytes.size());
    EXPECT_EQ(stored->bytes, bytes);
}
#endif

#if !defined(_WIN32)
TEST_F(PackageUploadTest, APackageOnAFileSystemThatCannotLockIsSentUnlocked) {
    const auto cooler = OpenSimCooler();
    const Bytes bytes = PackageBytes(1000);
    const fs::path path = WritePackage(bytes);
    for (const int error : {EBADF, ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        // Must exist before the package is opened, since the lock is attempted on opening. It ends
        // with each round, so the next error code starts afresh.
        const RefusedLocks refused(error);
        PackageFile package(path);
        ASSERT_TRUE(package.IsOpen()) << package.Error();
        // The package counts as open, and the reason it has no lock is kept apart from Error().
        EXPECT_EQ(package.LockError(), error);
        EXPECT_EQ(package.Size(), bytes.size());
        ASSERT_FALSE(link.Upload(package, "ITEPKG03.PKG", Mode, {}).Failed());
        ASSERT_TRUE(cooler->Package().has_value());
        EXPECT_EQ(cooler->Package()->bytes, bytes);
    }
    // Another holder still keeps the package from us.
    const RefusedLocks held(EWOULDBLOCK);
    const PackageFile package(path);
    EXPECT_FALSE(package.IsOpen());
    EXPECT_EQ(package.Error(), EWOULDBLOCK);
}
#endif

TEST_F(PackageUploadTest, AReplacedOrClosedLinkSendsNothing) {
    const auto cooler = OpenSimCooler();
    const fs::path path = WritePackage(PackageBytes(300));
    // Opening a second link takes the cooler away from the fixture's link, which reports itself
    // closed from then on.
    Result<Link> newer = Open();
    ASSERT_FALSE(newer.Failed());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(Send(path).step, FailedStep::NoCooler);
    // The replaced link's end leaves the newer one's cooler open.
    link = Link();
    EXPECT_TRUE(newer.value.IsOpen());
    EXPECT_EQ(bus.OpenHandles(), 1);
    newer.value.Close();
    EXPECT_EQ(bus.OpenHandles(), 0);
    // The package itself opens, so the failure below comes from the closed link.
    PackageFile package(path);
    EXPECT_EQ(newer.value.Upload(package, "ITEPKG03.PKG", Mode, {}).step, FailedStep::NoCooler);
    EXPECT_TRUE(EventsOf(Event::Kind::Write).empty());
}

TEST_F(PackageUploadTest, TheLongestNameThatFitsFillsTheStartFrame) {
    const auto cooler = OpenSimCooler();
    // 243 + 4 = 247 characters. 8 bytes before the name, the name and its closing zero fill the
    // 256-byte report exactly, with the zero at index 255.
    const std::string name = std::string(243, 'N') + ".PKG";
    ASSERT_EQ(name.size(), 247u);
    ASSERT_TRUE(UploadPackage(WritePackage(PackageBytes(10), name), Mode, nullptr));
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    ASSERT_FALSE(writes.empty());
    const Bytes& start = writes.front().bytes;
    EXPECT_EQ(start, StartFrame(10, name));
    EXPECT_EQ(start[7], 248);
    EXPECT_EQ(start[255], 0x00);
}

// Linux sends the file name's bytes, UTF-8 in the locale here; Windows the name in the ANSI code
// page, which is Windows-1252 for the locale Wine runs the tests in.
TEST_F(PackageUploadTest, TheNameGoesOutInThePlatformsEncoding) {
#if defined(_WIN32)
    // The expected bytes below hold for this code page alone, so on any other the test is skipped
    // instead of failing.
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the expected name is in code page 1252, this system's is " << GetACP();
    }
    const std::string sent = "Paket-\xE4\xF6.pkg";
#else
    const std::string sent = "Paket-\xC3\xA4\xC3\xB6.pkg";
#endif
    const auto cooler = OpenSimCooler();
    const fs::path name = u8"Paket-\u00E4\u00F6.pkg";
    ASSERT_TRUE(UploadPackage(WritePackage(PackageBytes(10), name), Mode, nullptr));
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().bytes, StartFrame(10, sent));
    // The count is in bytes, not characters: the 12-character name gives 13 in code page 1252, and
    // 15 in UTF-8, where each of the two umlauts takes two bytes.
    EXPECT_EQ(writes.front().bytes[7], sent.size() + 1);
}

TEST_F(PackageUploadTest, AChosenFileArrivesWholeUnderTheNameTheCoolerInstalls) {
    const auto cooler = OpenSimCooler();
    const Bytes bytes = PackageBytes(1000);
    // The file keeps its own name on disk and is sent under Send's default name, which is the one
    // the cooler is expected to store.
    ASSERT_FALSE(Send(WritePackage(bytes, "cooler-fw-1.6 (2).bin")).Failed());
    const auto stored = cooler->Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "ITEPKG03.PKG");
    EXPECT_EQ(stored->bytes, bytes);
    EXPECT_TRUE(cooler->Violations().empty());
}

TEST_F(PackageUploadTest, ThePackageIsHeldExclusivelyWhileItIsSent) {
    const auto cooler = OpenSimCooler();
    const fs::path path = WritePackage(PackageBytes(600));
    std::vector<bool> othersKeptOut;
    bus.Device(0).SetModel(std::make_shared<WriteProbe>(
        cooler, [&] { othersKeptOut.push_back(OthersAreKeptOut(path)); }));
    ASSERT_TRUE(UploadPackage(path, Mode, nullptr));
    // 600 bytes make two full frames and a rest of 94: start, three data frames and end are five
    // reports, and the package is held at each.
    EXPECT_EQ(othersKeptOut, std::vector<bool>(5, true));
    // Released afterwards.
    EXPECT_FALSE(OthersAreKeptOut(path));
    const ForeignHold after(path);
}

// Readers of one held package each read it whole from the start, however their reads
// interleave, and the package stays held while any of them is open.
TEST_F(PackageUploadTest, SharedReadersOfAHeldPackageKeepTheirOwnPlace) {
    const Bytes bytes = PackageBytes(10000);
    const fs::path path = WritePackage(bytes);
    // Held through a pointer so that the test can end the holder while its readers are still open.
    auto held = std::make_unique<PackageFile>(path);
    ASSERT_TRUE(held->IsOpen());
    PackageFile first(PackageFile::ShareTag{}, *held);
    PackageFile second(PackageFile::ShareTag{}, *held);
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(second.Size(), bytes.size());
    Bytes readFirst(bytes.size());
    Bytes readSecond(bytes.size());
    ASSERT_TRUE(first.ReadExactly(readFirst.data(), 3000));
    ASSERT_TRUE(second.ReadExactly(readSecond.data(), 7000));
    // This puts the holder's first byte over index 0 of the second reader's buffer, so that index
    // is checked on its own below. Had the holder shared a place with a reader, it would deliver a
    // byte from further on.
    ASSERT_TRUE(held->ReadExactly(readSecond.data(), 1)); // the holder's place is its own too
    ASSERT_TRUE(first.ReadExactly(readFirst.data() + 3000, 7000));
    ASSERT_TRUE(second.ReadExactly(readSecond.data() + 7000, 3000));
    EXPECT_EQ(readFirst, bytes);
    EXPECT_EQ(readSecond[0], bytes[0]);
    EXPECT_EQ(Bytes(readSecond.begin() + 1, readSecond.end()),
              Bytes(bytes.begin() + 1, bytes.end()));
    // The first reader has taken all 10000 bytes, 3000 and then 7000, so even one more byte cannot
    // be read.
    EXPECT_FALSE(first.ReadExactly(readFirst.data(), 1));
    // The two readers are still open, so the file must stay closed to others after the holder is
    // gone.
    held.reset();
    EXPECT_TRUE(OthersAreKeptOut(path));
}

TEST_F(PackageUploadTest, AReaderOfAPackageThatDidNotOpenHasItsError) {
    const fs::path path = WritePackage(PackageBytes(10));
    // Keeps the next open from succeeding, so the reader is built from a package that has an error
    // and no file.
    const ForeignHold other(path);
    const PackageFile held(path);
    ASSERT_FALSE(held.IsOpen());
    const PackageFile reader(PackageFile::ShareTag{}, held);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Error(), held.Error());
}

// Windows has no timer slack. Its 1 ms timer period is a request of the process that Windows
// does not report back: NtQueryTimerResolution gives the system's resolution, which other
// programs lower too and which Wine keeps at 1 ms. upload_bench's wall time shows it there.
#if !defined(_WIN32)
TEST_F(PackageUploadTest, TimerSlackIsTightOnlyWhileUploading) {
    const auto cooler = OpenSimCooler();
    // Timer slack belongs to the calling thread, so the value is read before the upload and
    // compared on the same thread afterwards. The probe's readings likewise count for the thread
    // that delivers the reports.
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    std::vector<int> during;
    bus.Device(0).SetModel(std::make_shared<WriteProbe>(
        cooler, [&] { during.push_back(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); }));
    ASSERT_TRUE(UploadPackage(WritePackage(PackageBytes(300)), Mode, nullptr));
    // 300 bytes make one full frame and a rest of 47: start, two data frames and end.
    ASSERT_EQ(during.size(), 4u);
    for (const int slack : during) {
        EXPECT_EQ(slack, static_cast<int>(Cooler::UploadTimerSlackNs));
    }
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), before);
}
#endif

TEST_F(PackageUploadTest, RealPausesAreNeverShorterThanAsked) {
    const auto cooler = OpenSimCooler();
    bus.SetRealSleep(true);
    // The steady clock cannot be set back during the test. Only a lower bound is checked, since a
    // busy machine may stretch the pauses.
    const auto start = std::chrono::steady_clock::now();
    // Start, four data frames, end: 10 + 4 × 1 + 10 ms of pauses at least.
    ASSERT_TRUE(UploadPackage(WritePackage(PackageBytes(1000)), Mode, nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(24));
}

} // namespace
} // namespace CoolerTest
