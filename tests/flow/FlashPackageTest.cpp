// The flash job: its checks in order, what each ends in, and the upload it runs when they pass.
#include "FlowTestSupport.h"

#include <flow/FlowCheck.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>

#if !defined(_WIN32)
#include "RefusedLocks.h"

#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>

namespace flowtest {
namespace {

using Flow::JobEnd;

class FlashPackageTest : public FlowTest {
protected:
    // A cooler at F1.5, opened by the device check as the front ends do.
    std::shared_ptr<OrvikSim::SimCooler> OpenCooler(std::uint64_t freeStorage = kGiB) {
        auto cooler = AddCooler(1, 5);
        cooler->SetFreeStorage(freeStorage);
        Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
        EXPECT_EQ(check.state.access, Flow::Access::Ready);
        link_ = std::move(check.cooler);
        bus.ClearEvents();
        return cooler;
    }

    void TearDown() override {
        link_.Close();
        FlowTest::TearDown();
    }

    Flow::JobOutcome Flash(const fs::path& path) {
        Flow::JobHooks hooks;
        hooks.log = log_.Sink();
        hooks.onUploadStart = [this](std::uintmax_t size) { starts_.push_back(size); };
        return Flow::FlashPackage(link_, path, hooks);
    }

    // The cooler OpenCooler opened.
    Cooler::Link link_;
    LogLines log_;
    std::vector<std::uintmax_t> starts_;
};

#if defined(_WIN32)
// The codes Windows refuses a directory and a held package with, as CreateFileW gives them.
constexpr char kDirectoryRefused[] = "Open file failed, Error: 5.";
constexpr char kHeldRefused[] = "Open file failed, Error: 32.";
#else
constexpr char kDirectoryRefused[] = "Open file failed, Error: 21.";
constexpr char kHeldRefused[] = "Open file failed, Error: 11.";
#endif

enum class Package { None, Directory, Fifo, LinkLoop, Locked, File, Huge };

struct JobCase {
    const char* name;
    Package package;
    std::uintmax_t size;
    std::uint64_t freeStorage;
    bool silent; // the cooler stops answering after the device check
    JobEnd end;
    const char* text;
};

constexpr char kNoSpace[] = "SD Card was not found or space not enough.";
constexpr char kFinished[] = "Send Finish, please reset your cooler to flash.";

const JobCase kJobCases[] = {
    {"FileLost", Package::None, 0, kGiB, false, JobEnd::PackageLost, "Firmware file was lost."},
    {"DirectoryInItsPlace", Package::Directory, 0, kGiB, false, JobEnd::PackageUnreadable,
     kDirectoryRefused},
#if !defined(_WIN32)
    // A FIFO would block a plain open for ever. Windows keeps its named pipes out of folders,
    // so no package can be one there.
    {"FifoInItsPlace", Package::Fifo, 0, kGiB, false, JobEnd::PackageUnreadable,
     "Open file failed, Error: 22."},
    // A link to itself leads to no file, yet the package is not lost: its open tells why.
    {"LoopOfLinksInItsPlace", Package::LinkLoop, 0, kGiB, false, JobEnd::PackageUnreadable,
     "Open file failed, Error: 40."},
#endif
    {"LockedPackage", Package::Locked, 1000, kGiB, false, JobEnd::PackageUnreadable, kHeldRefused},
    {"ExactFit", Package::File, 1000, 1000, false, JobEnd::Sent, kFinished},
    {"OneByteOver", Package::File, 1001, 1000, false, JobEnd::NoSpace, kNoSpace},
    {"SilentFreeStorageQuery", Package::File, 1, kGiB, true, JobEnd::NoSpace, kNoSpace},
    {"EmptyPackage", Package::File, 0, 0, false, JobEnd::Sent, kFinished},
    {"TwoGiB", Package::Huge, 2 * kGiB, ~0ull, false, JobEnd::PackageTooLarge,
     "Firmware file is too large."},
    // One byte less is no longer too large: the space test refuses it instead.
    {"JustUnderTwoGiB", Package::Huge, 2 * kGiB - 1, 2 * kGiB - 2, false, JobEnd::NoSpace,
     kNoSpace},
};

void PrintTo(const JobCase& c, std::ostream* out) {
    *out << c.name;
}

class JobOutcomeTest : public FlashPackageTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(JobOutcomeTest, EndsWhereItsCheckSays) {
    const JobCase& c = GetParam();
    const auto cooler = OpenCooler(c.freeStorage);
    if (c.silent) {
        cooler->SetSilent(true);
    }
    const fs::path path = folder_ / "ITEPKG03.PKG";
    std::optional<ForeignHold> hold;
    switch (c.package) {
    case Package::None:
        break;
    case Package::Directory:
        fs::create_directory(path);
        break;
    case Package::Fifo:
#if !defined(_WIN32)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#endif
        break;
    case Package::LinkLoop:
        fs::create_symlink(path.filename(), path);
        break;
    case Package::Locked:
        WritePackage(c.size);
        hold.emplace(path);
        ASSERT_TRUE(hold->Holds());
        break;
    case Package::File:
        WritePackage(c.size);
        break;
    case Package::Huge:
        WritePackage(0);
        fs::resize_file(path, c.size);
        break;
    }
    const int reportsBefore = cooler->ReportsReceived();

    const Flow::JobOutcome outcome = Flash(path);
    hold.reset();

    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.text, c.text);
    const bool sent = c.end == JobEnd::Sent;
    EXPECT_EQ(outcome.Succeeded(), sent);
    EXPECT_EQ(outcome.uploadStarted, sent);
    EXPECT_EQ(starts_, sent ? std::vector<std::uintmax_t>{c.size} : std::vector<std::uintmax_t>{});
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), sent ? 1 : 0);
    if (sent) {
        ExpectStored(*cooler);
    }
    // The free space is asked for after the package is found and before it is opened.
    if (c.package == Package::None) {
        EXPECT_EQ(cooler->ReportsReceived(), reportsBefore) << "no exchange with the cooler";
    } else {
        EXPECT_EQ(Writes(kFreeStorageQuery), 1);
    }
    if (c.end == JobEnd::PackageUnreadable) {
        EXPECT_EQ(outcome.failure.step, Cooler::FailedStep::OpenPackage);
        EXPECT_NE(outcome.failure.error, 0);
    }
    if (c.end == JobEnd::NoSpace) {
        EXPECT_EQ(outcome.packageSize, c.size);
        EXPECT_EQ(outcome.freeStorage,
                  c.silent ? std::nullopt : std::optional<std::uint64_t>(c.freeStorage));
        EXPECT_EQ(outcome.failure.step,
                  c.silent ? Cooler::FailedStep::Reply : Cooler::FailedStep::None);
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, JobOutcomeTest, ::testing::ValuesIn(kJobCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashPackageTest, WithoutAPathTheJobLooksNowhere) {
    const auto cooler = OpenCooler();
    const int reportsBefore = cooler->ReportsReceived();
    const Flow::JobOutcome outcome = Flash({});
    EXPECT_EQ(outcome.end, JobEnd::PackageLost);
    EXPECT_EQ(outcome.text, "Firmware file was lost.");
    EXPECT_EQ(cooler->ReportsReceived(), reportsBefore);
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"no package to look for"})) << log_.Text();
}

TEST_F(FlashPackageTest, AChosenFileReachesTheCoolerAsItsPackageWithProgressToTheEnd) {
    const auto cooler = OpenCooler();
    const fs::path path = WritePackage(kChunk * 40 + 9, "cooler firmware 1.6.bin");
    std::atomic<double> progress{-1.0};
    std::vector<double> heard;
    Flow::JobHooks hooks;
    hooks.progress = &progress;
    hooks.onProgress = [&](double percent) { heard.push_back(percent); };

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, hooks);

    ASSERT_TRUE(outcome.Succeeded());
    ExpectStored(*cooler);
    // One percentage per full data frame, then 100 once the end frame is out.
    ASSERT_EQ(heard.size(), 41u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.front(), 0.0);
    EXPECT_LT(heard[heard.size() - 2], 100.0);
    EXPECT_EQ(heard.back(), 100.0);
    EXPECT_EQ(progress.load(), 100.0);
}

// A storage card that is busy for two seconds makes the cooler take a report that late; the
// write's bound, the same on both platforms, lets the upload wait for it.
TEST_F(FlashPackageTest, AReportTakenTwoSecondsLateDoesNotFailTheUpload) {
    const auto cooler = OpenCooler();
    WritePackage(kChunk * 20);
    // The free-storage query, the start frame, then the tenth data frame.
    bus.Device(0).StallWrite(12, std::chrono::seconds(2));

    const Flow::JobOutcome outcome = Flash(folder_ / "ITEPKG03.PKG");

    ASSERT_TRUE(outcome.Succeeded()) << log_.Text();
    ExpectStored(*cooler);
}

TEST_F(FlashPackageTest, ACoolerThatVanishesMidUploadEndsTheJobWithItsCause) {
    const auto cooler = OpenCooler();
    WritePackage(kChunk * 60);
    // The free-storage query, the start frame and 18 data frames get through.
    cooler->VanishAfter(20);

    const Flow::JobOutcome outcome = Flash(folder_ / "ITEPKG03.PKG");

    EXPECT_EQ(outcome.end, JobEnd::SendFailed);
    EXPECT_EQ(outcome.text, "Send failed, please reconnect your cooler.");
    EXPECT_TRUE(outcome.uploadStarted);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_EQ(outcome.failure.step, Cooler::FailedStep::Write);
    EXPECT_EQ(outcome.failure.frame, 19);
    EXPECT_EQ(outcome.failure.frames, 62);
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"upload stopped", "frame 19 of 62"}))
        << log_.Text();
}

TEST_F(FlashPackageTest, TheCancelFlagStopsTheUploadBetweenFrames) {
    const auto cooler = OpenCooler();
    WritePackage(kChunk * 60);
    const int reportsBefore = cooler->ReportsReceived();
    std::atomic<bool> cancel{false};
    // Report 1 is the free-storage query, 2 the start frame: the flag goes up with data frame 10.
    bus.Device(0).SetModel(std::make_shared<ReportHook>(cooler, 12, [&] { cancel = true; }));
    Flow::JobHooks hooks;
    hooks.cancel = &cancel;

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, folder_ / "ITEPKG03.PKG", hooks);

    EXPECT_EQ(outcome.end, JobEnd::Cancelled);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_EQ(outcome.failure.step, Cooler::FailedStep::Cancelled);
    EXPECT_EQ(outcome.failure.frame, 11);
    EXPECT_EQ(cooler->ReportsReceived(), reportsBefore + 12);
    EXPECT_TRUE(cooler->UploadInProgress()) << "no end frame went out";
}

#if !defined(_WIN32)
TEST_F(FlashPackageTest, APackageOnAFileSystemThatCannotLockIsSentAndTheLogSaysSo) {
    const auto cooler = OpenCooler();
    const fs::path path = WritePackage(kChunk * 3 + 5);
    const CoolerTest::RefusedLocks refused(ENOLCK);

    const Flow::JobOutcome outcome = Flash(path);

    EXPECT_EQ(outcome.end, JobEnd::Sent);
    ExpectStored(*cooler);
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning,
                         {"without a lock", std::system_category().message(ENOLCK)}))
        << log_.Text();
}
#endif

// What changes on disk once the checks have passed: the lock binds only programs that lock the
// file too, so another program may still cut it short. The job sends what it checked, or stops
// with a package failure; it never reports a package it did not send as sent.
enum class Change { CutBeforeTheUpload, CutMidUpload, ReplacedBeforeTheUpload };

struct ChangeCase {
    const char* name;
    Change change;
    JobEnd end;
};

class PackageChangeTest : public FlashPackageTest,
                          public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PackageChangeTest, TheJobSendsWhatItCheckedOrStopsWithAPackageFailure) {
    const ChangeCase& c = GetParam();
    const auto cooler = OpenCooler();
    // More data frames than the upload reads ahead, so a cut in mid-upload is met.
    const std::uintmax_t size = kChunk * 300 + 9;
    const fs::path path = WritePackage(size);
    const std::vector<std::uint8_t> checked = package_;
    std::error_code ignored;
    Flow::JobHooks hooks;
    hooks.log = log_.Sink();
    hooks.onUploadStart = [&](std::uintmax_t) {
        if (c.change == Change::CutBeforeTheUpload) {
            fs::resize_file(path, 1000);
        } else if (c.change == Change::ReplacedBeforeTheUpload) {
            WritePackage(500, "NEW.PKG");
            // Windows keeps the open package in place; Linux swaps the name, not our file.
            fs::rename(folder_ / "NEW.PKG", path, ignored);
        }
    };
    if (c.change == Change::CutMidUpload) {
        // Report 1 is the free-storage query, 2 the start frame.
        bus.Device(0).SetModel(
            std::make_shared<ReportHook>(cooler, 3, [&] { fs::resize_file(path, 1000); }));
    }

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, hooks);

    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.packageSize, size) << "the size that was checked";
    if (c.end == JobEnd::Sent) {
        package_ = checked;
        ExpectStored(*cooler);
        return;
    }
    EXPECT_EQ(outcome.text, "Send failed, please reconnect your cooler.");
    EXPECT_EQ(outcome.failure.step, Cooler::FailedStep::ReadPackage);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), c.change == Change::CutMidUpload ? 1 : 0)
        << "a package that cannot be read at all sends nothing";
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"upload stopped", "reading the package failed"}))
        << log_.Text();
}

const ChangeCase kChangeCases[] = {
#if !defined(_WIN32)
    {"CutBeforeTheUpload", Change::CutBeforeTheUpload, JobEnd::PackageReadFailed},
    {"CutMidUpload", Change::CutMidUpload, JobEnd::PackageReadFailed},
#endif
    {"ReplacedBeforeTheUpload", Change::ReplacedBeforeTheUpload, JobEnd::Sent},
};

INSTANTIATE_TEST_SUITE_P(Changes, PackageChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
