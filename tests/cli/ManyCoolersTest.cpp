// orvikflash list and flash with several coolers present, in-process on the simulated bus: every
// cooler listed by its port and serial, and a package sent only to the cooler the user named.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace flowtest {
namespace {

using namespace OrvikFlash;
using Json = nlohmann::json;

// Twenty full chunks, so the last data frame is not a short one.
constexpr std::size_t kPackageSize = kChunk * 20;

// Plugs several simulated coolers into one bus, runs the tool in-process and asks each cooler
// afterwards what it received. Cooler n is coolers_[n - 1] and bus.Device(n - 1), so tests must
// plug numbers 1, 2, 3 in that order. The coolers are shared with the bus, which lets a test read
// them after Run returns.
class ManyCoolersTest : public FlowTest {
protected:
    // Cooler `number` (1 is the first) on port 1-<number> with serial SN<number>; `busy` when
    // another program holds it.
    std::shared_ptr<OrvikSim::SimCooler> Plug(int number, bool busy = false,
                                              const std::string& serial = {}) {
        OrvikSim::CoolerConfig config;
        config.minor = 5;
        auto cooler = std::make_shared<OrvikSim::SimCooler>(config);
        OrvikSim::DeviceTraits traits;
        traits.port = "1-" + std::to_string(number);
        traits.serial = serial.empty() ? "SN" + std::to_string(number) : serial;
        OrvikSim::SimDevice& device = bus.AddDevice(traits, cooler);
        if (busy) {
            // The device stays on the bus and only its hold is refused, so a busy cooler can still
            // be listed by port and serial.
            device.RefuseHold(kHeld);
        }
        coolers_.push_back(cooler);
        return cooler;
    }

    int Run(std::vector<std::string> args) {
        for (std::string& arg : args) {
            // PKG stands for the package path, which a table of cases cannot know since folder_
            // belongs to the fixture; only an argument equal to PKG is replaced.
            arg = arg == "PKG" ? Package().string() : arg;
        }
        out_.str({});
        err_.str({});
        return RunOrvikFlash(args, out_, err_, context_);
    }

    fs::path Package() const { return folder_ / "firmware.bin"; }

    // The coolers that got the package, by number; every other one was sent no report at all.
    std::vector<int> Flashed() const {
        std::vector<int> flashed;
        for (std::size_t i = 0; i < coolers_.size(); ++i) {
            if (coolers_[i]->Package()) {
                flashed.push_back(static_cast<int>(i + 1));
            } else {
                // An upload that broke off without a stored package shows here as a count above 0.
                // Use this after flash runs only: list asks the coolers for firmware and free
                // space, and those queries are reports too.
                EXPECT_EQ(coolers_[i]->ReportsReceived(), 0) << "cooler " << i + 1;
            }
        }
        return flashed;
    }

    std::vector<std::shared_ptr<OrvikSim::SimCooler>> coolers_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::atomic<bool> interrupted_{false};
    ToolContext context_ = [this] {
        ToolContext context;
        context.interrupted = &interrupted_;
        return context;
    }();
};

// The first cooler busy: it is listed all the same, and so is each of the others.
TEST_F(ManyCoolersTest, ListShowsEveryCoolerByItsPortSerialAndState) {
    Plug(1, true);
    Plug(2);
    Plug(3);
    EXPECT_EQ(Run({"list"}), kExitDone) << err_.str();
    std::istringstream lines(out_.str());
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);) {
        shown.push_back(line);
    }
    ASSERT_EQ(shown.size(), 3u) << out_.str();
    const std::string ready = ": ready: cooler 0x7A4D: firmware F1.5, 1073741824 bytes free";
    // A held cooler cannot be asked for its firmware, so its line names the device node instead.
    // The others show 1073741824 bytes, which is 1 GiB.
    EXPECT_NE(out_.str().find("1-1 SN1: busy: cooler 0x7A4D: " + bus.Device(0).Path() +
                              " is in use by another program\n"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("1-2 SN2" + ready), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("1-3 SN3" + ready), std::string::npos) << out_.str();
    EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(ManyCoolersTest, ListJsonNamesEachCoolerByItsPortAndSerial) {
    Plug(1, true);
    Plug(2);
    Plug(3);
    EXPECT_EQ(Run({"list", "--json"}), kExitDone) << err_.str();
    const Json report = Json::parse(out_.str());
    EXPECT_EQ(report.at("exitCode"), kExitDone);
    // Keyed by port, so the order of the list does not matter; two entries with the same port
    // would collapse into one and fail the size check.
    std::map<std::string, Json> byPort;
    for (const Json& cooler : report.at("coolers")) {
        byPort[cooler.at("port")] = cooler;
    }
    ASSERT_EQ(byPort.size(), 3u) << out_.str();
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        const Json& cooler = byPort["1-" + std::to_string(number)];
        EXPECT_EQ(cooler.at("serial"), "SN" + std::to_string(number));
        EXPECT_EQ(cooler.at("node"), bus.Device(number - 1).Path());
        EXPECT_EQ(cooler.at("productId"), "0x7A4D");
        EXPECT_EQ(cooler.at("state"), number == 1 ? "busy" : "ready");
    }
    EXPECT_EQ(byPort["1-2"].at("firmware"), "F1.5");
}

// Without --cooler, several coolers present: nothing is sent, and the tool names them.
TEST_F(ManyCoolersTest, FlashWithSeveralCoolersAndNoChoiceSendsNothing) {
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1, true);
    Plug(2);
    Plug(3);
    EXPECT_EQ(Run({"flash", "PKG"}), kExitUsage);
    EXPECT_TRUE(Flashed().empty());
    // --cooler is among the names because the message must also tell how to choose.
    for (const char* name : {"1-1 SN1", "1-2 SN2", "1-3 SN3", "--cooler"}) {
        EXPECT_NE(err_.str().find(name), std::string::npos) << name << "\n" << err_.str();
    }
    EXPECT_EQ(out_.str(), "");

    EXPECT_EQ(Run({"flash", "--json", "PKG"}), kExitUsage);
    const Json report = Json::parse(out_.str());
    EXPECT_EQ(report.at("result"), "several-coolers");
    EXPECT_EQ(report.at("exitCode"), kExitUsage);
    std::map<std::string, std::string> stateBySerial;
    for (const Json& cooler : report.at("coolers")) {
        // The states are told without a report to the cooler: Flashed() below still finds a count
        // of 0 for the ready ones.
        stateBySerial[cooler.at("serial")] = cooler.at("state");
    }
    EXPECT_EQ(stateBySerial, (std::map<std::string, std::string>{
                                 {"SN1", "busy"}, {"SN2", "ready"}, {"SN3", "ready"}}));
    EXPECT_TRUE(Flashed().empty());
    EXPECT_EQ(bus.OpenHandles(), 0);
}

// One value for --cooler and its outcome; `flashed` lists cooler numbers as Plug counts them, from
// 1.
struct ChoiceCase {
    const char* name;
    std::string cooler; // what --cooler names
    int exitCode;
    std::vector<int> flashed;
    const char* err; // a part of standard error; empty: nothing is printed there
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

// Coolers 1 to 3 are present and 1 is busy. The busy one comes last in the list of names although
// it was plugged first. SN begins all three serials and yet names none: a name must match in full.
const ChoiceCase kChoiceCases[] = {
    {"ByPort", "1-2", kExitDone, {2}, ""},
    {"BySerial", "SN3", kExitDone, {3}, ""},
    {"ABusyOne", "1-1", kExitNoAccess, {}, "The cooler is in use by another program."},
    {"OneNotPresent",
     "9-9",
     kExitNoCooler,
     {},
     "No cooler is named 9-9; present: 1-2 SN2, 1-3 SN3, 1-1 SN1."},
    {"APartOfAName", "SN", kExitNoCooler, {}, "No cooler is named SN;"},
};

class FlashChoiceTest : public ManyCoolersTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(FlashChoiceTest, FlashSendsOnlyToTheCoolerNamed) {
    const ChoiceCase& c = GetParam();
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1, true);
    Plug(2);
    Plug(3);
    EXPECT_EQ(Run({"flash", "--cooler", c.cooler, "PKG"}), c.exitCode) << err_.str();
    // An empty list here also means that no cooler got a single report, by the check inside
    // Flashed().
    EXPECT_EQ(Flashed(), c.flashed);
    for (const int number : c.flashed) {
        ExpectStored(*coolers_[static_cast<std::size_t>(number - 1)]);
    }
    // An empty `err` is the stricter case: standard error must hold nothing at all, where a search
    // for an empty string would pass on whatever was printed.
    if (*c.err != '\0') {
        EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
    } else {
        EXPECT_EQ(err_.str(), "");
    }
    EXPECT_EQ(bus.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, FlashChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A name that is one cooler's port and another's serial names both: neither is sent to.
TEST_F(ManyCoolersTest, FlashToANameOfTwoCoolersSendsNothing) {
    WritePackage(kPackageSize, Package().filename().string());
    // Port 1-1 has serial 1-2, and the next cooler has port 1-2, so the name matches one by serial
    // and the other by port. Ports get no precedence, and the answer is kExitUsage, as with no
    // choice at all.
    Plug(1, false, "1-2");
    Plug(2);
    EXPECT_EQ(Run({"flash", "--cooler", "1-2", "PKG"}), kExitUsage);
    EXPECT_TRUE(Flashed().empty());
    EXPECT_NE(err_.str().find("Several coolers are named 1-2: 1-1 1-2, 1-2 SN2."),
              std::string::npos)
        << err_.str();
}

// One cooler present needs no --cooler, and --cooler names it all the same.
TEST_F(ManyCoolersTest, FlashToTheOnlyCoolerNeedsNoChoice) {
    WritePackage(kPackageSize, Package().filename().string());
    Plug(1);
    EXPECT_EQ(Run({"flash", "PKG"}), kExitDone) << err_.str();
    EXPECT_EQ(Flashed(), std::vector<int>{1});
    EXPECT_EQ(Run({"flash", "--cooler", "SN1", "PKG"}), kExitDone) << err_.str();
    // A wrong name is refused even when just one cooler is present: the tool does not fall back to
    // it.
    EXPECT_EQ(Run({"flash", "--cooler", "SN2", "PKG"}), kExitNoCooler) << err_.str();
}

} // namespace
} // namespace flowtest
