// The virtual cooler's parts that need no kernel: report descriptors, page memory, command line
// and the replay of a recording.
#include <PageMemory.h>
#include <ReplayDevice.h>
#include <ReportDescriptor.h>
#include <StopSignals.h>
#include <VirtualBehaviour.h>
#include <VirtualCoolerOptions.h>
#include <VirtualDescriptors.h>
#include <sim/RecordedCooler.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using OrvikTools::PageMemory;

// The report lengths in the caps count the report ID byte: 255 data bytes and the ID make 256 for
// input and output, 8 and the ID make 9 for the feature report. The first two bytes are checked as
// well, so that usage page zero is shown to be written out and not merely left at a parser's
// default.
TEST(VirtualDescriptors, CoolerParsesAsTheCoolerWithUsagePageZero) {
    const auto descriptor = OrvikTools::CoolerDescriptor(0);
    EXPECT_EQ(descriptor[0], 0x05);
    EXPECT_EQ(descriptor[1], 0x00);
    const auto caps = NymFirmware::Platform::ParseReportDescriptor(descriptor);
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, (NymFirmware::Platform::DescriptorCaps{0, 256, 256, 9, true}));
}

// A page such as 0xFF00 does not fit the one-byte item that page zero uses, so this also covers
// the wider item. The paged device's reports are 65 bytes, a report ID and a page of 64, and its
// feature report keeps the length of 9.
TEST(VirtualDescriptors, OtherUsagePagesAndThePagedDeviceParse) {
    const auto other =
        NymFirmware::Platform::ParseReportDescriptor(OrvikTools::CoolerDescriptor(0xFF00));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->UsagePage, 0xFF00);
    const auto paged =
        NymFirmware::Platform::ParseReportDescriptor(OrvikTools::PagedDescriptor(0xFF00));
    ASSERT_TRUE(paged);
    EXPECT_EQ(*paged, (NymFirmware::Platform::DescriptorCaps{0xFF00, 65, 65, 9}));
}

// Builds the nine-byte feature report that PageMemory::SetFeature takes: report ID 0, command,
// step, then the address as three bytes, highest first, and three zeros. Address 0x001040 becomes
// 00 10 40. Bits above the 24th are dropped, so an address must stay below 0x1000000.
std::vector<std::uint8_t> Command(std::uint8_t command, std::uint8_t step, std::uint32_t address) {
    return {0x00,
            command,
            step,
            static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            0,
            0,
            0};
}

// A page report whose data counts upwards from `first`, so that a shifted or swapped byte shows in
// a comparison. Byte 0 is the report ID and stays 0; with `first` 0x10 the 64 data bytes run from
// 0x10 to 0x4F. Values past 0xFF wrap to 0.
std::vector<std::uint8_t> PageReport(std::uint8_t first) {
    std::vector<std::uint8_t> report(65, 0x00);
    for (std::size_t i = 1; i < report.size(); ++i) {
        report[i] = static_cast<std::uint8_t>(first + i - 1);
    }
    return report;
}

// Setting an address gives no data back, hence the EXPECT_FALSE, while a read command returns the
// page at its address. Both read commands, 0xD4 and 0xDA, must give the same bytes.
TEST(PageMemory, WriteAddressThenPageStoresItAndReadPageReturnsIt) {
    PageMemory memory;
    EXPECT_FALSE(memory.SetFeature(Command(0xDB, 0x01, 0x000102)));
    const std::vector<std::uint8_t> report = PageReport(0x10);
    memory.WritePage(report);
    EXPECT_EQ(memory.LastWriteAddress(), 0x000102u);
    // The report ID is not stored, so the comparison starts at the second byte of the report.
    const std::vector<std::uint8_t> data(report.begin() + 1, report.end());
    for (const std::uint8_t read : {std::uint8_t{0xD4}, std::uint8_t{0xDA}}) {
        EXPECT_EQ(memory.SetFeature(Command(read, 0x01, 0x000102)), data);
    }
    EXPECT_TRUE(memory.Violations().empty());
}

// 0xD5 with step 0 opens a block at 0x001000 and step 1 closes it. Between the two, each page goes
// 64 bytes after the one before, without a new address command: the first to 0x001000, the second
// to 0x001040.
TEST(PageMemory, BlockCommandsWritePagesInSequenceAndUnwrittenBytesReadAsTheirAddress) {
    PageMemory memory;
    memory.SetFeature(Command(0xD5, 0x00, 0x001000));
    memory.WritePage(PageReport(0x00));
    memory.WritePage(PageReport(0x40));
    memory.SetFeature(Command(0xD5, 0x01, 0));
    EXPECT_EQ(memory.LastWriteAddress(), 0x001040u);
    // The read straddles the end of the second page. 0x00107F is its last byte, 0x40 + 63 = 0x7F;
    // 0x001080 was not written and reads as the low byte of its own address, 0x80.
    EXPECT_EQ(memory.Read(0x00107F, 2), (std::vector<std::uint8_t>{0x7F, 0x80}));
    // The block is closed by now, so this page has nowhere to go and is recorded as a violation.
    memory.WritePage(PageReport(0x00));
    EXPECT_EQ(memory.Violations(), std::vector<std::string>{"page report without an address"});
}

// The three violations are a command cut to three bytes, the unknown command 0x42 and a page of 30
// bytes. The 0xDB command between them is well formed: it gives the short page an address, so that
// its length is what is wrong with it and not a missing address.
TEST(PageMemory, MalformedReportsAreViolations) {
    PageMemory memory;
    memory.SetFeature(std::vector<std::uint8_t>{0x00, 0xDB, 0x01});
    memory.SetFeature(Command(0x42, 0x01, 0));
    memory.SetFeature(Command(0xDB, 0x01, 0));
    memory.WritePage(std::vector<std::uint8_t>(30, 0x00));
    EXPECT_EQ(memory.Violations().size(), 3u);
}

// These defaults are relied on elsewhere: the behaviour test expects version 1.5 after a failed
// install because it passes no --firmware-version. An unset vendor is an empty optional, not zero.
TEST(VirtualCoolerOptions, DefaultsDescribeAVersion15Cooler) {
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions({}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->major, 1);
    EXPECT_EQ(options->minor, 5);
    EXPECT_EQ(options->productId, 0x7A4D);
    EXPECT_FALSE(options->vendorId) << "the cooler's vendor";
    EXPECT_EQ(options->usagePage, 0);
    EXPECT_FALSE(options->silent);
    EXPECT_EQ(options->vanishAfter, 0);
    EXPECT_EQ(options->port, "orvik-virtual-cooler");
    EXPECT_EQ(options->serial, "");
}

// uhid keeps 63 bytes of each; a longer text is refused rather than cut.
TEST(VirtualCoolerOptions, PortAndSerialFitUhidsFields) {
    std::string error;
    // 63 characters is the longest text taken and 64 the first refused, which pins the limit from
    // both sides. An empty port is refused when given, although the serial is empty by default.
    const auto options = OrvikTools::ParseVirtualCoolerOptions(
        {"--port", "vm-1", "--serial", std::string(63, 'S')}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->port, "vm-1");
    EXPECT_EQ(options->serial, std::string(63, 'S'));
    for (const char* name : {"--port", "--serial"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OrvikTools::ParseVirtualCoolerOptions({name, std::string(64, 'x')}, error));
    }
    EXPECT_FALSE(OrvikTools::ParseVirtualCoolerOptions({"--port", ""}, error));
}

// The two parts of a version are separate whole numbers, so "2.10" is major 2, minor 10 and not
// 2.1. The usage page is given in decimal, 65280 being 0xFF00, to show that both notations reach
// the same kind of field.
TEST(VirtualCoolerOptions, ValuesAreParsedInDecimalAndHex) {
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions(
        {"--firmware-version", "2.10", "--free-space", "0x100000", "--product", "0x7A53",
         "--vendor", "0x046D", "--usage-page", "65280", "--output", "/tmp/x", "--silent",
         "--vanish-after", "3", "--exit-after-upload", "--paged"},
        error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->major, 2);
    EXPECT_EQ(options->minor, 10);
    EXPECT_EQ(options->freeSpace, 0x100000u);
    EXPECT_EQ(options->productId, 0x7A53);
    EXPECT_EQ(options->vendorId, 0x046D);
    EXPECT_EQ(options->usagePage, 0xFF00);
    EXPECT_EQ(options->output, "/tmp/x");
    EXPECT_TRUE(options->silent);
    EXPECT_EQ(options->vanishAfter, 3);
    EXPECT_TRUE(options->exitAfterUpload);
    EXPECT_TRUE(options->paged);
}

// Several rows sit just past a limit: 0x10000 is one more than 16 bits hold, 256 one more than a
// byte holds for a version part, 3601 is one second over an hour, and --vanish-after counts from
// 1. "12ab" must be refused whole, not read as 12, and an option at the end of the line without
// its value is an error too.
TEST(VirtualCoolerOptions, WrongArgumentsAreRefusedWithAReason) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--product"},
        {"--product", "0x10000"},
        {"--vendor", "0x10000"},
        {"--firmware-version", "1"},
        {"--firmware-version", "1.256"},
        {"--vanish-after", "0"},
        {"--reset-after", "-1"},
        {"--reset-after", "3601"},
        {"--reset-after", "soon"},
        {"--installs", "1"},
        {"--free-space", "12ab"},
        {"--bogus"},
        {"--output", ""},
        {"--replay"},
    };
    for (const auto& args : wrong) {
        std::string error;
        EXPECT_FALSE(OrvikTools::ParseVirtualCoolerOptions(args, error)) << args[0];
        // The reason is part of the contract: a refusal with an empty error would leave the user
        // with nothing to act on.
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

// --reset-after is in seconds and takes fractions, kept as milliseconds: 0.5 becomes 500 ms. An
// unset value stays an empty optional, so "no reset" cannot be confused with a reset after zero
// seconds.
TEST(VirtualCoolerOptions, TheResetAndTheInstallAreTakenAsGiven) {
    std::string error;
    const auto defaults = OrvikTools::ParseVirtualCoolerOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->resetAfter) << "no reset unless asked";
    EXPECT_EQ(defaults->installMajor, 1);
    EXPECT_EQ(defaults->installMinor, 6);
    EXPECT_FALSE(defaults->installFails);
    const auto options = OrvikTools::ParseVirtualCoolerOptions(
        {"--reset-after", "0.5", "--installs", "1.7", "--install-fails"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->resetAfter, std::chrono::milliseconds(500));
    EXPECT_EQ(options->installMajor, 1);
    EXPECT_EQ(options->installMinor, 7);
    EXPECT_TRUE(options->installFails);
}

// The cooler's side of the reset: a whole upload counted, and the version after the reset.
TEST(CoolerBehaviour, AResetInstallsTheWholeUploadUnlessTheInstallFails) {
    // Both rounds send the same upload and differ in --install-fails alone. An F1 report with step
    // 1 starts an upload of 3 bytes, the F2 report carries those bytes, and F1 with step 4 ends
    // it; only then does UploadsEnded count it. The upload must be complete before Reset, since
    // the reset is what installs it.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        std::string error;
        std::vector<std::string> args = {"--installs", "1.7", "--output", "/dev/null"};
        if (fails) {
            args.push_back("--install-fails");
        }
        const auto options = OrvikTools::ParseVirtualCoolerOptions(args, error);
        ASSERT_TRUE(options) << error;
        std::ostringstream log;
        const auto behaviour = OrvikTools::MakeBehaviour(*options, log, error);
        ASSERT_TRUE(behaviour) << error;
        // Pads each report with zeros to 256 bytes, the cooler's full report length with its ID,
        // so the calls below need to spell out just the bytes that matter.
        const auto report = [](std::vector<std::uint8_t> head) {
            head.resize(256, 0x00);
            return head;
        };
        behaviour->OnOutput(report({0x99, 0xF1, 0x01, 0, 0, 0, 3, 2, 'A'}));
        behaviour->OnOutput(report({0x99, 0xF2, 3, 1, 2, 3}));
        behaviour->OnOutput(report({0x99, 0xF1, 0x04, 0, 0, 0, 3}));
        EXPECT_EQ(behaviour->UploadsEnded(), 1);
        behaviour->Reset();
        // The version query shows what the reset left running. Its answer has the major version at
        // byte 2 and the minor at byte 3: an install gives 1.7 as asked for, a failed one leaves
        // the default 1.5.
        const OrvikTools::DeviceAnswer answer = behaviour->OnOutput(report({0x99, 0xD6}));
        ASSERT_EQ(answer.inputs.size(), 1u);
        EXPECT_EQ(answer.inputs[0][2], 1);
        EXPECT_EQ(answer.inputs[0][3], fails ? 5 : 7);
    }
}

// The virtual cooler replaying a recording answers as the recording's cooler and says where the
// host first sent what the recording does not have.
TEST(ReplayBehaviour, AnswersAsTheRecordingAndNamesTheFirstDifference) {
    const std::string path = std::string(ORVIK_RECORDINGS_DIR) + "/ordinary-flash.jsonl";
    const OrvikSim::Recording recording = OrvikSim::LoadRecording(path);
    // The test uses steps 0 and 1, so a recording that failed to load or is too short must stop
    // here, with the loader's own reason, before either is indexed.
    ASSERT_GE(recording.steps.size(), 2u) << recording.problem;
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions({"--replay", path}, error);
    ASSERT_TRUE(options) << error;
    std::ostringstream log;
    const auto replay = OrvikTools::MakeBehaviour(*options, log, error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->ProductId(), recording.device.productId);

    const OrvikTools::DeviceAnswer first = replay->OnOutput(recording.steps[0].report);
    ASSERT_EQ(first.inputs.size(), 1u);
    EXPECT_EQ(first.inputs[0], recording.steps[0].replies[0].bytes);

    std::vector<std::uint8_t> changed = recording.steps[1].report;
    // Flipping the lowest bit of byte 1 turns the recorded 0xd6 into 0xd7, the two values the
    // message is expected to name below. The rest of the report stays as recorded, so byte 1 is
    // the first difference.
    changed[1] ^= 0x01;
    EXPECT_TRUE(replay->OnOutput(changed).inputs.empty());
    // After a difference the replay sends no answer, and Summarise returns false and writes to the
    // log where it happened. The line number is the step's own line in the recording file, not its
    // index among the steps.
    EXPECT_FALSE(replay->Summarise(log));
    EXPECT_NE(log.str().find("line " + std::to_string(recording.steps[1].line) +
                             " of the recording (a write at "),
              std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("byte 1 is 0xd7, the recording has 0xd6"), std::string::npos)
        << log.str();
}

// Parsing takes the path without looking at the file, so the options succeed and the refusal comes
// from MakeBehaviour, as a null pointer and a reason in `error`.
TEST(ReplayBehaviour, ARecordingThatCannotBeReadIsRefused) {
    std::string error;
    const auto options =
        OrvikTools::ParseVirtualCoolerOptions({"--replay", "/nonexistent/cooler.jsonl"}, error);
    ASSERT_TRUE(options) << error;
    std::ostringstream log;
    EXPECT_EQ(OrvikTools::MakeBehaviour(*options, log, error), nullptr);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

} // namespace

namespace {

// A boot keyboard, a three-button mouse and a consumer control, as such devices describe
// themselves, and the cooler's own descriptor as the kernel reported it in the VM.
constexpr char KeyboardDescriptor[] =
    "05010906a101050719e029e71500250175019508810295017508810195057501050819012905910295017503"
    "910195067508150025650507190029658100c0";
constexpr char MouseDescriptor[] = "05010902a1010901a100050919012903150025019503750181029501750581"
                                   "010501093009311581257f750895028106c0c0";
constexpr char ConsumerDescriptor[] = "050c0901a101150026ff0319002aff03751095018100c0";
constexpr char CoolerDescriptor[] =
    "05000901a101150026ff007508859995ff0901810295ff0901910295080901b102c0";

// The cooler's layout taken apart: its collection opened with report ID 0x99, an input of 254
// or 255 bytes, its output and feature, and the end of its collection. A stranger's descriptor
// hides a byte of keys inside it, where a check of the top-level collections does not look.
constexpr char CoolerOpen[] = "05000901a101150026ff0075088599";
constexpr char Input254[] = "95fe09018102";
constexpr char Input255[] = "95ff09018102";
constexpr char CoolerOutput[] = "95ff09019102";
constexpr char CoolerFeature[] = "95080901b102";
constexpr char KeyboardModifiers[] = "050719e029e715002501750195088102";

// Puts `inner` between the cooler's feature report and the end of its collection. The default
// input is one byte short, so that an `inner` with one byte of input brings the total back to 255
// and the report length alone gives nothing away. An `inner` that adds no input needs Input255
// instead.
std::string InsideTheCooler(const std::string& inner, const char* input = Input254) {
    return std::string(CoolerOpen) + input + CoolerOutput + CoolerFeature + inner + "c0";
}

std::string Header() {
    return R"({"recording":"orvik-cooler-traffic","version":1,"program":"orvikflash 1.0.3.1",)"
           R"("platform":"linux","dataFrames":"summary"})"
           "\n";
}

// A recording of one version query by the device a `device` line of these fields describes.
std::string WithDevice(const std::string& fields) {
    return Header() + R"({"t":0.1,"op":"device",)" + fields + "}\n" +
           R"({"t":0.2,"op":"write","report":"99d6"})" + "\n" +
           R"({"t":0.3,"op":"read","wait":1000,"report":"99d60105"})" + "\n";
}

// The stated lengths are the cooler's own whatever descriptor is passed, so a keyboard's
// descriptor here comes with lengths that look right. An empty `descriptor` leaves the key out
// altogether, which is how a recording without one is made.
std::string CoolerLine(const std::string& product, const std::string& usagePage,
                       const std::string& descriptor) {
    std::string fields = R"("vendor":"0x1044","product":")" + product + R"(","usagePage":")" +
                         usagePage + R"(","inputLength":256,"outputLength":256,"featureLength":9)";
    if (!descriptor.empty()) {
        fields += R"(,"descriptor":")" + descriptor + '"';
    }
    return fields;
}

// A temporary recording that lives as long as this object. The destructor removes the file by its
// path, so a copy would remove it under the other's feet; copying is therefore deleted.
class ScratchRecording {
public:
    explicit ScratchRecording(const std::string& text) {
        // mkstemp replaces the X's in place, so the name must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/orvik-replay-XXXXXX";
        const int fd = ::mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            ::close(fd);
        }
        // The stream is a temporary, closed at the end of this statement, so the whole text is in
        // the file before the constructor returns and another process can read it.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    }
    ~ScratchRecording() { std::remove(path_.c_str()); }
    ScratchRecording(const ScratchRecording&) = delete;
    ScratchRecording& operator=(const ScratchRecording&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Why the virtual cooler refuses to replay `text`; empty when it takes it.
std::string ReplayRefusal(const std::string& text) {
    // The file has to outlive MakeBehaviour, which is what reads it. A failure while parsing the
    // options comes back with its own prefix, so it is not mistaken for a refusal of the
    // recording.
    const ScratchRecording file(text);
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions({"--replay", file.Path()}, error);
    if (!options) {
        return "options: " + error;
    }
    std::ostringstream log;
    return OrvikTools::MakeBehaviour(*options, log, error) ? std::string() : error;
}

// Every device that is not the cooler is refused, named by its line, before anything reaches
// the kernel; the cooler is taken with and without its descriptor.
TEST(ReplayDevice, OnlyACoolerIsReplayed) {
    // Two hex digits make one byte, so this is 4097 bytes, one past the limit of 4096.
    const std::string oversized(2 * (OrvikSim::MaxDescriptorBytes + 1), '0');
    const std::string extraCollection = std::string(CoolerDescriptor) + "05080901a10175089501c0";
    std::string otherReportId = CoolerDescriptor;
    // Changes the one report ID item from 0x99 to 0x01 and leaves every length as it was, so the
    // ID is the only thing that can cause the refusal.
    otherReportId.replace(otherReportId.find("8599"), 4, "8501");
    // Each row gives a device line and a piece of the expected refusal. In the pushed and popped
    // row, ID 0x01 is pushed, 0x99 set, and the pop brings 0x01 back before the input item, so a
    // check of the last ID written would miss it. In the feature row, 16 data bytes and the ID
    // make 17.
    const struct {
        const char* name;
        std::string fields;
        const char* refusal; // empty: taken
    } cases[] = {
        {"keyboard", CoolerLine("0x7A4D", "0x0001", KeyboardDescriptor),
         "the descriptor has a Generic Desktop (keyboard) collection"},
        {"mouse", CoolerLine("0x7A4D", "0x0001", MouseDescriptor),
         "the descriptor has a Generic Desktop (mouse) collection"},
        {"consumer control", CoolerLine("0x7A4D", "0x000C", ConsumerDescriptor),
         "the descriptor has a Consumer collection"},
        {"keyboard behind the cooler",
         CoolerLine("0x7A4D", "0x0000", std::string(CoolerDescriptor) + KeyboardDescriptor),
         "the descriptor has a Generic Desktop (keyboard) collection"},
        {"another collection", CoolerLine("0x7A4D", "0x0000", extraCollection),
         "a collection on usage page 0x0008, which is not the cooler's"},
        {"another report ID", CoolerLine("0x7A4D", "0x0000", otherReportId),
         "not all report ID 0x99"},
        {"unknown product", CoolerLine("0x7A54", "0x0000", CoolerDescriptor),
         "product 0x7a54 is no cooler of the product table"},
        {"other vendor",
         R"("vendor":"0x046d","product":"0x7A4D","usagePage":"0x0000",)"
         R"("inputLength":256,"outputLength":256)",
         "vendor 0x046d, product 0x7a4d is no cooler"},
        {"oversized descriptor", CoolerLine("0x7A4D", "0x0000", oversized),
         "its descriptor has 4097 bytes, more than 4096"},
        {"descriptor the parser rejects", CoolerLine("0x7A4D", "0x0000", "05000901a101"),
         "the descriptor does not parse"},
        {"descriptor not hex", CoolerLine("0x7A4D", "0x0000", "0500090zz1"),
         "its descriptor is not hex"},
        {"no descriptor, Generic Desktop page", CoolerLine("0x7A4D", "0x0001", ""),
         "usage page 0x0001 is not the cooler's"},
        {"no descriptor, other report length",
         R"("vendor":"0x1044","product":"0x7A4D","usagePage":"0x0000",)"
         R"("inputLength":9,"outputLength":256)",
         "input and output reports of 9 and 256 bytes"},
        {"keyboard collection inside the cooler's",
         CoolerLine("0x7A4D", "0x0000",
                    InsideTheCooler(std::string("05010906a101") + KeyboardModifiers + "c0")),
         "the descriptor has a Generic Desktop (keyboard) collection"},
        {"keys in the cooler's collection",
         CoolerLine("0x7A4D", "0x0000", InsideTheCooler(KeyboardModifiers)),
         "an Input item on usage page 0x0007, which is not the cooler's"},
        {"a usage naming its own page",
         CoolerLine("0x7A4D", "0x0000", InsideTheCooler("0b0600010095018102")),
         "an Input item with usage 0x0006 on usage page 0x0001, which is not the cooler's"},
        {"vendor collection inside the cooler's",
         CoolerLine("0x7A4D", "0x0000",
                    std::string(CoolerOpen) + "0901a100" + Input255 + "c0" + CoolerOutput + "c0"),
         "a collection inside the cooler's, which has none"},
        {"a report ID pushed and popped back",
         CoolerLine("0x7A4D", "0x0000", InsideTheCooler("8501a48599b495018102")),
         "not all report ID 0x99"},
        {"long item", CoolerLine("0x7A4D", "0x0000", InsideTheCooler("fe0001", Input255)),
         "a long item, which the cooler's has not"},
        {"another feature length",
         CoolerLine("0x7A4D", "0x0000",
                    std::string(CoolerOpen) + Input255 + CoolerOutput + "95100901b102c0"),
         "feature reports have 17 bytes, the cooler's 9"},
        {"the cooler", CoolerLine("0x7A4D", "0x0000", CoolerDescriptor), ""},
        {"the cooler without its feature report",
         CoolerLine("0x7A4D", "0x0000", std::string(CoolerOpen) + Input255 + CoolerOutput + "c0"),
         ""},
        {"the cooler without its descriptor", CoolerLine("0x7A53", "0xFF00", ""), ""},
    };
    for (const auto& c : cases) {
        const std::string refusal = ReplayRefusal(WithDevice(c.fields));
        // A device that is taken must give no refusal at all. It is compared here and skipped
        // below, because searching for an empty text succeeds in any string and would prove
        // nothing.
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(refusal, "") << c.name;
            continue;
        }
        EXPECT_NE(refusal.find(": line 2"), std::string::npos) << c.name << ": " << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    }
}

// Guards the other side of the rules above: a check made too strict would refuse recordings that
// other tests replay. DeviceRefusal is asked directly, so neither options nor a behaviour are
// involved.
TEST(ReplayDevice, EveryRecordingOfTheTestsIsACooler) {
    for (const char* name :
         {"ordinary-flash.jsonl", "late-first-reply.jsonl", "vanishing-mid-upload.jsonl",
          "refused-version-query.jsonl", "vm-ordinary-flash.jsonl"}) {
        const OrvikSim::Recording recording =
            OrvikSim::LoadRecording(std::string(ORVIK_RECORDINGS_DIR) + "/" + name);
        ASSERT_FALSE(recording.steps.empty()) << name << ": " << recording.problem;
        EXPECT_EQ(OrvikTools::DeviceRefusal(recording), "") << name;
    }
}

TEST(ReplayDevice, OutlineFollowsPushedUsagePagesAndExplicitUsages) {
    // Page 0xFF00 pushed, Generic Desktop set and popped again: the collection is the vendor's;
    // then an extended usage names its page itself.
    const std::vector<std::uint8_t> descriptor = {0x06, 0x00, 0xFF, 0xA4, 0x05, 0x01, 0xB4,
                                                  0x09, 0x01, 0xA1, 0x01, 0xC0, 0x0B, 0x06,
                                                  0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0};
    const auto outline = OrvikTools::OutlineDescriptor(descriptor);
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->collections.size(), 2u);
    EXPECT_EQ(outline->collections[0].usagePage, 0xFF00);
    // The extended usage carries both halves in one value: 0x00010006 is page 0x0001 in the upper
    // 16 bits and usage 0x0006 in the lower. It overrides the 0xFF00 that the pop had restored.
    EXPECT_EQ(outline->collections[1].usagePage, 0x0001);
    EXPECT_EQ(outline->collections[1].usage, 0x0006);
    // In order: a collection left open, an end without a start, a pop without a push, a two-byte
    // item with one byte there, and a long item that announces five bytes and has one. Each must
    // give no outline rather than a partial one.
    for (const std::vector<std::uint8_t>& broken :
         {std::vector<std::uint8_t>{0xA1, 0x01}, std::vector<std::uint8_t>{0xC0},
          std::vector<std::uint8_t>{0xB4}, std::vector<std::uint8_t>{0x06, 0x00},
          std::vector<std::uint8_t>{0xFE, 0x05, 0x00, 0x01}}) {
        EXPECT_FALSE(OrvikTools::OutlineDescriptor(broken)) << broken.size();
    }
}

// The refusal comes before /dev/uhid is opened: on a machine without it the message is about the
// descriptor, and where it exists no device is created.
TEST(ReplayDevice, TheVirtualCoolerRefusesAKeyboardBeforeUhid) {
    const ScratchRecording file(WithDevice(CoolerLine("0x7A4D", "0x0001", KeyboardDescriptor)));
    // The real program is run here, not its parts, with stderr joined to stdout so that the
    // messages are searched wherever they are written.
    const std::string command =
        std::string(ORVIK_VIRTUAL_COOLER) + " --replay " + file.Path() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        output.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    // The exit code has a meaning only for a process that ended by itself, so this is asserted
    // before the code is compared with 2, the tool's code for a refusal.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_NE(output.find("line 2 (the device): the descriptor has a Generic Desktop (keyboard)"),
              std::string::npos)
        << output;
    // A message naming uhid or a created device would mean that the tool had gone past the
    // descriptor check.
    EXPECT_EQ(output.find("uhid"), std::string::npos) << output;
    EXPECT_EQ(output.find("created"), std::string::npos) << output;
}

struct ToolRun {
    // False when the run had to be stopped; `status` then tells how it was ended, not what the
    // tool decided.
    bool ended = false; // within its bound, without being killed
    int status = 0;
    std::string output;
};

// Runs the virtual cooler on `recording`, stdout and stderr into one file; a run that has not
// ended after ten seconds gets SIGTERM and then SIGKILL.
ToolRun RunVirtualCooler(const std::string& recording) {
    // The output goes to a file and not a pipe: the parent reads nothing until the child has
    // ended, and a full pipe would block the child meanwhile. The file goes when this function
    // returns, so its text is copied into `run` first.
    const ScratchRecording log("");
    ToolRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        // From here to exec the child still is a copy of the test program. If exec fails it leaves
        // through _exit with 127, which runs none of the test program's exit handlers and differs
        // from the tool's own code 2.
        const int fd = ::open(log.Path().c_str(), O_WRONLY | O_TRUNC);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(ORVIK_VIRTUAL_COOLER, "orvik-virtual-cooler", "--replay", recording.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_t ended = 0;
    // 1000 tries of 10 ms make the ten seconds. WNOHANG makes waitpid return 0 while the child
    // runs, which keeps the loop going; a plain wait would have no bound.
    for (int tries = 0; tries < 1000 && ended == 0; ++tries) {
        ended = ::waitpid(child, &run.status, WNOHANG);
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    run.ended = ended == child;
    if (!run.ended) {
        ::kill(child, SIGTERM);
        // A short grace for SIGTERM to work before SIGKILL, which cannot be ignored. The blocking
        // wait after it then returns and collects the child, so no zombie is left.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child, SIGKILL);
        ::waitpid(child, &run.status, 0);
    }
    std::ifstream in(log.Path());
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// What is not a regular file with bytes in it is no recording: refused at once, a FIFO without
// waiting for a writer.
TEST(ReplayBehaviour, OnlyARegularFileWithBytesIsARecording) {
    // mkdtemp fills in the X's in this array. The FIFO is made inside the folder and has to be
    // unlinked before the folder, since rmdir removes an empty one only.
    char folder[] = "/tmp/orvik-replay-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/cooler.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ScratchRecording empty("");
    const struct {
        std::string path;
        const char* refusal;
    } cases[] = {
        {fifo, "it is not a regular file"},
        {folder, "it is a folder"},
        {empty.Path(), "it is empty"},
    };
    for (const auto& c : cases) {
        // Run as a separate process because opening a FIFO for reading blocks until a writer
        // comes: if the tool did that, this test would report it after the time limit instead of
        // hanging itself.
        const ToolRun run = RunVirtualCooler(c.path);
        EXPECT_TRUE(run.ended) << c.path << " held the tool: " << run.output;
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2)
            << c.path << ": " << run.output;
        EXPECT_NE(run.output.find(c.path + ": cannot read it: " + c.refusal), std::string::npos)
            << run.output;
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

// A recorded late reply is handed to the event loop as a delay, which a stop signal cuts short,
// instead of a sleep that only SIGKILL could end.
TEST(ReplayBehaviour, ALateReplyIsADelayNotASleep) {
    const std::string path = std::string(ORVIK_RECORDINGS_DIR) + "/late-first-reply.jsonl";
    const OrvikSim::Recording recording = OrvikSim::LoadRecording(path);
    ASSERT_FALSE(recording.steps.empty()) << recording.problem;
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions({"--replay", path}, error);
    ASSERT_TRUE(options) << error;
    std::ostringstream log;
    const auto replay = OrvikTools::MakeBehaviour(*options, log, error);
    ASSERT_TRUE(replay) << error;
    ASSERT_GE(recording.steps.size(), 2u);
    // The recording has no reply to the first query, so the replay must answer it with nothing and
    // still move on to the second step.
    EXPECT_TRUE(replay->OnOutput(recording.steps[0].report).inputs.empty()) << "the query gave up";
    // The second query's reply came some 500 ms after it.
    const OrvikTools::DeviceAnswer answer = replay->OnOutput(recording.steps[1].report);
    // The delay is returned with the answer, so it can be checked without waiting for it. The
    // window of 100 ms either side allows for the recorded time not being a round 500 ms.
    EXPECT_GE(answer.delay, std::chrono::milliseconds(400));
    EXPECT_LE(answer.delay, std::chrono::milliseconds(600));
    EXPECT_EQ(answer.inputs.size(), 2u);
}

// A child in the middle of an hour's wait ends as soon as it gets the signal.
TEST(StopSignals, EndTheWaitAtOnce) {
    for (const int signal : {SIGINT, SIGTERM}) {
        // The pipe tells the parent when the child is ready. A signal sent before StopSignals
        // exists would meet the default action and kill the child, and the test would fail for the
        // wrong reason.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const OrvikTools::StopSignals stop;
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            // False means that the wait was stopped, which the child reports as exit code 0; a
            // wait that ran its full time gives 1.
            const bool waited = OrvikTools::WaitUnlessStopped(stop.Fd(), std::chrono::hours(1));
            ::_exit(waited ? 1 : 0);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the child has written its byte. The parent closed its own write end first,
        // so if the child dies early the read returns 0 and the assertion fails instead of waiting
        // for good.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        pid_t ended = 0;
        // 3000 tries of 10 ms allow up to 30 seconds, generous for a loaded machine and still far
        // below the hour the child would wait without the signal.
        for (int tries = 0; tries < 3000 && ended == 0; ++tries) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "signal " << signal << " left the wait running";
            // The status now describes the SIGKILL, so the check below is skipped and the next
            // signal gets its turn.
            continue;
        }
        // A normal exit is required, not just an end: a child killed by the signal itself would
        // have ended at once too, but without StopSignals having caught it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal;
    }
}

} // namespace
