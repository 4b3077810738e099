// The simulated cooler: its answers, its reassembly of uploads, the violations it notices and
// its faults, on its own and on the simulated bus.
#include "ProtocolFixture.h"

#include <hash/Sha256.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace CoolerTest {
namespace {

namespace fs = std::filesystem;
using OrvikSim::CoolerConfig;
using OrvikSim::CoolerModel;
using OrvikSim::CoolerResponse;

// Builds a start frame: the announced size goes in most significant byte first (300 gives 00 00 01
// 2C), and byte 7 holds the name's length plus one, so "A.PKG" is announced as 6. The name itself
// follows from byte 8.
Bytes Start(std::uint32_t size, const std::string& name) {
    Bytes head = {0x99,
                  0xF1,
                  0x01,
                  static_cast<std::uint8_t>(size >> 24),
                  static_cast<std::uint8_t>(size >> 16),
                  static_cast<std::uint8_t>(size >> 8),
                  static_cast<std::uint8_t>(size),
                  static_cast<std::uint8_t>(name.size() + 1)};
    head.insert(head.end(), name.begin(), name.end());
    return Report(head);
}

// The fill runs to the end of the frame whatever the count says. Data(47) therefore carries 47
// counted bytes and then more of the same value, which a correct reassembly must leave out. Counts
// that don't fit, such as 0 or 254, can be built too.
Bytes Data(std::uint8_t count, std::uint8_t fill = 0xA5) {
    Bytes frame = Report({0x99, 0xF2, count});
    std::fill(frame.begin() + 3, frame.end(), fill);
    return frame;
}

// Shares command 0xF1 with the start frame; the third byte tells them apart. A start has 0x01
// there and an end carries its mode, so a mode of 1 would read as a start.
Bytes End(std::uint32_t size, std::uint8_t mode = 4) {
    return Report({0x99, 0xF1, mode, static_cast<std::uint8_t>(size >> 24),
                   static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                   static_cast<std::uint8_t>(size)});
}

const Bytes VersionQuery = Report({0x99, 0xD6});
const Bytes FreeStorageQuery = Report({0x99, 0xFA, 0x45});

// Gives one response per report in the same order, so responses[i] belongs to reports[i]. It goes
// on after a failed report, which the fault tests rely on.
std::vector<CoolerResponse> Feed(CoolerModel& model, const std::vector<Bytes>& reports) {
    std::vector<CoolerResponse> responses;
    responses.reserve(reports.size());
    for (const Bytes& report : reports) {
        responses.push_back(model.Receive(report));
    }
    return responses;
}

TEST(CoolerModelTest, AnswersTheQueriesAsConfigured) {
    CoolerConfig config;
    config.major = 2;
    config.minor = 9;
    config.freeStorageCount = 12;
    config.freeStorageBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CoolerModel model(config);
    EXPECT_EQ(model.Receive(VersionQuery).reply, Report({0x99, 0xD6, 2, 9}));
    EXPECT_EQ(model.Receive(FreeStorageQuery).reply,
              Report({0x99, 0xFA, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The integer form sets the count to 8 and lays the value out least significant byte first,
    // unlike the sizes in upload frames, which are most significant byte first.
    model.SetFreeStorage(std::uint64_t{0x1122334455667788ULL});
    EXPECT_EQ(model.Receive(FreeStorageQuery).reply,
              Report({0x99, 0xFA, 8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_TRUE(model.Violations().empty());
}

TEST(CoolerModelTest, RepliesHaveTheInputReportLength) {
    CoolerConfig config;
    // Only the reply's length changes; the query sent below keeps its usual length.
    config.inputReportLength = 64;
    CoolerModel model(config);
    const CoolerResponse response = model.Receive(VersionQuery);
    ASSERT_TRUE(response.reply.has_value());
    EXPECT_EQ(response.reply->size(), 64u);
}

TEST(CoolerModelTest, ReassemblesAnUploadWithNameModeAndSize) {
    CoolerModel model;
    // 300 bytes need one full frame of 253 (0xFD) and one of 47. Mode 7 differs from the default
    // of End, so a model that ignored the mode byte would be caught.
    const std::vector<CoolerResponse> responses =
        Feed(model, {Start(300, "A.PKG"), Data(0xFD, 0x11), Data(47, 0x22), End(300, 7)});
    for (const CoolerResponse& response : responses) {
        EXPECT_FALSE(response.failed);
        EXPECT_FALSE(response.reply.has_value());
    }
    EXPECT_TRUE(model.Violations().empty());
    EXPECT_FALSE(model.UploadInProgress());
    const auto stored = model.Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "A.PKG");
    EXPECT_EQ(stored->mode, 7);
    EXPECT_EQ(stored->announcedSize, 300u);
    // Just 47 bytes of 0x22 are expected, although the second frame is filled with that value to
    // its end: the count decides, not the frame's length.
    Bytes expected(253, 0x11);
    expected.insert(expected.end(), 47, 0x22);
    EXPECT_EQ(stored->bytes, expected);
    EXPECT_EQ(stored->size, 300u);
    EXPECT_EQ(Hash::ToHex(stored->Digest()), Hash::Sha256Hex(expected));
}

// One sequence of reports for a fresh model, with a part of the message that it must leave behind.
// The message is searched for this text, not compared whole.
struct ViolationCase {
    std::string name;
    std::vector<Bytes> reports;
    std::string expected;
};

TEST(CoolerModelTest, RecordsEveryProtocolViolation) {
    Bytes wrongId = VersionQuery;
    wrongId[0] = 0x98;
    Bytes badName = Start(10, "A.PKG");
    // Byte 7 is the name length, which Start set to 6 for "A.PKG"; 3 contradicts the name that
    // follows.
    badName[7] = 3;
    // Each sequence breaks one rule and keeps the others. For "end with another size", all 253
    // announced bytes arrive first, so the wrong 254 is the one complaint and no missing bytes are
    // reported. For "count beyond the frame", 300 bytes are announced so that 254 exceeds the
    // frame's 253 and not the upload's size.
    const ViolationCase cases[] = {
        {"short report", {Bytes(255, 0x99)}, "report of 255 bytes"},
        {"long report", {Bytes(257, 0x99)}, "report of 257 bytes"},
        {"report ID", {wrongId}, "report ID 0x98"},
        {"unknown command", {Report({0x99, 0xAB, 0x01})}, "unknown command 0xAB 0x01"},
        {"storage query with another sub-command",
         {Report({0x99, 0xFA, 0x44})},
         "unknown command 0xFA 0x44"},
        {"data outside an upload", {Data(0xFD)}, "data frame outside an upload"},
        {"count 0", {Start(10, "A"), Data(0)}, "count 0 disagrees"},
        {"count beyond the frame", {Start(300, "A"), Data(254)}, "count 254 disagrees"},
        {"more than announced", {Start(10, "A"), Data(0xFD)}, "beyond the announced size"},
        {"short frame before the end", {Start(300, "A"), Data(20)}, "short data frame of 20"},
        {"end before all bytes",
         {Start(300, "A"), Data(0xFD), End(300)},
         "end frame after 253 of 300 bytes"},
        {"end with another size",
         {Start(253, "A"), Data(0xFD), End(254)},
         "end frame's size 254 disagrees"},
        {"end outside an upload", {End(0)}, "end frame outside an upload"},
        {"name length", {badName}, "name length 3 disagrees"},
        {"restart",
         {Start(300, "A"), Data(0xFD), Start(10, "B")},
         "upload of \"A\" restarted after 253 of 300 bytes"},
    };
    // A cooler that keeps only the digest counts the bytes alike.
    for (const bool keepBytes : {true, false}) {
        CoolerConfig config;
        config.keepPackageBytes = keepBytes;
        for (const ViolationCase& c : cases) {
            SCOPED_TRACE(c.name + (keepBytes ? "" : ", digest only"));
            CoolerModel model(config);
            Feed(model, c.reports);
            const std::vector<std::string> violations = model.Violations();
            // Exactly one message is required, so a violation must not set off further ones. It is
            // an assertion because the next line reads element 0.
            ASSERT_EQ(violations.size(), 1u);
            EXPECT_NE(violations[0].find(c.expected), std::string::npos) << violations[0];
        }
    }
}

TEST(CoolerModelTest, ASilentCoolerTakesReportsInButNeverAnswers) {
    CoolerModel model;
    model.SetSilent(true);
    // An upload of size 0 is a start followed directly by an end, with no data frame between them.
    // The stored package checked below shows that silence suppresses the replies, not the
    // processing.
    const auto responses = Feed(model, {VersionQuery, Start(0, "A"), End(0)});
    for (const CoolerResponse& response : responses) {
        EXPECT_FALSE(response.reply.has_value());
        EXPECT_FALSE(response.failed);
    }
    EXPECT_TRUE(model.Package().has_value());
}

TEST(CoolerModelTest, GarbageRepliesAreNoiseOfTheReportLength) {
    CoolerModel model;
    model.SetGarbage(true);
    const auto first = model.Receive(VersionQuery).reply;
    const auto second = model.Receive(VersionQuery).reply;
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 256u);
    // 1.6 is the version in the default configuration, so this is the reply that a cooler without
    // the fault would give.
    EXPECT_NE(*first, Report({0x99, 0xD6, 1, 6}));
    EXPECT_NE(*first, *second);
    // Frames that need no answer still get none.
    EXPECT_FALSE(model.Receive(Start(0, "A")).reply.has_value());
}

TEST(CoolerModelTest, TheKthWriteFailsAndIsNotTakenIn) {
    CoolerModel model;
    model.Receive(VersionQuery);
    // The count starts at this call, so the version query before it doesn't matter: the start
    // frame is write 1 and the first data frame is write 2.
    model.FailWrite(2);
    // The data frame is sent twice because the first one fails. Had the model taken in both, it
    // would hold 506 bytes against 253 announced and record a violation.
    const auto responses = Feed(model, {Start(253, "A"), Data(0xFD), Data(0xFD), End(253)});
    EXPECT_FALSE(responses[0].failed);
    EXPECT_TRUE(responses[1].failed);
    EXPECT_FALSE(responses[2].failed);
    EXPECT_FALSE(responses[3].failed);
    EXPECT_TRUE(model.Violations().empty());
    ASSERT_TRUE(model.Package().has_value());
    EXPECT_EQ(model.Package()->bytes.size(), 253u);
}

TEST(CoolerModelTest, AVanishedCoolerFailsEverythingAfterward) {
    CoolerModel model;
    model.VanishAfter(2);
    const auto responses = Feed(model, {VersionQuery, VersionQuery, VersionQuery});
    EXPECT_TRUE(responses[0].reply.has_value());
    EXPECT_FALSE(responses[0].vanish);
    // The second report is taken in, but the cooler is gone before it answers.
    EXPECT_FALSE(responses[1].failed);
    EXPECT_TRUE(responses[1].vanish);
    EXPECT_FALSE(responses[1].reply.has_value());
    EXPECT_TRUE(responses[2].failed);
    EXPECT_FALSE(responses[2].reply.has_value());
    EXPECT_TRUE(model.Vanished());
    // The third report failed, so it isn't counted.
    EXPECT_EQ(model.ReportsReceived(), 2);
}

// What the cooler reports after its reset, by what came before it.
TEST(CoolerModelTest, AResetInstallsOnlyAWholeUpload) {
    // 253 + 47 makes up the announced 300 bytes; the cut variant stops after 253 and has no end
    // frame.
    const Bytes whole[] = {Start(300, "ITEPKG03.PKG"), Data(0xFD), Data(47), End(300)};
    const Bytes cut[] = {Start(300, "ITEPKG03.PKG"), Data(0xFD)};
    const struct {
        const char* what;
        std::vector<Bytes> reports;
        bool fails;
        bool installed;
        Bytes versionAfter;
    } cases[] = {
        {"whole upload",
         {std::begin(whole), std::end(whole)},
         false,
         true,
         Report({0x99, 0xD6, 1, 7})},
        {"whole upload, install fails",
         {std::begin(whole), std::end(whole)},
         true,
         false,
         Report({0x99, 0xD6, 1, 5})},
        {"upload cut short",
         {std::begin(cut), std::end(cut)},
         false,
         false,
         Report({0x99, 0xD6, 1, 5})},
        {"no upload", {}, false, false, Report({0x99, 0xD6, 1, 5})},
    };
    for (const auto& c : cases) {
        CoolerConfig config;
        config.minor = 5;
        CoolerModel model(config);
        // Chooses the version that an install brings. It differs from the configured 1.5, so the
        // version query shows whether the reset installed anything.
        model.SetInstall(1, 7);
        model.SetInstallFails(c.fails);
        Feed(model, c.reports);
        // Even a whole upload changes nothing until the reset.
        EXPECT_EQ(model.Receive(VersionQuery).reply, Report({0x99, 0xD6, 1, 5})) << c.what;
        // Reset returns whether it installed a package, not whether the cooler came back.
        EXPECT_EQ(model.Reset(), c.installed) << c.what;
        EXPECT_EQ(model.Receive(VersionQuery).reply, c.versionAfter) << c.what;
        // This matters for the cut upload: the reset drops the unfinished one, so a later start
        // would not count as a restart.
        EXPECT_FALSE(model.UploadInProgress()) << c.what;
        // A second reset installs nothing more.
        model.SetInstall(1, 8);
        // If the first reset left the installed upload pending, this one would install it again
        // and the version would turn to 1.8.
        EXPECT_FALSE(model.Reset()) << c.what;
        EXPECT_EQ(model.Receive(VersionQuery).reply, c.versionAfter) << c.what;
    }
}

TEST(CoolerModelTest, InstallsTheNewestUnlessTold) {
    CoolerConfig config;
    // Starts below 1.6, the version expected after the reset; with the default of 1.6 an install
    // could not be told from none.
    config.minor = 5;
    CoolerModel model(config);
    Feed(model, {Start(253, "ITEPKG03.PKG"), Data(0xFD), End(253)});
    EXPECT_TRUE(model.Reset());
    EXPECT_EQ(model.Receive(VersionQuery).reply, Report({0x99, 0xD6, 1, 6}));
}

TEST(CoolerModelTest, AVanishedCoolerIsBackAfterItsReset) {
    CoolerModel model;
    model.VanishAfter(1);
    Feed(model, {VersionQuery});
    ASSERT_TRUE(model.Vanished());
    // The result is not checked, as nothing was uploaded and so nothing can be installed.
    model.Reset();
    EXPECT_FALSE(model.Vanished());
    EXPECT_TRUE(model.Receive(VersionQuery).reply.has_value());
}

// Adds a scratch directory for package files to the protocol fixture. The process ID and test name
// in its path keep parallel runs and tests apart.
class SimCoolerTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        dir_ = fs::temp_directory_path() /
               ("orvik-simcooler-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run whose process ID is used again may have left files here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        ProtocolTest::TearDown();
    }
    // The file name is fixed, so each call overwrites the package before it; upload one before
    // writing the next. The stream is a temporary that closes at the end of its statement, so the
    // file is complete when the path is returned.
    fs::path WritePackage(const Bytes& bytes) {
        fs::path path = dir_ / "ITEPKG03.PKG";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path dir_;
};

// A linear congruential generator with a fixed seed: the same size gives the same bytes in every
// run, and a shorter result is the beginning of a longer one. The unsigned state wraps modulo
// 2^32. Bits 16 to 23 are taken because the low bits repeat after short periods; the first byte is
// 0xDC.
Bytes Noise(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

TEST_F(SimCoolerTest, StoresEveryUploadedPackageAsItWasSent) {
    const auto cooler = OpenSimCooler();
    // The sizes surround the 253 bytes of a data frame: 0 needs none, 252 a short one, 253 exactly
    // one, and 254 a full one and a single byte. 70000 takes 276 full frames and one of 172. One
    // cooler takes them all, so each upload must also replace the package before it.
    for (const std::size_t size : {0u, 1u, 252u, 253u, 254u, 4096u, 70000u}) {
        SCOPED_TRACE(size);
        const Bytes package = Noise(size);
        ASSERT_TRUE(UploadPackage(WritePackage(package), 4, nullptr));
        const auto stored = cooler->Package();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->bytes, package);
        EXPECT_EQ(stored->size, size);
        // The digest field stays unset while the bytes are kept; Digest() works in both settings.
        EXPECT_FALSE(stored->sha256.has_value());
        EXPECT_EQ(stored->name, "ITEPKG03.PKG");
        EXPECT_EQ(stored->mode, 4);
        EXPECT_EQ(stored->announcedSize, size);
        EXPECT_FALSE(cooler->UploadInProgress());
    }
    EXPECT_EQ(cooler->Violations(), std::vector<std::string>{});
}

TEST_F(SimCoolerTest, ADigestOnlyCoolerKeepsTheSizeAndSha256OfWhatWasSent) {
    CoolerConfig config;
    config.keepPackageBytes = false;
    const auto cooler = OpenSimCooler(config);
    for (const std::size_t size : {0u, 1u, 252u, 253u, 254u, 4096u, 70000u}) {
        SCOPED_TRACE(size);
        const Bytes package = Noise(size);
        ASSERT_TRUE(UploadPackage(WritePackage(package), 4, nullptr));
        const auto stored = cooler->Package();
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->bytes.empty());
        EXPECT_EQ(stored->size, size);
        EXPECT_EQ(stored->announcedSize, size);
        EXPECT_EQ(stored->name, "ITEPKG03.PKG");
        EXPECT_EQ(stored->mode, 4);
        ASSERT_TRUE(stored->sha256.has_value());
        EXPECT_EQ(Hash::ToHex(*stored->sha256), Hash::Sha256Hex(package));
        // With no bytes stored, Digest() has to give the hash recorded during the upload.
        EXPECT_EQ(stored->Digest(), *stored->sha256);
    }
    // One byte changed, in the first, a middle or the last, short data frame, changes the digest
    // and not the size.
    const Bytes original = Noise(70000);
    // With 253 bytes per frame, offset 35000 is byte 86 of data frame 138, counted from 0, and
    // 69999 is the last of the 172 bytes in the final frame.
    for (const std::size_t at : {0u, 35000u, 69999u}) {
        SCOPED_TRACE(at);
        Bytes changed = original;
        // Flipping a bit changes the byte whatever its value, where storing a constant might not.
        changed[at] ^= 0x01;
        ASSERT_TRUE(UploadPackage(WritePackage(changed), 4, nullptr));
        const auto stored = cooler->Package();
        ASSERT_TRUE(stored.has_value() && stored->sha256.has_value());
        EXPECT_EQ(stored->size, original.size());
        EXPECT_NE(Hash::ToHex(*stored->sha256), Hash::Sha256Hex(original));
        EXPECT_EQ(Hash::ToHex(*stored->sha256), Hash::Sha256Hex(changed));
    }
    EXPECT_EQ(cooler->Violations(), std::vector<std::string>{});
}

TEST_F(SimCoolerTest, PlugsInWithTheCoolersIdentityAndConfiguredLengths) {
    for (const std::uint16_t productId : OrvikSim::CoolerProductIds) {
        CoolerConfig config;
        // Differs from the output length of 256, so mixing up the two would show.
        config.inputReportLength = 65;
        OrvikSim::AddCooler(bus, productId, config);
    }
    for (int position = 0; position < 3; ++position) {
        const OrvikSim::DeviceTraits& traits = bus.Device(position).Traits();
        EXPECT_EQ(traits.vendorId, 0x1044);
        // Devices take positions on the bus in the order they were added, which is the order of
        // CoolerProductIds.
        EXPECT_EQ(traits.productId, OrvikSim::CoolerProductIds[position]);
        EXPECT_EQ(traits.usagePage, 0);
        EXPECT_EQ(traits.inputReportLength, 65);
        EXPECT_EQ(traits.outputReportLength, 256);
    }
}

TEST_F(SimCoolerTest, AFailedWriteReachesTheTransport) {
    const auto cooler = OpenSimCooler();
    cooler->FailWrite(1);
    Bytes query = VersionQuery;
    // The model's failed response comes out of the transport as EIO. The second write shows that
    // the fault is used up after one report.
    EXPECT_EQ(g_device.WriteByte(0, query.data(), 256, -1), EIO);
    EXPECT_EQ(g_device.WriteByte(0, query.data(), 256, -1), 0);
}

TEST_F(SimCoolerTest, AVanishingCoolerIsUnpluggedFromTheBus) {
    const auto cooler = OpenSimCooler();
    cooler->VanishAfter(3);
    std::atomic<double> progress{0.0};
    // The start and two data frames are taken in, then the cooler is gone: the third data frame
    // fails.
    EXPECT_FALSE(UploadPackage(WritePackage(Noise(1000)), 4, &progress));
    EXPECT_FALSE(bus.Device(0).Present());
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    // The start and three data frames, though 1000 bytes would need four: the upload stops at the
    // first error and sends no end frame.
    ASSERT_EQ(writes.size(), 4u);
    // The second data frame is the third report, with which the cooler vanishes. Its write still
    // succeeds, and the loss shows from the next write on.
    EXPECT_EQ(writes[2].error, 0);
    EXPECT_EQ(writes[3].error, OrvikSim::PlatformError(ENODEV));
    // A failed upload leaves the progress where it was, neither set back to 0 nor moved to 100.
    EXPECT_EQ(progress.load(), 100.0 / 3);
    EXPECT_FALSE(OpenCooler());
}

TEST_F(SimCoolerTest, AResetCoolerComesBackAsANewDeviceWithItsPortAndSerial) {
    OrvikSim::DeviceTraits traits;
    traits.serial = "SN7";
    auto cooler = std::make_shared<OrvikSim::SimCooler>();
    OrvikSim::SimDevice& before = bus.AddDevice(traits, cooler);
    // The same SimCooler goes to the new device, so the model's state outlives the replug. The old
    // device object stays valid and can still be asked for its presence and path.
    OrvikSim::SimDevice& after = OrvikSim::ResetCooler(bus, before, cooler);
    EXPECT_FALSE(before.Present());
    EXPECT_TRUE(after.Present());
    EXPECT_NE(after.Path(), before.Path());
    EXPECT_EQ(after.Traits().port, "1-1");
    EXPECT_EQ(after.Traits().serial, "SN7");
}

TEST_F(SimCoolerTest, ResultsCanBeReadWhileAnotherThreadUploads) {
    const auto cooler = OpenSimCooler();
    const Bytes package = Noise(20000);
    const fs::path path = WritePackage(package);
    std::atomic<bool> done{false};
    std::thread uploader([&] {
        // A fatal assertion would only return from this lambda and skip setting the flag, leaving
        // the loop below spinning forever.
        EXPECT_TRUE(UploadPackage(path, 4, nullptr));
        done = true;
    });
    int lastSeen = 0;
    while (!done) {
        const int received = cooler->ReportsReceived();
        // Reports are only ever added during an upload, so a smaller number than before would mean
        // a torn or stale read.
        EXPECT_GE(received, lastSeen);
        lastSeen = received;
        // The results are dropped on purpose: what is tested is that these calls can run while the
        // uploader changes the same state.
        cooler->Package();
        cooler->Violations();
    }
    // Must come before the final checks, and before the thread object is destroyed, since
    // destroying a joinable thread ends the program.
    uploader.join();
    ASSERT_TRUE(cooler->Package().has_value());
    EXPECT_EQ(cooler->Package()->bytes, package);
}

} // namespace
} // namespace CoolerTest
