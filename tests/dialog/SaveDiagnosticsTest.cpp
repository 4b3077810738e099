// "Save Diagnostics…": the bundle made on a worker into the window's folder, what the user is
// told of it, and the window's own cooler in it as the logic knows it.
#include "DialogTestSupport.h"

#include <dialog/WindowFacts.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <thread>

namespace dialogtest {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<fs::path> ZipsIn(const fs::path& folder) {
    std::vector<fs::path> zips;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".zip") {
            zips.push_back(entry.path());
        }
    }
    std::sort(zips.begin(), zips.end());
    return zips;
}

class SaveDiagnosticsTest : public LogicTest {
protected:
    struct Told {
        std::string text;
        bool failed;
    };

    void SetUp() override {
        LogicTest::SetUp();
        downloads_ = folder_ / "Downloads";
        fs::create_directories(downloads_);
    }

    // The window, with a stand-in for the facts unless `realFacts`.
    Dialog::DialogLogic& ShowSaving(bool realFacts = false) {
        Dialog::Window window = MakeWindow();
        window.diagnosticsFolder = downloads_;
        window.diagnosticsSource = [this] {
            Flow::DiagnosticsSource source;
            source.version = "dialog tests 1.2";
            source.logFolder = folder_ / "logs";
            return source;
        };
        window.tell = [this](const std::string& text, bool failed) {
            EXPECT_TRUE(tasks_.IsOwnerThread()) << "told off the window's thread";
            told_.push_back({text, failed});
        };
        if (!realFacts) {
            window.gatherDiagnostics = [this](const Flow::DiagnosticsSource& source,
                                              const std::optional<Flow::HeldCooler>& held) {
                if (release_.valid()) {
                    release_.wait();
                }
                gatheredOn_ = std::this_thread::get_id();
                held_ = held;
                Flow::DiagnosticsFacts facts;
                facts.version = source.version;
                facts.devicesJson = R"({"coolers":[],"exitCode":3})";
                return facts;
            };
        }
        logic_ = std::make_unique<Dialog::DialogLogic>(std::move(window), defaultPackage_);
        logic_->OnInitialised();
        return *logic_;
    }

    // "Save Diagnostics…", and the wait until the logic has told the user what came of it.
    void Save() {
        const std::size_t before = told_.size();
        logic_->OnSaveDiagnosticsItem();
        EXPECT_FALSE(Current().saveDiagnosticsEnabled) << "the item is off while it saves";
        ASSERT_TRUE(RunUntil([&] { return told_.size() > before; }));
        EXPECT_FALSE(logic_->IsSavingDiagnostics());
        EXPECT_TRUE(Current().saveDiagnosticsEnabled);
    }

    fs::path downloads_;
    std::vector<Told> told_;
    std::optional<std::thread::id> gatheredOn_;
    std::optional<Flow::HeldCooler> held_;
    // Set, the stand-in waits for it before it hands its facts.
    std::shared_future<void> release_;
};

TEST_F(SaveDiagnosticsTest, SavesOnAWorkerIntoTheFolderAndSaysWhere) {
    AddCooler(1, 5);
    ShowSaving();
    Save();

    const std::vector<fs::path> zips = ZipsIn(downloads_);
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].filename().string().rfind("orvikflasher-diagnostics-", 0), 0u);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_FALSE(told_[0].failed);
    EXPECT_EQ(told_[0].text, Dialog::DiagnosticsSavedText(zips[0]));
    EXPECT_TRUE(told_[0].text.starts_with("Diagnostics saved to ")) << told_[0].text;
    // Stored, not compressed: the window's version is there as written.
    EXPECT_NE(ReadBytes(zips[0]).find("dialog tests 1.2"), std::string::npos);
    ASSERT_TRUE(gatheredOn_.has_value());
    EXPECT_NE(*gatheredOn_, std::this_thread::get_id()) << "gathered on the window's thread";
    // The logic hands the cooler it holds, as its check found it.
    ASSERT_TRUE(held_.has_value());
    EXPECT_EQ(held_->names.node, bus.Device(0).Path());
    EXPECT_EQ(held_->state.access, Flow::Access::Ready);
    EXPECT_EQ(held_->state.status, kPrompt);
}

TEST_F(SaveDiagnosticsTest, AFileThereIsNeverWrittenOver) {
    ShowSaving();
    std::ofstream(downloads_ / Flow::DiagnosticsName()) << "the user's own";
    Save();
    Save();

    std::size_t untouched = 0;
    for (const fs::path& zip : ZipsIn(downloads_)) {
        untouched += ReadBytes(zip) == "the user's own" ? 1 : 0;
    }
    EXPECT_EQ(untouched, 1u);
    EXPECT_EQ(ZipsIn(downloads_).size(), 3u);
    ASSERT_EQ(told_.size(), 2u);
    EXPECT_NE(told_[0].text, told_[1].text) << "each bundle has a name of its own";
    EXPECT_FALSE(held_.has_value()) << "no cooler, none held";
}

struct UnwritableCase {
    const char* name;
    int error;
    void (*make)(const fs::path& folder);
};

// The platform's codes: errno values on Linux, Win32 codes on Windows.
#if defined(_WIN32)
constexpr int kNoFolder = ERROR_PATH_NOT_FOUND;
constexpr int kNotAFolder = ERROR_PATH_NOT_FOUND;
#else
constexpr int kNoFolder = ENOENT;
constexpr int kNotAFolder = ENOTDIR;
#endif

const UnwritableCase kUnwritable[] = {
    {"AFolderThatIsNot", kNoFolder, [](const fs::path&) {}},
    {"AFileInTheFoldersPlace", kNotAFolder,
     [](const fs::path& folder) { std::ofstream(folder) << "x"; }},
};

class UnwritableFolderTest : public SaveDiagnosticsTest,
                             public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableFolderTest, IsSaidWithThePlatformsText) {
    fs::remove_all(downloads_);
    GetParam().make(downloads_);
    ShowSaving();
    Save();

    ASSERT_EQ(told_.size(), 1u);
    EXPECT_TRUE(told_[0].failed);
    std::string platformText = std::system_category().message(GetParam().error);
    // Windows' texts end with a full stop and a line break of their own.
    platformText.erase(platformText.find_last_not_of(". \r\n") + 1);
    EXPECT_TRUE(told_[0].text.starts_with("Cannot save the diagnostics to ")) << told_[0].text;
    EXPECT_TRUE(told_[0].text.ends_with(": " + platformText + "."))
        << told_[0].text << "\nexpected: " << platformText;
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"the diagnostics were not saved"}))
        << log_.Text();
}

INSTANTIATE_TEST_SUITE_P(Folders, UnwritableFolderTest, ::testing::ValuesIn(kUnwritable),
                         [](const auto& param) { return std::string(param.param.name); });

// A cooler that arrives while the bundle is made is checked once it is saved: the check would
// find the cooler the bundle's sweep holds busy.
TEST_F(SaveDiagnosticsTest, ADeviceCheckAskedForMeanwhileRunsOnceItIsSaved) {
    std::promise<void> release;
    release_ = release.get_future().share();
    ShowSaving();
    ASSERT_EQ(Current().status, kNoDevice);
    logic_->OnSaveDiagnosticsItem();
    AddCooler(1, 5);
    logic_->OnDeviceChange("\\\\?\\HID#VID_1044&PID_7A4D#7&1a2b3c4d&0&0000#{4d1e55b2}");
    tasks_.RunPending();
    EXPECT_EQ(Current().status, kNoDevice) << "checked while the bundle was made";
    release.set_value();
    ASSERT_TRUE(RunUntil([this] { return !told_.empty(); }));
    EXPECT_EQ(Current().status, kPrompt);
    EXPECT_TRUE(Current().beginEnabled);
}

// With the flows' own facts: the cooler the window holds open is ready in the bundle, not busy.
TEST_F(SaveDiagnosticsTest, TheWindowsOwnCoolerIsNotTakenForBusy) {
    AddCooler(1, 5);
    ShowSaving(true);
    ASSERT_TRUE(Current().beginEnabled);
    Save();

    const std::vector<fs::path> zips = ZipsIn(downloads_);
    ASSERT_EQ(zips.size(), 1u);
    const std::string bytes = ReadBytes(zips[0]);
    EXPECT_NE(bytes.find(R"("state":"ready")"), std::string::npos);
    EXPECT_EQ(bytes.find(R"("state":"busy")"), std::string::npos);
    EXPECT_NE(bytes.find(R"("exitCode":0)"), std::string::npos);
    // The window still holds its cooler, and "Begin" still sends to it.
    EXPECT_TRUE(Current().beginEnabled);
    EXPECT_EQ(Current().status, kPrompt);
}

} // namespace
} // namespace dialogtest
