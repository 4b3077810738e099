// A seeded random-fault campaign: `orvikflash flash --json` run a few hundred times in-process on
// the simulated bus, each run with one fault drawn at random, each judged against what the
// simulated cooler really had. The bus runs on simulated time, so a reply seconds late costs
// nothing. ORVIK_FAULT_SEED chooses another seed and ORVIK_FAULT_RUNS another number of runs
// (HACKING.md); a failure names the seed, the run and its fault.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace flowtest {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kDefaultSeed = 20270102;
constexpr int kDefaultRuns = 300;
constexpr std::uint64_t kAmpleSpace = kGiB;
// Before the upload: two version queries (the cooler is on F1.5) and the free-space query.
constexpr int kQueries = 3;
constexpr int kFreeSpaceReport = 3;
constexpr int kLatestReplyMs = 6000;

enum class FaultKind { VanishAfter, RefusedReport, LateFirstReply, RefusedOpen, FreeSpace };

struct Fault {
    FaultKind kind;
    int value = 0; // K, the lateness in ms, or the open's error
    std::uint64_t freeSpace = kAmpleSpace;

    std::string Text() const {
        switch (kind) {
        case FaultKind::VanishAfter:
            return "vanishes after report " + std::to_string(value);
        case FaultKind::RefusedReport:
            return "refuses report " + std::to_string(value);
        case FaultKind::LateFirstReply:
            return "first reply " + std::to_string(value) + " ms late";
        case FaultKind::RefusedOpen:
            return "open refused with error " + std::to_string(value);
        case FaultKind::FreeSpace:
            break;
        }
        return std::to_string(freeSpace) + " bytes free";
    }
};

// A number from the environment, or `otherwise` where it is unset or no number.
std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return otherwise;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? value : otherwise;
}

int Between(std::mt19937_64& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// One fault for a run whose flash takes `reports` reports in all, the end frame last.
Fault Draw(std::mt19937_64& random, int reports, std::size_t packageSize) {
    const auto kind = static_cast<FaultKind>(Between(random, 0, 4));
    Fault fault{kind};
    switch (kind) {
    case FaultKind::VanishAfter:
    case FaultKind::RefusedReport:
        fault.value = Between(random, 1, reports + 1);
        break;
    case FaultKind::LateFirstReply:
        fault.value = Between(random, 0, kLatestReplyMs);
        break;
    case FaultKind::RefusedOpen: {
        const int errors[] = {kDenied, kHeld, kOtherOpenError};
        fault.value = errors[Between(random, 0, 2)];
        break;
    }
    case FaultKind::FreeSpace:
        fault.freeSpace = packageSize - 2 + static_cast<std::uint64_t>(Between(random, 0, 4));
        break;
    }
    return fault;
}

// How long a run may take at most: each query's bounded wait, and the upload's pauses.
std::chrono::milliseconds Bound(int dataFrames) {
    return std::chrono::milliseconds(kQueries * Cooler::ReplyWaitMs + Cooler::StartFramePauseMs +
                                     dataFrames * Cooler::DataFramePauseMs +
                                     Cooler::EndFramePauseMs);
}

// Whether the fault leaves the flash nothing to stop it: the run must then send the package.
bool Harmless(const Fault& fault, int reports, std::size_t packageSize) {
    switch (fault.kind) {
    case FaultKind::VanishAfter:
        return fault.value > reports;
    case FaultKind::RefusedReport:
        // A refused version query is asked again or leaves the version unknown.
        return fault.value > reports || fault.value < kFreeSpaceReport;
    case FaultKind::LateFirstReply:
        // Every query before the free-space query gives up after its wait; the free-space reply
        // queues behind the late one and is still in time within the third wait.
        return fault.value < kQueries * Cooler::ReplyWaitMs;
    case FaultKind::RefusedOpen:
        return false;
    case FaultKind::FreeSpace:
        return fault.freeSpace >= packageSize;
    }
    return false;
}

class FaultCampaignTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("orvik-fault-campaign-" + std::to_string(ProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A package of `size` bytes, different each run.
    fs::path WritePackage(std::size_t size, std::mt19937_64& random) {
        package_.resize(size);
        for (std::uint8_t& byte : package_) {
            byte = static_cast<std::uint8_t>(random());
        }
        fs::path path = folder_ / "firmware.bin";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(package_.data()),
                   static_cast<std::streamsize>(package_.size()));
        return path;
    }

    // One flash with `fault`, judged; its result.
    std::string FlashAndJudge(const Fault& fault, const fs::path& packagePath) {
        const std::size_t size = package_.size();
        const int dataFrames = static_cast<int>((size + kChunk - 1) / kChunk);
        const int reports = kQueries + 1 + dataFrames + 1;

        OrvikSim::SimHidBackend bus;
        bus.SetLogging(false);
        bus.SetSimulatedTime(true);
        const OrvikSim::ScopedBackend installed(bus);
        OrvikSim::CoolerConfig config;
        config.major = 1;
        config.minor = 5;
        config.keepPackageBytes = true;
        const auto cooler = OrvikSim::AddCooler(bus, 0x7A4D, config);
        cooler->SetFreeStorage(fault.freeSpace);
        switch (fault.kind) {
        case FaultKind::VanishAfter:
            cooler->VanishAfter(fault.value);
            break;
        case FaultKind::RefusedReport:
            cooler->FailWrite(fault.value);
            break;
        case FaultKind::LateFirstReply:
            cooler->DelayReplies(1, std::chrono::milliseconds(fault.value));
            break;
        case FaultKind::RefusedOpen:
            bus.Device(0).RefuseOpen(fault.value);
            break;
        case FaultKind::FreeSpace:
            break;
        }

        std::ostringstream out;
        std::ostringstream err;
        std::atomic<bool> interrupted{false};
        OrvikFlash::ToolContext context;
        context.interrupted = &interrupted;
        const auto start = bus.Now();
        const int code =
            OrvikFlash::RunOrvikFlash({"flash", "--json", packagePath.string()}, out, err, context);
        const auto took = bus.Now() - start;

        EXPECT_EQ(bus.OpenHandles(), 0) << "the tool left the cooler open";
        EXPECT_LE(took, Bound(dataFrames))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        Json report;
        try {
            report = Json::parse(out.str());
        } catch (const Json::exception& e) {
            ADD_FAILURE() << "no JSON object: " << e.what() << "\n" << out.str();
            return {};
        }
        if (!report.is_object() || !report.contains("result") || !report.contains("exitCode")) {
            ADD_FAILURE() << "not the tool's object: " << out.str();
            return {};
        }
        std::string result = report["result"].get<std::string>();
        SCOPED_TRACE("result " + result + "; " + report.dump());
        EXPECT_EQ(report["exitCode"], code);

        const std::optional<OrvikSim::StoredPackage> stored = cooler->Package();
        const bool storedWhole = stored.has_value() && stored->bytes == package_;
        const bool wentAwayBeforeEnd =
            fault.kind == FaultKind::VanishAfter && fault.value < reports;
        const bool refusedUploadFrame = fault.kind == FaultKind::RefusedReport &&
                                        fault.value > kQueries && fault.value <= reports;
        const bool space = fault.freeSpace >= size;

        if (result == "sent") {
            EXPECT_EQ(code, OrvikFlash::kExitDone);
            EXPECT_TRUE(report["failure"].is_null()) << "sent with a failure";
            EXPECT_TRUE(storedWhole) << "sent, and the cooler has no whole package";
            EXPECT_FALSE(wentAwayBeforeEnd) << "sent to a cooler gone before the end frame";
            EXPECT_FALSE(refusedUploadFrame) << "sent past a refused frame";
            EXPECT_TRUE(space) << "sent to a cooler without the space";
        } else {
            EXPECT_NE(code, OrvikFlash::kExitDone);
        }
        if (Harmless(fault, reports, size)) {
            EXPECT_EQ(result, "sent") << "nothing stood in the way";
        }
        if (report.contains("freeBytes")) {
            EXPECT_EQ(report["freeBytes"], fault.freeSpace) << "a free space the cooler never had";
        }
        if (result == "no-space" && space) {
            EXPECT_FALSE(report.contains("freeBytes"))
                << "a space refusal for space that was there";
        }
        if (fault.kind == FaultKind::RefusedOpen) {
            EXPECT_EQ(cooler->ReportsReceived(), 0);
        }
        const Json& state = report["cooler"];
        if (state.value("state", "") == "ready") {
            // The cooler is on F1.5: the JSON tells that, or that it never learnt it.
            EXPECT_EQ(state["version"].is_null(), state["firmware"].is_null()) << state;
            if (!state["version"].is_null()) {
                EXPECT_EQ(state["version"], 15);
                EXPECT_EQ(state["firmware"], "F1.5");
            }
            EXPECT_EQ(state["newest"], false);
        }
        EXPECT_TRUE(cooler->Violations().empty());
        return result;
    }

    fs::path folder_;
    std::vector<std::uint8_t> package_;
};

TEST_F(FaultCampaignTest, EveryFlashEndsAsTheCoolerReallyWas) {
    const std::uint64_t seed = FromEnvironment("ORVIK_FAULT_SEED", kDefaultSeed);
    const auto runs = static_cast<int>(FromEnvironment("ORVIK_FAULT_RUNS", kDefaultRuns));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORVIK_FAULT_SEED)");
    std::mt19937_64 random(seed);
    std::map<std::string, int> results;
    int run = 0;
    for (; run < runs && !HasFailure(); ++run) {
        const auto size = static_cast<std::size_t>(Between(random, 1, 24 * kChunk));
        const fs::path packagePath = WritePackage(size, random);
        const int reports = kQueries + 1 + static_cast<int>((size + kChunk - 1) / kChunk) + 1;
        const Fault fault = Draw(random, reports, size);
        SCOPED_TRACE("run " + std::to_string(run) + ": a package of " + std::to_string(size) +
                     " bytes, the cooler " + fault.Text());
        ++results[FlashAndJudge(fault, packagePath)];
    }
    std::string tally;
    for (const auto& [result, count] : results) {
        tally += " " + result + " " + std::to_string(count);
    }
    std::cout << run << " flashes:" << tally << "\n";
    // Enough runs to meet every kind of fault end with a package sent and with one refused.
    if (runs >= kDefaultRuns) {
        EXPECT_GT(results["sent"], 0);
        EXPECT_GT(results["send-failed"], 0);
        EXPECT_GT(results["no-space"], 0);
    }
}

} // namespace
} // namespace flowtest
