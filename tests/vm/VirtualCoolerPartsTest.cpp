// The virtual cooler's parts that need no kernel: report descriptors, page memory, command line
// and the replay of a recording.
#include <PageMemory.h>
#include <ReportDescriptor.h>
#include <VirtualBehaviour.h>
#include <VirtualCoolerOptions.h>
#include <VirtualDescriptors.h>
#include <sim/RecordedCooler.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using OrvikTools::PageMemory;

TEST(VirtualDescriptors, CoolerParsesAsTheCoolerWithUsagePageZero) {
    const auto descriptor = OrvikTools::CoolerDescriptor(0);
    EXPECT_EQ(descriptor[0], 0x05);
    EXPECT_EQ(descriptor[1], 0x00);
    const auto caps = NymFirmware::Platform::ParseReportDescriptor(descriptor);
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, (NymFirmware::Platform::DescriptorCaps{0, 256, 256, 9, true}));
}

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

std::vector<std::uint8_t> PageReport(std::uint8_t first) {
    std::vector<std::uint8_t> report(65, 0x00);
    for (std::size_t i = 1; i < report.size(); ++i) {
        report[i] = static_cast<std::uint8_t>(first + i - 1);
    }
    return report;
}

TEST(PageMemory, WriteAddressThenPageStoresItAndReadPageReturnsIt) {
    PageMemory memory;
    EXPECT_FALSE(memory.SetFeature(Command(0xDB, 0x01, 0x000102)));
    const std::vector<std::uint8_t> report = PageReport(0x10);
    memory.WritePage(report);
    EXPECT_EQ(memory.LastWriteAddress(), 0x000102u);
    const std::vector<std::uint8_t> data(report.begin() + 1, report.end());
    for (const std::uint8_t read : {std::uint8_t{0xD4}, std::uint8_t{0xDA}}) {
        EXPECT_EQ(memory.SetFeature(Command(read, 0x01, 0x000102)), data);
    }
    EXPECT_TRUE(memory.Violations().empty());
}

TEST(PageMemory, BlockCommandsWritePagesInSequenceAndUnwrittenBytesReadAsTheirAddress) {
    PageMemory memory;
    memory.SetFeature(Command(0xD5, 0x00, 0x001000));
    memory.WritePage(PageReport(0x00));
    memory.WritePage(PageReport(0x40));
    memory.SetFeature(Command(0xD5, 0x01, 0));
    EXPECT_EQ(memory.LastWriteAddress(), 0x001040u);
    EXPECT_EQ(memory.Read(0x00107F, 2), (std::vector<std::uint8_t>{0x7F, 0x80}));
    memory.WritePage(PageReport(0x00));
    EXPECT_EQ(memory.Violations(), std::vector<std::string>{"page report without an address"});
}

TEST(PageMemory, MalformedReportsAreViolations) {
    PageMemory memory;
    memory.SetFeature(std::vector<std::uint8_t>{0x00, 0xDB, 0x01});
    memory.SetFeature(Command(0x42, 0x01, 0));
    memory.SetFeature(Command(0xDB, 0x01, 0));
    memory.WritePage(std::vector<std::uint8_t>(30, 0x00));
    EXPECT_EQ(memory.Violations().size(), 3u);
}

TEST(VirtualCoolerOptions, DefaultsDescribeAVersion15Cooler) {
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions({}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->major, 1);
    EXPECT_EQ(options->minor, 5);
    EXPECT_EQ(options->productId, 0x7A4D);
    EXPECT_EQ(options->usagePage, 0);
    EXPECT_FALSE(options->silent);
    EXPECT_EQ(options->vanishAfter, 0);
}

TEST(VirtualCoolerOptions, ValuesAreParsedInDecimalAndHex) {
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions(
        {"--firmware-version", "2.10", "--free-space", "0x100000", "--product", "0x7A53",
         "--usage-page", "65280", "--output", "/tmp/x", "--silent", "--vanish-after", "3",
         "--exit-after-upload", "--paged"},
        error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->major, 2);
    EXPECT_EQ(options->minor, 10);
    EXPECT_EQ(options->freeSpace, 0x100000u);
    EXPECT_EQ(options->productId, 0x7A53);
    EXPECT_EQ(options->usagePage, 0xFF00);
    EXPECT_EQ(options->output, "/tmp/x");
    EXPECT_TRUE(options->silent);
    EXPECT_EQ(options->vanishAfter, 3);
    EXPECT_TRUE(options->exitAfterUpload);
    EXPECT_TRUE(options->paged);
}

TEST(VirtualCoolerOptions, WrongArgumentsAreRefusedWithAReason) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--product"},
        {"--product", "0x10000"},
        {"--firmware-version", "1"},
        {"--firmware-version", "1.256"},
        {"--vanish-after", "0"},
        {"--free-space", "12ab"},
        {"--bogus"},
        {"--output", ""},
        {"--replay"},
    };
    for (const auto& args : wrong) {
        std::string error;
        EXPECT_FALSE(OrvikTools::ParseVirtualCoolerOptions(args, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

// The virtual cooler replaying a recording answers as the recording's cooler and says where the
// host first sent what the recording does not have.
TEST(ReplayBehaviour, AnswersAsTheRecordingAndNamesTheFirstDifference) {
    const std::string path = std::string(ORVIK_RECORDINGS_DIR) + "/ordinary-flash.jsonl";
    const OrvikSim::Recording recording = OrvikSim::LoadRecording(path);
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
    changed[1] ^= 0x01;
    EXPECT_TRUE(replay->OnOutput(changed).inputs.empty());
    EXPECT_FALSE(replay->Summarise(log));
    EXPECT_NE(log.str().find("line " + std::to_string(recording.steps[1].line) +
                             " of the recording (a write at "),
              std::string::npos)
        << log.str();
    EXPECT_NE(log.str().find("byte 1 is 0xd7, the recording has 0xd6"), std::string::npos)
        << log.str();
}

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
