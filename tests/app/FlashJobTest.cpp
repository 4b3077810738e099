// The flash job, started by a click on "Begin", against a simulated cooler.
#include "AppTestSupport.h"

#include "OrvikFlasherApp.h"

#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace apptest {
namespace {

constexpr std::size_t kChunk = 253;
constexpr std::uint8_t kUploadControl = 0xF1;
constexpr std::uint8_t kUploadStart = 0x01;
constexpr std::uint8_t kFreeStorageQuery = 0xFA;
constexpr std::uint8_t kVersionQuery = 0xD6;

bool IsProgressText(const QString& text) {
    return text.startsWith("Firmware Sending: ");
}

double ProgressOf(const QString& text) {
    return text.mid(QString("Firmware Sending: ").size()).chopped(2).toDouble();
}

// A package that takes the upload long enough to act while it runs: one pause of 1 ms a frame.
class FlashJobTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        m_bus.SetRealSleep(true);
    }

    std::shared_ptr<OrvikSim::SimCooler> StartWithCooler() {
        auto cooler = AddCooler(1, 5);
        ShowDialog();
        EXPECT_TRUE(Begin().isEnabled());
        return cooler;
    }

    static void ExpectStored(const OrvikSim::SimCooler& cooler,
                             const std::vector<std::uint8_t>& package) {
        const auto stored = cooler.Package();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->name, kPackageName);
        EXPECT_EQ(stored->mode, kUploadMode);
        EXPECT_EQ(stored->bytes, package);
        EXPECT_TRUE(cooler.Violations().empty());
    }

    // Until the buttons are disabled and the first progress text is shown.
    bool WaitForUpload() {
        return QTest::qWaitFor([this] { return !Begin().isEnabled() && IsProgressText(Status()); },
                               10000);
    }
};

TEST_F(FlashJobTest, WholeJobFromAClickOnBegin) {
    const auto cooler = StartWithCooler();
    const auto package = WritePackage(kChunk * 150 + 77);
    BannerRecorder recorder(*m_dialog);

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    QTest::qWait(50);

    // The job enables the buttons again before the progress thread writes its last text, so
    // the last progress text may still be on the banner when they come back.
    std::vector<double> shown;
    bool enabledAgain = false;
    for (const Frame& frame : recorder.Frames()) {
        if (!IsProgressText(frame.text))
            continue;
        EXPECT_EQ(frame.begin, frame.cancel);
        if (frame.begin) {
            enabledAgain = true;
            continue;
        }
        EXPECT_FALSE(enabledAgain) << "progress after the upload: " << frame.text.toStdString();
        EXPECT_TRUE(frame.text.endsWith("%.")) << frame.text.toStdString();
        EXPECT_EQ(frame.text.indexOf('.') + 3, frame.text.indexOf('%')) << "two decimals";
        shown.push_back(ProgressOf(frame.text));
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_GE(shown.front(), 0.0);
    EXPECT_LE(shown.back(), 100.0);
    EXPECT_LT(shown.front(), shown.back());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

    EXPECT_EQ(Status(), "Send Finish, please reset your cooler to flash.");
    EXPECT_EQ(recorder.Frames().back().text, Status());
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    ExpectStored(*cooler, package);
}

constexpr char kNoSpace[] = "SD Card was not found or space not enough.";
constexpr char kFinished[] = "Send Finish, please reset your cooler to flash.";

TEST_F(FlashJobTest, AJobThatEndsInACheckShowsItsTextWithTheButtonsEnabled) {
    const auto cooler = StartWithCooler();
    cooler->SetFreeStorage(999);
    WritePackage(1000);
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Status(), kNoSpace);
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());

    std::filesystem::remove(PackagePath());
    std::filesystem::create_directory(PackagePath());
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Status(), "Open file failed, Error: 21.");
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), 0);
}

TEST_F(FlashJobTest, UnplugMidUploadEndsInTheFailureTextWhichStaysUntilACoolerIsBack) {
    const LogCapture log;
    const auto cooler = StartWithCooler();
    WritePackage(kChunk * 60);
    // The free-storage query, the start frame and 18 data frames get through.
    cooler->VanishAfter(20);

    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());

    const QString failed = QStringLiteral("Send failed, please reconnect your cooler.");
    EXPECT_EQ(Status(), failed);
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    EXPECT_FALSE(cooler->Package().has_value());
    // Frame 0 is the start frame; 62 frames in all: start, 60 data, end.
    EXPECT_TRUE(log.Has({"orvik.job", "upload stopped", "frame 19 of 62"}))
        << log.Lines().join('\n').toStdString();

    // The removal's check finds no cooler, and the reason stays readable.
    const DeviceBroadcastInterface removal = InterfaceRecord("1044:7A4D");
    m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(removal));
    EXPECT_EQ(Status(), failed);
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());

    AddCooler(1, 5, 0x7A52);
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(InterfaceRecord("1044:7A52")));
    EXPECT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(Begin().isEnabled());
}

TEST_F(FlashJobTest, AJobAfterAFailedUploadKeepsNoStaleFailure) {
    const auto cooler = StartWithCooler();
    WritePackage(kChunk * 60);
    cooler->VanishAfter(20);
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_EQ(Status(), "Send failed, please reconnect your cooler.");

    // Replugged; this time the package does not fit, so no upload starts.
    const DeviceBroadcastInterface record = InterfaceRecord("1044:7A4D");
    m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(record));
    AddCooler(1, 5)->SetFreeStorage(999);
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(record));
    ASSERT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_EQ(Status(), kNoSpace);

    // Nothing of the earlier failure is left to keep: the unplug shows that no cooler is there.
    bus.Device(1).Unplug();
    m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(record));
    EXPECT_EQ(Status(), kNoDevice);
    EXPECT_FALSE(Begin().isEnabled());
}

TEST_F(FlashJobTest, WithoutItsOwnPathTheProgramLooksNowhereElseForThePackage) {
    const LogCapture log;
    const auto cooler = StartWithCooler();
    WritePackage(100);
    SetProgramLink("/nonexistent/exe");
    const int reportsBefore = cooler->ReportsReceived();

    ClickBegin();
    const bool ended = WaitForJobEnd();
    SetProgramLink("/proc/self/exe");

    ASSERT_TRUE(ended);
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_EQ(cooler->ReportsReceived(), reportsBefore);
    EXPECT_TRUE(log.Has({"orvik.job", "own path"}));
}

TEST_F(FlashJobTest, APackageOnlyInTheCurrentDirectoryIsNotFound) {
    const auto cooler = StartWithCooler();
    const std::filesystem::path elsewhere =
        std::filesystem::temp_directory_path() / "orvik-current-directory";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / kPackageName) << "package";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere);

    ClickBegin();
    const bool ended = WaitForJobEnd();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(elsewhere);

    ASSERT_TRUE(ended);
    EXPECT_EQ(Status(), "Firmware file was lost.");
    EXPECT_EQ(Writes(kFreeStorageQuery), 0);
}

TEST_F(FlashJobTest, BeginAndCloseRequestsWhileTheJobChecksAreIgnored) {
    const auto cooler = StartWithCooler();
    WritePackage(100);
    // The free-storage query goes unanswered for a while: the buttons are still enabled.
    cooler->SetSilent(true);

    ClickBegin();
    ASSERT_TRUE(m_dialog->IsJobRunning());
    ASSERT_TRUE(Cancel().isEnabled());
    ClickBegin();
    QTest::mouseClick(&Cancel(), Qt::LeftButton);
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    m_dialog->close();
    EXPECT_TRUE(m_dialog->isVisible());

    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Writes(kFreeStorageQuery), 1) << "one job only";
    EXPECT_EQ(Status(), kNoSpace);
    EXPECT_TRUE(m_dialog->isVisible());

    QTest::mouseClick(&Cancel(), Qt::LeftButton);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(FlashJobTest, BeginAndCloseRequestsDuringTheUploadAreIgnored) {
    const auto cooler = StartWithCooler();
    const auto package = WritePackage(kChunk * 150);

    ClickBegin();
    ASSERT_TRUE(WaitForUpload());
    m_dialog->OnBnClickedBegin();
    m_dialog->OnBnClickedCancel();
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    m_dialog->close();
    EXPECT_TRUE(m_dialog->isVisible());

    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), 1);
    ExpectStored(*cooler, package);
    EXPECT_EQ(Status(), kFinished);
}

TEST_F(FlashJobTest, NotificationDuringTheJobIsDeferredUntilItEnds) {
    const auto cooler = StartWithCooler();
    WritePackage(kChunk * 150);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    const int versionQueries = Writes(kVersionQuery);

    ClickBegin();
    ASSERT_TRUE(WaitForUpload());
    const int snapshots = m_bus.Calls(OrvikSim::Op::Snapshot);
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival)), FALSE);
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(arrival)), FALSE);
    EXPECT_EQ(m_bus.Calls(OrvikSim::Op::Snapshot), snapshots) << "g_device left to the job";
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_FALSE(Cancel().isEnabled());
    EXPECT_TRUE(IsProgressText(Status()));

    ASSERT_TRUE(WaitForJobEnd());
    // One check, after the job: F1.5 asks for the version as a number and as text.
    EXPECT_EQ(Writes(kVersionQuery), versionQueries + 2);
    EXPECT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    EXPECT_TRUE(cooler->Violations().empty());
}

TEST_F(AppTest, OpenFailedMessageBoxFromTheJobThreadWaitsForOk) {
    ThreadMailbox uiThread;
    Cooler::SetMessageHandler(MakeMessageBoxHandler(uiThread));
    WritePackage(10);
    const int lockFd = open(PackagePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
    std::atomic<bool> done{false};
    bool uploaded = true;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool doneWhileShown = true;
    // The box runs a nested event loop on this thread; the timer answers it from there.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        text = box->text();
        buttons = box->standardButtons();
        icon = box->icon();
        doneWhileShown = done;
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(20);
    std::thread job([&] {
        uploaded = Cooler::UploadPackage(PackagePath(), kUploadMode, nullptr);
        done = true;
    });

    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }));
    job.join();
    close(lockFd);
    Cooler::SetMessageHandler(nullptr);
    EXPECT_EQ(text, "Open file failed.");
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_FALSE(doneWhileShown) << "the job waits for the user";
    EXPECT_FALSE(uploaded);
}

struct FormatCase {
    const char* name;
    double value;
    const char* text;
};

const FormatCase kFormatCases[] = {
    {"Zero", 0.0, "Firmware Sending: 0.00%."},
    {"Half", 50.0, "Firmware Sending: 50.00%."},
    {"OneThird", 100.0 / 3, "Firmware Sending: 33.33%."},
    {"RoundsUpToAHundred", 99.999, "Firmware Sending: 100.00%."},
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name << " (" << c.value << ")";
}

// A locale with a decimal comma: de_DE.UTF-8 where it is installed, else compiled once with
// localedef into the build tree and found through LOCPATH. Empty `name`: none could be had.
struct CommaLocale {
    std::string name;
    std::string path; // LOCPATH's value; empty for an installed locale
};

bool HasDecimalComma(const char* name) {
    const locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (locale == locale_t{})
        return false;
    const bool comma = std::string_view(nl_langinfo_l(RADIXCHAR, locale)) == ",";
    freelocale(locale);
    return comma;
}

// Runs `localedef -i de_DE -f UTF-8 OUTPUT`; whether it made the locale.
bool CompileGermanLocale(const std::filesystem::path& output) {
    const std::string target = output.string();
    char* const argv[] = {const_cast<char*>("localedef"),
                          const_cast<char*>("-i"),
                          const_cast<char*>("de_DE"),
                          const_cast<char*>("-f"),
                          const_cast<char*>("UTF-8"),
                          const_cast<char*>(target.c_str()),
                          nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "localedef", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another test process may compile it at the same time: each compiles into a folder of its
// own and renames that into place, and the loser's rename fails on the winner's folder.
CommaLocale CompiledCommaLocale() {
    namespace fs = std::filesystem;
    const fs::path folder = ORVIK_APP_LOCALE_DIR;
    const fs::path locale = folder / "de_DE.UTF-8";
    std::error_code error;
    if (!fs::exists(locale / "LC_NUMERIC", error)) {
        const fs::path scratch = folder / ("compiling-" + std::to_string(getpid()));
        fs::create_directories(scratch, error);
        if (CompileGermanLocale(scratch / "de_DE.UTF-8"))
            fs::rename(scratch / "de_DE.UTF-8", locale, error);
        fs::remove_all(scratch, error);
    }
    if (!fs::exists(locale / "LC_NUMERIC", error))
        return {};
    return {"de_DE.UTF-8", folder.string()};
}

CommaLocale FindCommaLocale() {
    if (HasDecimalComma("de_DE.UTF-8"))
        return {"de_DE.UTF-8", ""};
    return CompiledCommaLocale();
}

// The process's locale set as a user's environment sets it (QApplication calls
// setlocale(LC_ALL, "") with the user's LANG), and the one before put back at the end.
class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const CommaLocale& locale)
        : m_previous(setlocale(LC_ALL, nullptr)) {
        if (const char* path = std::getenv("LOCPATH"))
            m_previousPath = path;
        if (!locale.path.empty())
            setenv("LOCPATH", locale.path.c_str(), 1);
        setlocale(LC_ALL, locale.name.c_str());
    }
    ~ScopedProcessLocale() {
        // LOCPATH first: while it is set, glibc looks in its folders alone and would not find
        // an installed locale to go back to.
        if (m_previousPath)
            setenv("LOCPATH", m_previousPath->c_str(), 1);
        else
            unsetenv("LOCPATH");
        setlocale(LC_ALL, m_previous.c_str());
    }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

private:
    std::string m_previous;
    std::optional<std::string> m_previousPath;
};

// Under the C locale any printf gives a point; the text must keep it for a user whose locale
// writes a decimal comma.
class FormatTextTest : public ::testing::TestWithParam<FormatCase> {
protected:
    static void SetUpTestSuite() { s_commaLocale = FindCommaLocale(); }

    void SetUp() override {
        if (s_commaLocale.name.empty())
            GTEST_SKIP() << "no locale with a decimal comma: de_DE.UTF-8 is not installed and "
                            "localedef could not compile one into "
                         << ORVIK_APP_LOCALE_DIR
                         << " (Debian's package locales holds its source, locales-all the "
                            "compiled locale)";
        m_locale.emplace(s_commaLocale);
        ASSERT_STREQ(localeconv()->decimal_point, ",")
            << "setlocale(LC_ALL, \"" << s_commaLocale.name << "\") did not take";
    }

    static inline CommaLocale s_commaLocale;
    std::optional<ScopedProcessLocale> m_locale;
};

TEST_P(FormatTextTest, ProgressHasTwoDecimalsAndAPoint) {
    EXPECT_EQ(FormatText(kTextSending, GetParam().value).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Progress, FormatTextTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FormatText, CutsTheResultAt1023Characters) {
    const std::string longText(3000, 'x');
    EXPECT_EQ(FormatText("%s", longText.c_str()).size(), kFormatTextLimit);
    EXPECT_EQ(FormatText("%s", std::string(1000, 'y').c_str()).size(), 1000);
    EXPECT_EQ(Flow::OpenFailedText(11), "Open file failed, Error: 11.");
}

} // namespace
} // namespace apptest
