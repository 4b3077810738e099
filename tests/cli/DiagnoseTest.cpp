// `orvikflash diagnose` on the simulated bus: the zip's files, read back with libzip, for no
// cooler, a cooler and a busy one; what never goes in; a name that is taken; a file that cannot
// be written.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"

#include <flow/Diagnostics.h>
#include <flow/RunLog.h>

#include <nlohmann/json.hpp>

#include <zip.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace flowtest {
namespace {

using namespace OrvikFlash;

// Every file of the zip at `path`, by name.
std::map<std::string, std::string> ReadZip(const fs::path& path) {
    std::map<std::string, std::string> files;
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks, so a damaged archive fails here
    // rather than in a later read.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "zip error " << error;
    if (archive == nullptr) {
        return files;
    }
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
        // Sized to the uncompressed length, so one zip_fread takes the whole file; a short read or
        // -1 fails the comparison.
        std::string text(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        EXPECT_EQ(zip_fread(file, text.data(), text.size()), static_cast<zip_int64_t>(stat.size));
        zip_fclose(file);
        files[stat.name] = text;
    }
    zip_close(archive);
    return files;
}

enum class Bus { NoCooler, Cooler, BusyCooler };

// One bus and what coolers.json must say of it; `state` is read only when `coolers` is above 0.
struct DiagnoseCase {
    const char* name;
    Bus bus;
    std::size_t coolers;
    const char* state; // of the one cooler
};

const DiagnoseCase kCases[] = {
    {"NoCooler", Bus::NoCooler, 0, ""},
    {"ACooler", Bus::Cooler, 1, "ready"},
    {"ABusyCooler", Bus::BusyCooler, 1, "busy"},
};

// Runs the tool in-process with HOME set to folder_, so that paths under it count as the user's
// home and must not appear in full in the bundle. The logs go below the same folder, where a
// diagnose run finds the log of the Run before it. TEST_F cases share this fixture but have no
// parameter, so they must not call GetParam.
class DiagnoseTest : public FlowTest, public ::testing::WithParamInterface<DiagnoseCase> {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        const char* home = std::getenv("HOME");
        savedHome_ = home != nullptr ? home : "";
        setenv("HOME", folder_.c_str(), 1);
        context_.interrupted = &interrupted_;
        context_.logFolder = folder_ / ".local" / "state" / "orvikflasher";
    }
    void TearDown() override {
        setenv("HOME", savedHome_.c_str(), 1);
        FlowTest::TearDown();
    }
    int Run(const std::vector<std::string>& args) {
        out_.str({});
        err_.str({});
        return RunOrvikFlash(args, out_, err_, context_);
    }
    // The path the tool printed.
    fs::path Printed() const {
        std::string text = out_.str();
        // The line end is not part of the path; with nothing printed the result is an empty path.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return fs::path(text);
    }

    std::ostringstream out_;
    std::ostringstream err_;
    std::atomic<bool> interrupted_{false};
    ToolContext context_;
    std::string savedHome_;
};

TEST_P(DiagnoseTest, TheZipHoldsWhatItListsAndNeitherThePackageNorTheHome) {
    const DiagnoseCase& c = GetParam();
    const fs::path package = folder_ / "firmware.bin";
    WritePackage(kChunk * 8, package.filename().string());
    if (c.bus != Bus::NoCooler) {
        AddCooler(1, 5);
    }
    // The run before: a flash, whose log names the package.
    Run({"flash", package.string()});
    // The hold is refused only now, so the flash above met a free cooler in this case too. That
    // run's exit code goes unchecked because without a cooler it cannot succeed; only the log it
    // leaves matters here.
    if (c.bus == Bus::BusyCooler) {
        bus.Device(0).RefuseHold(kHeld);
    }
    const fs::path zip = folder_ / "bundle.zip";
    ASSERT_EQ(Run({"diagnose", zip.string()}), kExitDone) << err_.str();
    EXPECT_EQ(Printed(), zip);
    const std::map<std::string, std::string> files = ReadZip(zip);

    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& [name, text] : files) {
        names.push_back(name);
    }
    std::vector<std::string> logs;
    std::string previous;
    for (const auto& [name, text] : files) {
        if (name.rfind("logs/", 0) == 0) {
            // Cut at the first '-', so logs/previous-x becomes logs/previous. The map is sorted by
            // name, so the comparison below asks for exactly one current log and one previous, in
            // that order.
            logs.push_back(name.substr(0, name.find('-')));
        }
        if (name.rfind("logs/previous-", 0) == 0) {
            previous = text;
        }
    }
    EXPECT_EQ(logs, (std::vector<std::string>{"logs/current", "logs/previous"}));
    for (const char* wanted :
         {"README.txt", "version.txt", "system.txt", "coolers.json", "access.txt"}) {
        EXPECT_EQ(files.count(wanted), 1u) << wanted;
    }
    // The list names every other file.
    const std::string& readme = files.at("README.txt");
    for (const std::string& name : names) {
        if (name != "README.txt") {
            // An entry reads as two spaces, the name, a space and an opening bracket, so a name
            // that is only part of a longer one does not pass.
            EXPECT_NE(readme.find("  " + name + " ("), std::string::npos) << name << "\n" << readme;
        }
    }
    EXPECT_NE(files.at("version.txt").find("orvikflash 1."), std::string::npos);
    EXPECT_NE(files.at("version.txt").find(", commit "), std::string::npos)
        << files.at("version.txt");
    EXPECT_NE(files.at("system.txt").find("kernel: "), std::string::npos);
    const nlohmann::json coolers = nlohmann::json::parse(files.at("coolers.json"));
    // ASSERT, because the [0] below needs an element.
    ASSERT_EQ(coolers["coolers"].size(), c.coolers);
    if (c.coolers > 0) {
        EXPECT_EQ(coolers["coolers"][0]["state"], c.state);
        EXPECT_TRUE(coolers["coolers"][0].contains("serial"));
        EXPECT_NE(files.at("access.txt").find(bus.Device(0).Path() + ": "), std::string::npos)
            << files.at("access.txt");
    }
    EXPECT_NE(files.at("access.txt").find("udev rule: "), std::string::npos);
    EXPECT_NE(files.at("access.txt").find("plugdev"), std::string::npos);

    // The package is folder_/firmware.bin and HOME is folder_, so the log must write
    // ~/firmware.bin.
    EXPECT_NE(previous.find("flash ~/firmware.bin"), std::string::npos) << previous;
    // The first 64 bytes stand for the whole package: a file that held it from the start would
    // contain them. ReadZip has unpacked the text, so compression cannot hide a match.
    const std::string packageBytes(package_.begin(), package_.begin() + 64);
    for (const auto& [name, text] : files) {
        EXPECT_EQ(text.find(folder_.string()), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find(packageBytes), std::string::npos) << name;
    }
    EXPECT_EQ(bus.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, DiagnoseTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// bundle.zip and bundle-2.zip are both taken, so the number goes on to 3. The run still ends with
// kExitDone, and standard output names the file really written.
TEST_F(DiagnoseTest, AFileThereAlreadyIsKeptAndTheZipGetsANewName) {
    std::ofstream(folder_ / "bundle.zip") << "someone's own file";
    std::ofstream(folder_ / "bundle-2.zip") << "another";
    ASSERT_EQ(Run({"diagnose", (folder_ / "bundle.zip").string()}), kExitDone) << err_.str();
    EXPECT_EQ(Printed(), folder_ / "bundle-3.zip");
    EXPECT_NE(err_.str().find("bundle.zip exists; the diagnostics go to a new file."),
              std::string::npos)
        << err_.str();
    // "someone's own file" is 18 bytes, fewer than even an empty zip, which takes 22, so an
    // overwritten file would show in its size.
    EXPECT_EQ(fs::file_size(folder_ / "bundle.zip"), 18u);
    EXPECT_EQ(ReadZip(folder_ / "bundle-3.zip").count("README.txt"), 1u);
}

// Recorded, the diagnose run's own traffic goes into the bundle too: a recording of summaries.
TEST_F(DiagnoseTest, ItsOwnRecordingGoesIntoTheZip) {
    AddCooler(1, 5);
    const fs::path zip = folder_ / "bundle.zip";
    // The option stands before the command, and the bundle holds the recording as recording.jsonl,
    // not under the name given here.
    ASSERT_EQ(Run({"--record", (folder_ / "rec.jsonl").string(), "diagnose", zip.string()}),
              kExitDone)
        << err_.str();
    const std::map<std::string, std::string> files = ReadZip(zip);
    ASSERT_EQ(files.count("recording.jsonl"), 1u);
    EXPECT_NE(files.at("recording.jsonl").find(R"("dataFrames":"summary")"), std::string::npos);
    EXPECT_NE(files.at("recording.jsonl").find(R"("op":"device")"), std::string::npos);
}

TEST_F(DiagnoseTest, AZipThatCannotBeWrittenSaysWhy) {
    // The parent folder does not exist, and the tool must not create it. The message gives the
    // path in full, although it lies under HOME. Standard output stays empty, so a script that
    // reads the path from there gets none.
    const fs::path zip = folder_ / "no such folder" / "bundle.zip";
    EXPECT_EQ(Run({"diagnose", zip.string()}), kExitOutput);
    EXPECT_NE(err_.str().find("orvikflash: Cannot write the diagnostics to " + zip.string() + ": "),
              std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("No such file or directory"), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");
}

} // namespace
} // namespace flowtest
