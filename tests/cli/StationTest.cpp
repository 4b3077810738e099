// orvikflash station in-process on the simulated bus: several coolers at once, what becomes of
// each, its JSON line and its CSV row.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"
#include "StationReports.h"

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

namespace flowtest {
namespace {

using namespace OrvikFlash;
using Json = nlohmann::json;

constexpr std::size_t kPackageSize = kChunk * 60;
// Two version queries, the free-space query, the start frame and 18 data frames.
constexpr int kMidUpload = 22;

enum class Fault { None, Newest, Vanishes, Busy, NotYours };

// One CSV record into its fields, quotes undone; the record ends at the first CR LF outside
// quotes, and `text` moves past it.
std::vector<std::string> TakeCsvRecord(std::string_view& text) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            fields.emplace_back();
        } else if (!quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            text.remove_prefix(i + 2);
            return fields;
        } else {
            fields.back() += c;
        }
    }
    text = {};
    return fields;
}

std::vector<std::vector<std::string>> CsvRecords(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = text;
    std::vector<std::vector<std::string>> records;
    while (!rest.empty()) {
        records.push_back(TakeCsvRecord(rest));
    }
    return records;
}

// The JSON Lines of standard output.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// Waits, at most the bound, for `done`; whether it came true.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How many times `part` is in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A standard output whose reader has gone, as after `| head`: every write fails.
class ClosedOutput : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

class StationTest : public FlowTest {
protected:
    // Cooler `number` (1 is the first) on port 1-<number>, serial SN<number> unless given.
    std::shared_ptr<OrvikSim::SimCooler> Plug(int number, Fault fault,
                                              const std::string& serial = {}) {
        OrvikSim::CoolerConfig config;
        config.minor = fault == Fault::Newest ? 6 : 5;
        auto cooler = std::make_shared<OrvikSim::SimCooler>(config);
        OrvikSim::DeviceTraits traits;
        traits.port = "1-" + std::to_string(number);
        traits.serial = serial.empty() ? "SN" + std::to_string(number) : serial;
        OrvikSim::SimDevice& device = bus.AddDevice(traits, cooler);
        if (fault == Fault::Vanishes) {
            cooler->VanishAfter(kMidUpload);
        } else if (fault == Fault::Busy) {
            device.RefuseHold(kHeld);
        } else if (fault == Fault::NotYours) {
            device.RefuseOpen(kDenied);
        }
        coolers_.push_back(cooler);
        serials_.push_back(traits.serial);
        return cooler;
    }

    int Run(std::vector<std::string> args) { return RunTo(out_, std::move(args)); }

    int RunTo(std::ostream& out, std::vector<std::string> args) {
        args.insert(args.begin(), "station");
        if (json_) {
            args.push_back("--json");
        }
        for (const std::string& tail :
             {std::string("--report"), Report().string(), Package().string()}) {
            args.push_back(tail);
        }
        return RunOrvikFlash(args, out, err_, context_);
    }

    // A station that would run until Ctrl-C: stopped after `bound` if it has not ended by then,
    // so that a station which fails to end on its own ends the test all the same.
    int RunBounded(std::ostream& out, std::vector<std::string> args,
                   std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::promise<void> ended;
        std::thread guard([this, bound, done = ended.get_future()] {
            if (done.wait_for(bound) == std::future_status::timeout) {
                interrupted_ = true;
            }
        });
        const int code = RunTo(out, std::move(args));
        ended.set_value();
        guard.join();
        return code;
    }

    fs::path Package() const { return folder_ / "firmware.bin"; }
    fs::path Report() const { return folder_ / "report.csv"; }

    // Whether the station prints JSON Lines; a line per event otherwise.
    bool json_ = true;
    std::vector<std::shared_ptr<OrvikSim::SimCooler>> coolers_;
    std::vector<std::string> serials_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::atomic<bool> interrupted_{false};
    ToolContext context_ = [this] {
        ToolContext context;
        context.interrupted = &interrupted_;
        return context;
    }();
};

struct StationCase {
    const char* name;
    std::vector<Fault> coolers;
    std::vector<std::string> options;
    int exitCode;
    // Per cooler, in the order they were plugged in: its result and exit code.
    std::vector<std::pair<const char*, int>> ends;
};

void PrintTo(const StationCase& c, std::ostream* out) {
    *out << c.name;
}

const StationCase kStationCases[] = {
    {"ThreeGoodCoolers",
     {Fault::None, Fault::None, Fault::None},
     {"--once"},
     kExitDone,
     {{"sent", 0}, {"sent", 0}, {"sent", 0}}},
    {"OneVanishesMidUploadWhileTheOthersFinish",
     {Fault::None, Fault::Vanishes, Fault::None},
     {"--once"},
     kExitTransfer,
     {{"sent", 0}, {"send-failed", kExitTransfer}, {"sent", 0}}},
    {"OneOnTheNewestFirmwareIsSkipped",
     {Fault::None, Fault::Newest},
     {"--once"},
     kExitDone,
     {{"sent", 0}, {"newest", 0}}},
    {"OneOnTheNewestFirmwareIsFlashedWithForce",
     {Fault::Newest, Fault::None},
     {"--once", "--force"},
     kExitDone,
     {{"sent", 0}, {"sent", 0}}},
    {"OneBusy",
     {Fault::None, Fault::Busy, Fault::None},
     {"--once"},
     kExitNoAccess,
     {{"sent", 0}, {"busy", kExitNoAccess}, {"sent", 0}}},
    {"OneNotTheUsersToOpen",
     {Fault::NotYours, Fault::None},
     {"--once"},
     kExitNoAccess,
     {{"no-permission", kExitNoAccess}, {"sent", 0}}},
    {"NoCoolerAtAll", {}, {"--once"}, kExitNoCooler, {}},
};

class StationOutcomeTest : public StationTest, public ::testing::WithParamInterface<StationCase> {};

TEST_P(StationOutcomeTest, EachCoolerEndsWithItsResultJsonLineAndCsvRow) {
    const StationCase& c = GetParam();
    WritePackage(kPackageSize, Package().filename().string());
    for (std::size_t i = 0; i < c.coolers.size(); ++i) {
        // A serial a spreadsheet would take for a formula, with a comma, quotes and a line
        // break, must come back as it was.
        Plug(static_cast<int>(i + 1), c.coolers[i],
             i == 0 ? "=HYPERLINK(\"x\"),1\nB" : std::string());
    }
    EXPECT_EQ(Run(c.options), c.exitCode) << err_.str();

    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), c.ends.size() + 1) << out_.str();
    const Json& summary = lines.back().at("summary");
    EXPECT_EQ(summary.at("exitCode"), c.exitCode);
    EXPECT_EQ(summary.at("interrupted"), false);
    std::map<std::string, Json> byNode;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        byNode[lines[i].at("node").get<std::string>()] = lines[i];
    }
    const std::vector<std::vector<std::string>> csv = CsvRecords(Report());
    ASSERT_EQ(csv.size(), c.ends.size() + 1);
    EXPECT_EQ(csv[0], (std::vector<std::string>{"port", "serial", "product", "firmware_before",
                                                "result", "exit_code", "bytes", "seconds",
                                                "failure", "firmware_after"}));
    int done = 0;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [result, code] = c.ends[i];
        const std::string node = bus.Device(static_cast<int>(i)).Path();
        ASSERT_EQ(byNode.count(node), 1u) << out_.str();
        const Json& line = byNode[node];
        EXPECT_EQ(line.at("result"), result);
        EXPECT_EQ(line.at("exitCode"), code);
        const bool opened = c.coolers[i] != Fault::Busy && c.coolers[i] != Fault::NotYours;
        // A cooler that did not open is named all the same, as its platform names it unopened.
        const std::string port = "1-" + std::to_string(i + 1);
        const std::string& serial = serials_[i];
        EXPECT_EQ(line.at("port"), port);
        EXPECT_EQ(line.at("serial"), serial);
        EXPECT_EQ(line.at("product"), "0x7A4D");
        EXPECT_EQ(line.at("firmwareBefore"),
                  !opened ? "" : (c.coolers[i] == Fault::Newest ? "F1.6" : "F1.5"));
        const bool sent = std::string(result) == "sent";
        EXPECT_EQ(line.at("failure").is_null(), sent || std::string(result) == "newest");
        if (sent) {
            ++done;
            EXPECT_EQ(line.at("bytes"), kPackageSize);
            ExpectStored(*coolers_[i]);
        } else {
            EXPECT_LT(line.at("bytes").get<std::size_t>(), kPackageSize);
            EXPECT_FALSE(coolers_[i]->Package().has_value());
        }
        // The spreadsheet's guard leads a formula's text.
        const std::string csvSerial = serial.rfind('=', 0) == 0 ? "'" + serial : serial;
        const auto row = std::find_if(csv.begin() + 1, csv.end(), [&](const auto& fields) {
            return fields.size() == 10 && fields[1] == csvSerial && fields[0] == port;
        });
        ASSERT_NE(row, csv.end());
        EXPECT_EQ((*row)[4], result);
        EXPECT_EQ((*row)[5], std::to_string(code));
        EXPECT_EQ((*row)[6], std::to_string(line.at("bytes").get<std::size_t>()));
        EXPECT_EQ((*row)[8].empty(), line.at("failure").is_null());
    }
    EXPECT_EQ(summary.at("done"), done);
}

INSTANTIATE_TEST_SUITE_P(Stations, StationOutcomeTest, ::testing::ValuesIn(kStationCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// `--once --verify`: every cooler sent is waited for until it comes back from its reset, and its
// install is told once, in a JSON line and a CSV row of its own after its `sent` one. The second
// cooler comes back with its old firmware; the third is reset twice; a fourth cooler arriving on
// the first one's port while it is away is neither taken for it nor flashed.
TEST_F(StationTest, VerifyTellsEachCoolersInstallOnceItIsBack) {
    WritePackage(kPackageSize, Package().filename().string());
    for (int number = 1; number <= 3; ++number) {
        Plug(number, Fault::None);
    }
    coolers_[1]->SetInstallFails(true);
    std::thread resets([this] {
        for (const auto& cooler : coolers_) {
            ASSERT_TRUE(WaitFor([&] { return cooler->UploadsEnded() > 0; }));
        }
        bus.Device(0).Unplug();
        OrvikSim::DeviceTraits stranger;
        stranger.port = "1-1";
        stranger.serial = "SN9";
        bus.AddDevice(stranger, std::make_shared<OrvikSim::SimCooler>(
                                    OrvikSim::CoolerConfig{.major = 1, .minor = 5}));
        OrvikSim::SimDevice& back = OrvikSim::ResetCooler(bus, bus.Device(2), coolers_[2]);
        // Looks enough for the station to see the third back, then back again.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        OrvikSim::ResetCooler(bus, back, coolers_[2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        OrvikSim::ResetCooler(bus, bus.Device(0), coolers_[0]);
        OrvikSim::ResetCooler(bus, bus.Device(1), coolers_[1]);
    });
    const int code = RunBounded(out_, {"--once", "--verify=20"});
    resets.join();
    EXPECT_EQ(code, kExitNotInstalled) << err_.str();

    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 7u) << out_.str();
    std::map<std::string, std::vector<Json>> bySerial;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        bySerial[lines[i].at("serial").get<std::string>()].push_back(lines[i]);
    }
    EXPECT_EQ(bySerial.count("SN9"), 0u) << out_.str();
    const struct {
        const char* serial;
        const char* result;
        const char* after;
        int code;
    } expected[] = {{"SN1", "installed", "F1.6", kExitDone},
                    {"SN2", "not-installed", "F1.5", kExitNotInstalled},
                    {"SN3", "installed", "F1.6", kExitDone}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.serial);
        const std::vector<Json>& told = bySerial[e.serial];
        ASSERT_EQ(told.size(), 2u) << out_.str();
        EXPECT_EQ(told[0].at("result"), "sent");
        EXPECT_EQ(told[1].at("result"), e.result);
        EXPECT_EQ(told[1].at("firmwareBefore"), "F1.5");
        EXPECT_EQ(told[1].at("firmwareAfter"), e.after);
        EXPECT_EQ(told[1].at("exitCode"), e.code);
    }
    const Json& summary = lines.back().at("summary");
    EXPECT_EQ(summary.at("done"), 3);
    EXPECT_EQ(summary.at("installed"), 2);
    EXPECT_EQ(summary.at("notInstalled"), 1);
    EXPECT_EQ(summary.at("exitCode"), kExitNotInstalled);
    EXPECT_EQ(coolers_[0]->UploadsEnded(), 1) << "a cooler is sent the package once";

    const std::vector<std::vector<std::string>> csv = CsvRecords(Report());
    ASSERT_EQ(csv.size(), 7u);
    const auto row = std::find_if(csv.begin(), csv.end(), [](const auto& fields) {
        return fields.size() == 10 && fields[1] == "SN2" && fields[4] == "not-installed";
    });
    ASSERT_NE(row, csv.end());
    EXPECT_EQ((*row)[3], "F1.5");
    EXPECT_EQ((*row)[5], std::to_string(kExitNotInstalled));
    EXPECT_EQ((*row)[9], "F1.5");
}

// A cooler on its way back from its reset may show a node that goes away as it is asked its
// version (one being destroyed), or one it cannot be opened on yet (still held as it resets):
// either way it is still awaited, told no other result, and told installed once it is back for
// good.
class StationPassingNodeTest : public StationTest {
protected:
    void ExpectInstalledThroughAPassingNode(bool vanishes) {
        WritePackage(kPackageSize, Package().filename().string());
        const auto cooler = Plug(1, Fault::None);
        std::thread resets([&] {
            ASSERT_TRUE(WaitFor([&] { return cooler->UploadsEnded() > 0; }));
            OrvikSim::SimDevice& sent = bus.Device(0);
            sent.Unplug();
            cooler->Reset();
            if (vanishes) {
                cooler->VanishAfter(1);
            }
            OrvikSim::SimDevice& passing = bus.AddDevice(sent.Traits(), cooler);
            if (vanishes) {
                ASSERT_TRUE(WaitFor([&] { return cooler->Vanished(); }));
            } else {
                passing.RefuseHold(kHeld);
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
            OrvikSim::ResetCooler(bus, passing, cooler);
        });
        const int code = RunBounded(out_, {"--once", "--verify=20"});
        resets.join();
        EXPECT_EQ(code, kExitDone) << out_.str() << err_.str();
        const std::vector<Json> lines = JsonLines(out_.str());
        ASSERT_EQ(lines.size(), 3u) << out_.str();
        EXPECT_EQ(lines[0].at("result"), "sent");
        EXPECT_EQ(lines[1].at("result"), "installed");
        EXPECT_EQ(lines[1].at("firmwareAfter"), "F1.6");
        EXPECT_EQ(lines[2].at("summary").at("installed"), 1);
        EXPECT_EQ(cooler->UploadsEnded(), 1);
    }
};

TEST_F(StationPassingNodeTest, VerifyAwaitsACoolerWhoseNodeGoesAsItIsAsked) {
    ExpectInstalledThroughAPassingNode(true);
}

TEST_F(StationPassingNodeTest, VerifyAwaitsACoolerWhoseNodeIsHeldAsItComesBack) {
    ExpectInstalledThroughAPassingNode(false);
}

// A cooler back from its reset that stays held until the wait runs out is told as one that came
// back without telling its version, with the refusal as the cause; it is not told busy as well.
TEST_F(StationTest, VerifyOfACoolerHeldAfterItsResetEndsWithTheRefusal) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    std::thread resets([&] {
        ASSERT_TRUE(WaitFor([&] { return cooler->UploadsEnded() > 0; }));
        OrvikSim::SimDevice& sent = bus.Device(0);
        sent.Unplug();
        cooler->Reset();
        bus.AddDevice(sent.Traits(), cooler).RefuseHold(kHeld);
    });
    const int code = RunBounded(out_, {"--once", "--verify=1"});
    resets.join();
    EXPECT_EQ(code, kExitNotBack) << out_.str() << err_.str();
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 3u) << out_.str();
    EXPECT_EQ(lines[1].at("result"), "no-answer");
    EXPECT_EQ(lines[1].at("failure").at("step"), "open-refused");
    EXPECT_EQ(lines[1].at("failure").at("error"), kHeld);
}

// A station that keeps running tells each install as the cooler comes back: --verify, a wait for
// the end of a run, needs --once.
TEST_F(StationTest, VerifyWithoutOnceIsRefused) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    EXPECT_EQ(Run({"--verify"}), kExitUsage);
    EXPECT_NE(err_.str().find("--verify needs --once"), std::string::npos) << err_.str();
    EXPECT_EQ(cooler->ReportsReceived(), 0);
}

// A cooler sent and never reset is told not back once the wait runs out, and the station ends
// with 9.
TEST_F(StationTest, VerifyOfACoolerThatIsNotResetEndsWith9) {
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1, Fault::None);
    EXPECT_EQ(RunBounded(out_, {"--once", "--verify=1"}), kExitNotBack) << err_.str();
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 3u) << out_.str();
    EXPECT_EQ(lines[1].at("result"), "not-back");
    EXPECT_TRUE(lines[1].at("firmwareAfter").get<std::string>().empty());
    EXPECT_GE(lines[1].at("seconds").get<double>(), 1.0);
    EXPECT_EQ(lines[2].at("summary").at("unknown"), 1);
}

// A cooler plugged in while the station runs is flashed; one it flashed is not flashed again
// while it stays plugged in.
// A cooler whose version no reply told may be on the newest firmware already (its replies came
// too late): the station leaves it alone, and flashes it only with --force.
struct VersionUnknownCase {
    const char* name;
    std::vector<std::string> options;
    const char* result;
    int exitCode;
};

const VersionUnknownCase kVersionUnknownCases[] = {
    {"LeftAlone", {"--once"}, "version-unknown", kExitNoCooler},
    {"FlashedWithForce", {"--once", "--force"}, "sent", kExitDone},
};

void PrintTo(const VersionUnknownCase& c, std::ostream* out) {
    *out << c.name;
}

class StationVersionUnknownTest : public StationTest,
                                  public ::testing::WithParamInterface<VersionUnknownCase> {};

TEST_P(StationVersionUnknownTest, IsToldAsSuchInEveryOutput) {
    const VersionUnknownCase& c = GetParam();
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    // Both version queries are refused; the free-space query and the upload would go through.
    cooler->FailWrite(1);
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, 2, [&cooler] { cooler->FailWrite(1); }));

    EXPECT_EQ(Run(c.options), c.exitCode);

    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 2u) << out_.str();
    EXPECT_EQ(lines[0].at("result"), c.result);
    EXPECT_EQ(lines[0].at("exitCode"), c.exitCode);
    EXPECT_TRUE(lines[0].at("firmwareBefore").is_null()) << lines[0];
    EXPECT_EQ(lines[0].at("failure").is_null(), c.exitCode == kExitDone) << lines[0];
    EXPECT_EQ(coolers_[0]->Package().has_value(), c.exitCode == kExitDone);
    const std::vector<std::vector<std::string>> csv = CsvRecords(Report());
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[1][3], "");
    EXPECT_EQ(csv[1][4], c.result);
    EXPECT_NE(err_.str().find("1-1 SN1: cooler 0x7A4D, firmware unknown\n"), std::string::npos)
        << err_.str();
}

INSTANTIATE_TEST_SUITE_P(Station, StationVersionUnknownTest,
                         ::testing::ValuesIn(kVersionUnknownCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StationTest, ACoolerThatArrivesWhileTheStationRunsIsFlashed) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto first = Plug(1, Fault::None);
    int code = -1;
    std::thread station([&] { code = Run({}); });
    const bool firstDone = WaitFor([&] { return first->Package().has_value(); });
    std::shared_ptr<OrvikSim::SimCooler> second;
    bool secondDone = false;
    if (firstDone) {
        second = Plug(2, Fault::None);
        secondDone = WaitFor([&] { return second->Package().has_value(); });
    }
    // Long enough for more looks, in which the flashed coolers are left alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    interrupted_ = true;
    station.join();
    ASSERT_TRUE(firstDone);
    ASSERT_TRUE(secondDone);
    EXPECT_EQ(code, kExitInterrupted);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 3u) << out_.str();
    EXPECT_EQ(lines[0].at("serial"), "SN1");
    EXPECT_EQ(lines[1].at("serial"), "SN2");
    EXPECT_EQ(lines[1].at("result"), "sent");
    EXPECT_EQ(lines[2].at("summary").at("interrupted"), true);
    ExpectStored(*first);
    ExpectStored(*second);
    EXPECT_EQ(first->ReportsReceived(), second->ReportsReceived());
}

// A cooler sent a package and plugged back in is taken for its reset: its install is told, and it
// is not sent the package again. Unplugged and plugged in once more, it is flashed again; while
// it stays, it is left alone.
TEST_F(StationTest, ACoolerPluggedBackInIsFlashedAgain) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto first = Plug(1, Fault::None);
    int code = -1;
    std::thread station([&] { code = Run({}); });
    const bool flashed = WaitFor([&] { return first->Package().has_value(); });
    // Several looks at the flashed cooler, which leave it alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int reportsAfterItsUpload = first->ReportsReceived();
    bus.Device(0).Unplug();
    // The same cooler back on its port: a device of its own on the bus, as after a reset that
    // kept the old firmware.
    const auto reset = Plug(1, Fault::None);
    // Asked its version: the station's output is read only once it has ended.
    const bool told = flashed && WaitFor([&] { return reset->ReportsReceived() > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    bus.Device(1).Unplug();
    const auto back = Plug(1, Fault::None);
    const bool flashedAgain = told && WaitFor([&] { return back->Package().has_value(); });
    interrupted_ = true;
    station.join();
    ASSERT_TRUE(flashed);
    ASSERT_TRUE(told) << out_.str();
    ASSERT_TRUE(flashedAgain);
    EXPECT_EQ(code, kExitInterrupted);
    EXPECT_EQ(first->ReportsReceived(), reportsAfterItsUpload);
    EXPECT_FALSE(reset->Package().has_value()) << "a cooler back from its reset is not resent";
    ExpectStored(*back);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 4u) << out_.str();
    EXPECT_EQ(lines[0].at("port"), "1-1");
    EXPECT_EQ(lines[1].at("result"), "not-installed");
    EXPECT_EQ(lines[1].at("firmwareAfter"), "F1.5");
    EXPECT_EQ(lines[2].at("port"), "1-1");
    EXPECT_EQ(lines[2].at("result"), "sent");
}

// A busy cooler is told once however many looks find it busy, and flashed once it is free; taken
// by another program again afterwards, it is told again.
TEST_F(StationTest, ABusyCoolerIsToldOnceAndFlashedWhenItIsFree) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::Busy);
    int code = -1;
    std::thread station([&] { code = Run({}); });
    // Four looks, each refused the cooler's hold.
    const bool told = WaitFor([&] { return bus.Calls(OrvikSim::Op::Hold) >= 4; });
    bus.Device(0).RefuseHold(0);
    const bool flashed = told && WaitFor([&] { return cooler->Package().has_value(); });
    bus.Device(0).RefuseHold(kHeld);
    const int holdsBefore = bus.Calls(OrvikSim::Op::Hold);
    const bool lookedAgain =
        flashed && WaitFor([&] { return bus.Calls(OrvikSim::Op::Hold) >= holdsBefore + 3; });
    interrupted_ = true;
    station.join();
    ASSERT_TRUE(told);
    ASSERT_TRUE(flashed);
    ASSERT_TRUE(lookedAgain);
    EXPECT_EQ(code, kExitInterrupted);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 4u) << out_.str();
    EXPECT_EQ(lines[0].at("result"), "busy");
    EXPECT_EQ(lines[0].at("node"), bus.Device(0).Path());
    EXPECT_EQ(lines[0].at("port"), "1-1");
    EXPECT_EQ(lines[0].at("serial"), "SN1");
    EXPECT_EQ(lines[1].at("result"), "sent");
    EXPECT_EQ(lines[1].at("port"), "1-1");
    EXPECT_EQ(lines[2].at("result"), "busy");
    ExpectStored(*cooler);
}

// Ctrl-C while three uploads are in flight: each stops before its next frame and is told.
TEST_F(StationTest, CtrlCStopsEveryUploadBeforeItsNextFrame) {
    WritePackage(kPackageSize, Package().filename().string());
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0;
    for (int number = 1; number <= 3; ++number) {
        const auto cooler = Plug(number, Fault::None);
        bus.Device(number - 1).SetModel(std::make_shared<ReportHook>(cooler, kMidUpload, [&] {
            std::unique_lock held(lock);
            if (++inFlight == 3) {
                interrupted_ = true;
                changed.notify_all();
            }
            changed.wait_for(held, std::chrono::seconds(20), [&] { return inFlight == 3; });
        }));
    }
    EXPECT_EQ(Run({"--once"}), kExitInterrupted);
    EXPECT_EQ(inFlight, 3);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 4u) << out_.str();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].at("result"), "interrupted");
        EXPECT_EQ(lines[i].at("exitCode"), kExitInterrupted);
        EXPECT_EQ(lines[i].at("failure").at("step"), "cancelled");
        // The frame in hand went out, and nothing after it.
        EXPECT_EQ(coolers_[i]->ReportsReceived(), kMidUpload);
        EXPECT_FALSE(coolers_[i]->Package().has_value());
    }
    EXPECT_EQ(lines[3].at("summary").at("interrupted"), true);
    EXPECT_EQ(CsvRecords(Report()).size(), 4u);
}

// A recording holds one cooler, and a station drives several: --record is refused before any
// file is written or any cooler is asked anything.
TEST_F(StationTest, RecordIsRefusedBeforeAnythingIsWrittenOrSent) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    const fs::path recording = folder_ / "station.jsonl";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--record", recording.string(), "--once"},
          std::vector<std::string>{"--once", "--record", recording.string(), "--record-full"}}) {
        EXPECT_EQ(Run(args), kExitUsage);
        EXPECT_EQ(err_.str(), "orvikflash: --record records one cooler, and a station drives "
                              "several: record with list or flash.\n");
        err_.str({});
    }
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(Report()));
    EXPECT_EQ(cooler->ReportsReceived(), 0);
}

// A report is appended to, its header only at its start; one that cannot be written stops the
// station before it looks at a cooler.
TEST_F(StationTest, TheReportIsAppendedToAndOneThatCannotBeWrittenIsRefused) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    EXPECT_EQ(Run({"--once"}), kExitDone) << err_.str();
    EXPECT_EQ(Run({"--once", "--force"}), kExitDone) << err_.str();
    const std::vector<std::vector<std::string>> csv = CsvRecords(Report());
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[0][0], "port");
    EXPECT_EQ(csv[1][0], "1-1");
    EXPECT_EQ(csv[2][0], "1-1");

    const int reportsBefore = cooler->ReportsReceived();
    std::ostringstream out;
    std::ostringstream err;
    const fs::path unwritable = folder_ / "no-such-folder" / "report.csv";
    EXPECT_EQ(
        RunOrvikFlash({"station", "--once", "--report", unwritable.string(), Package().string()},
                      out, err, context_),
        kExitUsage);
    EXPECT_NE(err.str().find("Cannot write the report to " + unwritable.string()),
              std::string::npos)
        << err.str();
    EXPECT_EQ(cooler->ReportsReceived(), reportsBefore);
}

struct PackageCase {
    const char* name;
    void (*make)(const fs::path& package);
    const char* result;
    const char* said;
};

void PrintTo(const PackageCase& c, std::ostream* out) {
    *out << c.name;
}

const PackageCase kUnusablePackages[] = {
    {"Missing", [](const fs::path&) {}, "package-lost", "Firmware file was lost."},
    {"AFolder", [](const fs::path& package) { fs::create_directories(package); },
     "package-unreadable", "Open file failed, Error: "},
    {"TooLarge",
     [](const fs::path& package) {
         std::ofstream(package, std::ios::binary).put('x');
         fs::resize_file(package, Cooler::LargestPackage + 1);
     },
     "package-too-large", "Firmware file is too large."},
};

class StationPackageTest : public StationTest, public ::testing::WithParamInterface<PackageCase> {};

// A package that cannot be sent would fail every cooler alike: the station ends at once with the
// package's exit code, before it opens a cooler, and does not wait for Ctrl-C.
TEST_P(StationPackageTest, APackageThatCannotBeSentEndsTheRunBeforeAnyCooler) {
    const PackageCase& c = GetParam();
    c.make(Package());
    const auto cooler = Plug(1, Fault::None);
    EXPECT_EQ(RunBounded(out_, {}), kExitPackage) << err_.str();
    EXPECT_EQ(bus.Calls(OrvikSim::Op::Open), 0);
    EXPECT_EQ(cooler->ReportsReceived(), 0);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 1u) << out_.str();
    const Json& summary = lines[0].at("summary");
    EXPECT_EQ(summary.at("exitCode"), kExitPackage);
    EXPECT_EQ(summary.at("interrupted"), false);
    EXPECT_EQ(summary.at("package").at("result"), c.result);
    EXPECT_EQ(summary.at("package").at("path"), Package().string());
    EXPECT_NE(err_.str().find(std::string("orvikflash: ") + c.said), std::string::npos)
        << err_.str();
}

INSTANTIATE_TEST_SUITE_P(Packages, StationPackageTest, ::testing::ValuesIn(kUnusablePackages),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The package stays open for the whole run: a cooler plugged in after the file was deleted is
// sent the package as it was checked.
TEST_F(StationTest, APackageDeletedMidRunIsStillSentToTheNextCooler) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto first = Plug(1, Fault::None);
    int code = -1;
    std::thread station([&] { code = Run({}); });
    const bool firstDone = WaitFor([&] { return first->Package().has_value(); });
    std::error_code removed;
    fs::remove(Package(), removed);
    std::shared_ptr<OrvikSim::SimCooler> second;
    bool secondDone = false;
    if (firstDone) {
        second = Plug(2, Fault::None);
        secondDone = WaitFor([&] { return second->Package().has_value(); });
    }
    interrupted_ = true;
    station.join();
    ASSERT_TRUE(firstDone);
#if !defined(_WIN32)
    // Windows refuses to delete a file that is held open as the package is.
    EXPECT_FALSE(removed) << removed.message();
#endif
    ASSERT_TRUE(secondDone) << out_.str();
    ExpectStored(*second);
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 3u) << out_.str();
    EXPECT_EQ(lines[1].at("result"), "sent");
}

class ClosedOutputTest : public StationTest, public ::testing::WithParamInterface<bool> {};

// A standard output that cannot be written (its reader gone) ends the station on its own: the
// uploads in flight end whole, their rows reach the report, and the exit status tells it.
TEST_P(ClosedOutputTest, AClosedStandardOutputEndsTheStationOnceTheUploadsInFlightAreDone) {
    json_ = GetParam();
    WritePackage(kPackageSize, Package().filename().string());
    // Each cooler is held at its first report until both have reached it: with a line per event,
    // the first cooler's first line loses standard output, after which no cooler is begun, and
    // a slow start of the second's job must not leave it out.
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0;
    for (int number = 1; number <= 2; ++number) {
        const auto cooler = Plug(number, Fault::None);
        bus.Device(number - 1).SetModel(std::make_shared<ReportHook>(cooler, 1, [&] {
            std::unique_lock held(lock);
            ++begun;
            changed.notify_all();
            changed.wait_for(held, std::chrono::seconds(20), [&] { return begun == 2; });
        }));
    }
    ClosedOutput closed;
    std::ostream out(&closed);
    EXPECT_EQ(RunBounded(out, {}), kExitOutput) << err_.str();
    EXPECT_FALSE(interrupted_.load()) << "the station waited for Ctrl-C";
    ExpectStored(*coolers_[0]);
    ExpectStored(*coolers_[1]);
    EXPECT_EQ(Occurrences(err_.str(), "standard output"), 1u) << err_.str();
    const std::vector<std::vector<std::string>> csv = CsvRecords(Report());
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[1][4], "sent");
    EXPECT_EQ(csv[2][4], "sent");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClosedOutputTest, ::testing::Bool(),
                         [](const auto& instance) { return instance.param ? "Json" : "Lines"; });

// Once standard output has failed no cooler is begun: one plugged in while an upload is still in
// flight is left alone, and the station ends with that upload.
TEST_F(StationTest, NoCoolerIsBegunOnceStandardOutputHasFailed) {
    // A line per event: the cooler's first line, before its upload, finds standard output gone.
    json_ = false;
    WritePackage(kPackageSize, Package().filename().string());
    const auto first = Plug(1, Fault::None);
    std::promise<void> reached;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    bus.Device(0).SetModel(std::make_shared<ReportHook>(first, kMidUpload, [&] {
        reached.set_value();
        released.wait_for(std::chrono::seconds(20));
    }));
    ClosedOutput closed;
    std::ostream out(&closed);
    int code = -1;
    std::thread station([&] { code = RunBounded(out, {}); });
    const bool midUpload =
        reached.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    std::shared_ptr<OrvikSim::SimCooler> second;
    if (midUpload) {
        second = Plug(2, Fault::None);
        // Several looks' time, in which a station that still looked would begin it.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    release.set_value();
    station.join();
    ASSERT_TRUE(midUpload);
    EXPECT_EQ(code, kExitOutput) << err_.str();
    ExpectStored(*first);
    EXPECT_EQ(second->ReportsReceived(), 0);
}

#if !defined(_WIN32)
struct ReportLimitCase {
    const char* name;
    // The report's largest size: a write beyond it fails with EFBIG.
    std::size_t limit;
};

void PrintTo(const ReportLimitCase& c, std::ostream* out) {
    *out << c.name;
}

const ReportLimitCase kReportLimits[] = {
    {"NotEvenItsHeader", 0},
    {"PartOfTheFirstRow", StationCsvHeader().size() + 10},
};

class StationReportLimitTest : public StationTest,
                               public ::testing::WithParamInterface<ReportLimitCase> {};

// A report that stops taking rows is said at once with the system's error, the coolers are
// flashed all the same, and the summary and exit status tell that the report lacks rows.
TEST_P(StationReportLimitTest, AReportThatCannotBeWrittenIsToldAndTheStationGoesOn) {
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1, Fault::None);
    Plug(2, Fault::None);
    int code = -1;
    {
        const FileSizeLimit limit(GetParam().limit);
        code = Run({"--once"});
    }
    EXPECT_EQ(code, kExitOutput) << err_.str();
    ExpectStored(*coolers_[0]);
    ExpectStored(*coolers_[1]);
    const std::string efbig = std::system_category().message(EFBIG);
    EXPECT_EQ(Occurrences(err_.str(), efbig), 1u) << err_.str();
    EXPECT_NE(err_.str().find("orvikflash: Cannot write to the report " + Report().string()),
              std::string::npos)
        << err_.str();
    const std::vector<Json> lines = JsonLines(out_.str());
    ASSERT_EQ(lines.size(), 3u) << out_.str();
    EXPECT_EQ(lines[0].at("result"), "sent");
    EXPECT_EQ(lines[1].at("result"), "sent");
    const Json& summary = lines[2].at("summary");
    EXPECT_EQ(summary.at("exitCode"), kExitOutput);
    EXPECT_EQ(summary.at("report").at("complete"), false);
    EXPECT_EQ(summary.at("report").at("error"), EFBIG);
    EXPECT_LE(fs::file_size(Report()), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Limits, StationReportLimitTest, ::testing::ValuesIn(kReportLimits),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A FIFO without a reader, or a device, in the report's place is refused at once: the station
// neither waits on it nor looks at a cooler.
TEST_F(StationTest, AReportThatIsNoRegularFileIsRefusedWithoutWaiting) {
    WritePackage(kPackageSize, Package().filename().string());
    const auto cooler = Plug(1, Fault::None);
    const fs::path fifo = folder_ / "report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& report : {fifo, fs::path("/dev/full")}) {
        SCOPED_TRACE(report.string());
        std::ostringstream out;
        err_.str({});
        // An open that waits for the FIFO's reader is given one, so that the test ends.
        std::promise<void> ended;
        std::thread reader([&fifo, done = ended.get_future()] {
            if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
                const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                done.wait();
                close(fd);
            }
        });
        const int code =
            RunOrvikFlash({"station", "--once", "--report", report.string(), Package().string()},
                          out, err_, context_);
        ended.set_value();
        reader.join();
        EXPECT_EQ(code, kExitUsage);
        EXPECT_NE(err_.str().find("orvikflash: Cannot write the report to " + report.string() +
                                  ": not a regular file."),
                  std::string::npos)
            << err_.str();
        EXPECT_EQ(cooler->ReportsReceived(), 0);
    }
}

// Under sudo the report is the invoking user's, as a recording is, and the next run appends to
// it.
TEST_F(StationTest, UnderSudoTheReportIsTheInvokingUsers) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root runs under sudo";
    }
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1, Fault::None);
    setenv("SUDO_UID", "4242", 1);
    setenv("SUDO_GID", "4343", 1);
    const int first = Run({"--once"});
    const int second = Run({"--once", "--force"});
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    EXPECT_EQ(first, kExitDone) << err_.str();
    EXPECT_EQ(second, kExitDone) << err_.str();
    struct stat status {};
    ASSERT_EQ(stat(Report().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4242u);
    EXPECT_EQ(status.st_gid, 4343u);
    EXPECT_EQ(CsvRecords(Report()).size(), 3u);
}
#endif

TEST(CsvFieldTest, EveryFieldIsQuotedAndNoneBecomesAFormula) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"1-2.3", "\"1-2.3\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+1", "\"'=1+1\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"a=b", "\"a=b\""},
    };
    for (const auto& [text, field] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CsvField(text), field);
    }
}

// A device's texts go to the terminal without what would move its cursor.
TEST(StationNameTest, ControlCharactersFromTheDeviceAreNotPrinted) {
    Flow::StationCooler cooler;
    cooler.port = "1-2";
    cooler.serial = "A\x1b[2JB\nC\x7f";
    EXPECT_EQ(StationName(cooler), "1-2 A?[2JB?C?");
    cooler.port.clear();
    cooler.serial.clear();
    EXPECT_EQ(StationName(cooler), "?");
}

// What a terminal would act on is replaced, a character at a time: C0 and DEL, the C1 controls
// U+0080 to U+009F (CSI is U+009B), and every byte that is no part of a well-formed UTF-8
// character, which a terminal reading Latin-1 would take for a C1 control itself. Every other
// character passes whole.
TEST(PrintableTest, OnlyCharactersATerminalShowsPass) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"SIM0001", "SIM0001"},
        {"a\x1b[2Jb\tc\x7f", "a?[2Jb?c?"},
        {"x\xc2\x9b"
         "31my",
         "x?31my"},                                             // CSI as UTF-8
        {"\xc2\x80\xc2\x85\xc2\x9f", "???"},                    // the first, NEL and the last C1
        {"\xc2\xa0K\xc3\xbchler \xe2\x82\xac \xf0\x9f\x98\x80", // U+00A0, ü, €, an emoji
         "\xc2\xa0K\xc3\xbchler \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\x9b"
         "31m",
         "a?31m"},                                   // CSI as a lone byte
        {"\xc0\x9b\xe0\x80\x9b", "?????"},           // overlong forms of ESC's neighbour
        {"\xe2\x82", "??"},                          // a character cut off
        {"\xed\xa0\x80\xf4\x90\x80\x80", "???????"}, // a surrogate, beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printable(c.text), c.shown) << c.text;
    }
}

// A line is cut to one column less than the terminal's, at a character's edge: a character of
// several bytes counts once and is never cut in half.
TEST(FittedTest, ALineIsCutBetweenCharacters) {
    const struct {
        const char* line;
        int columns;
        const char* fitted;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"K\xc3\xbchler", 4, "K\xc3\xbch"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 3, "\xe2\x82\xac\xe2\x82\xac"},
        {"\xe2\x82\xac\xe2\x82\xac", 3, "\xe2\x82\xac\xe2\x82\xac"},
        {"ab\xf0\x9f\x98\x80", 3, "ab"},
        {"\xe2\x82\xac", 0, "\xe2\x82\xac"}, // a width not told is 80
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fitted(c.line, c.columns), c.fitted) << c.line << " in " << c.columns;
    }
}

// The terminal's board: a line per cooler redrawn in place, its state after its name, and the
// summary under them.
TEST(StationBoardTest, EachCoolerHasALineThatRedrawsInPlace) {
    std::ostringstream out;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    StationBoard board(out, 80, [&now] { return now; });
    Flow::StationCooler first{"1-1", "SN1", "/dev/hidraw1", 0x7A4D, "F1.5"};
    Flow::StationCooler second{"1-2", "", "/dev/hidraw2", 0x7A4D, "F1.4"};
    board.Found(first, {});
    board.Found(second, {});
    EXPECT_EQ(out.str(), "1-1 SN1  checking  F1.5\x1b[K\n"
                         "done 0, skipped 0, failed 0, in progress 0\x1b[K\n"
                         "\r\x1b[2A"
                         "1-1 SN1  checking  F1.5\x1b[K\n"
                         "1-2  checking  F1.4\x1b[K\n"
                         "done 0, skipped 0, failed 0, in progress 0\x1b[K\n");
    board.UploadStart(first, 2 << 20);
    out.str({});
    // Within the redraw interval nothing is drawn; after it, the line shows percent and rate.
    now += std::chrono::milliseconds(50);
    board.Progress(first, 10.0);
    EXPECT_EQ(out.str(), "");
    now += std::chrono::milliseconds(1950);
    board.Progress(first, 50.0);
    EXPECT_EQ(out.str(), "\r\x1b[3A"
                         "1-1 SN1  sending  F1.5   50%  512.00 KiB/s\x1b[K\n"
                         "1-2  checking  F1.4\x1b[K\n"
                         "done 0, skipped 0, failed 0, in progress 0\x1b[K\n");
    Flow::StationEnd end;
    end.cooler = second;
    end.verdict = Flow::StationVerdict::Newest;
    out.str({});
    board.End(end, "Firmware was newest.", {0, 1, 0, 1});
    EXPECT_NE(out.str().find("1-2  newest  F1.4  Firmware was newest.\x1b[K\n"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("done 0, skipped 1, failed 0, in progress 1\x1b[K\n"),
              std::string::npos);
    // A cooler that is done keeps the rate it ended at.
    end.cooler = first;
    end.verdict = Flow::StationVerdict::Flashed;
    end.job.end = Flow::JobEnd::Sent;
    board.End(end, "Sent.", {1, 1, 0, 0});
    now += std::chrono::seconds(60);
    out.str({});
    board.Counts({1, 1, 0, 0});
    EXPECT_NE(out.str().find("1-1 SN1  sent, reset it  F1.5   50%  512.00 KiB/s  Sent."),
              std::string::npos)
        << out.str();
}

TEST(StationBoardTest, ALineNeverWrapsOnANarrowTerminal) {
    // A terminal that does not tell its width (0) is taken for 80 columns.
    for (const int columns : {12, 0}) {
        SCOPED_TRACE(columns);
        const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 80u;
        std::ostringstream out;
        StationBoard board(out, columns, [] { return std::chrono::steady_clock::time_point{}; });
        board.Found({"1-2.3.4.1", std::string(100, 'S'), "", 0x7A4D, "F1.5"}, {});
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), width - 1 + std::string("\x1b[K").size()) << line;
        }
    }
}

} // namespace
} // namespace flowtest
