// The progress text in a locale with a decimal comma, as a user's environment may set it.
#include <dialog/DialogLogic.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dialogtest {
namespace {

struct SendingCase {
    const char* name;
    double value;
    const char* text;
};

const SendingCase kSendingCases[] = {
    {"Zero", 0.0, "Firmware Sending: 0.00%."},
    {"Half", 50.0, "Firmware Sending: 50.00%."},
    {"OneThird", 100.0 / 3, "Firmware Sending: 33.33%."},
    {"RoundsUpToAHundred", 99.999, "Firmware Sending: 100.00%."},
};

void PrintTo(const SendingCase& c, std::ostream* out) {
    *out << c.name << " (" << c.value << ")";
}

// A locale with a decimal comma, and the LOCPATH it is found through (empty: the system's).
// Empty `name`: none could be had.
struct CommaLocale {
    std::string name;
    std::string path;
};

#if defined(_WIN32)
CommaLocale FindCommaLocale() {
    for (const char* name : {"de-DE", "German_Germany.1252", "German"}) {
        const std::string previous = std::setlocale(LC_ALL, nullptr);
        const bool comma = std::setlocale(LC_ALL, name) != nullptr &&
                           std::string_view(std::localeconv()->decimal_point) == ",";
        std::setlocale(LC_ALL, previous.c_str());
        if (comma) {
            return {name, ""};
        }
    }
    return {};
}
#else
bool HasDecimalComma(const char* name) {
    const locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{});
    if (locale == locale_t{}) {
        return false;
    }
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
    if (posix_spawnp(&child, "localedef", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another test process may compile it at the same time: each compiles into a folder of its
// own and renames that into place, and the loser's rename fails on the winner's folder.
CommaLocale CompiledCommaLocale() {
    namespace fs = std::filesystem;
    const fs::path folder = ORVIK_DIALOG_LOCALE_DIR;
    const fs::path locale = folder / "de_DE.UTF-8";
    std::error_code error;
    if (!fs::exists(locale / "LC_NUMERIC", error)) {
        const fs::path scratch = folder / ("compiling-" + std::to_string(getpid()));
        fs::create_directories(scratch, error);
        if (CompileGermanLocale(scratch / "de_DE.UTF-8")) {
            fs::rename(scratch / "de_DE.UTF-8", locale, error);
        }
        fs::remove_all(scratch, error);
    }
    if (!fs::exists(locale / "LC_NUMERIC", error)) {
        return {};
    }
    return {"de_DE.UTF-8", folder.string()};
}

CommaLocale FindCommaLocale() {
    if (HasDecimalComma("de_DE.UTF-8")) {
        return {"de_DE.UTF-8", ""};
    }
    return CompiledCommaLocale();
}
#endif

// The process's locale set as a user's environment sets it (a toolkit calls
// setlocale(LC_ALL, "") with the user's LANG), and the one before put back at the end.
class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const CommaLocale& locale)
        : previous_(std::setlocale(LC_ALL, nullptr)) {
#if !defined(_WIN32)
        if (const char* path = std::getenv("LOCPATH")) {
            previousPath_ = path;
        }
        if (!locale.path.empty()) {
            setenv("LOCPATH", locale.path.c_str(), 1);
        }
#endif
        std::setlocale(LC_ALL, locale.name.c_str());
    }
    ~ScopedProcessLocale() {
#if !defined(_WIN32)
        // LOCPATH first: while it is set, glibc looks in its folders alone and would not find
        // an installed locale to go back to.
        if (previousPath_) {
            setenv("LOCPATH", previousPath_->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
#endif
        std::setlocale(LC_ALL, previous_.c_str());
    }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

private:
    std::string previous_;
    std::optional<std::string> previousPath_;
};

// Any formatting gives a point under the C locale; the text must keep it for a user whose
// locale writes a decimal comma.
class SendingTextTest : public ::testing::TestWithParam<SendingCase> {
protected:
    static void SetUpTestSuite() { s_commaLocale = FindCommaLocale(); }

    void SetUp() override {
        if (s_commaLocale.name.empty()) {
            GTEST_SKIP() << "no locale with a decimal comma: de_DE.UTF-8 is not installed and "
                            "localedef could not compile one (Debian's package locales holds "
                            "its source, locales-all the compiled locale)";
        }
        locale_.emplace(s_commaLocale);
        ASSERT_STREQ(std::localeconv()->decimal_point, ",")
            << "setlocale(LC_ALL, \"" << s_commaLocale.name << "\") did not take";
    }

    static inline CommaLocale s_commaLocale;
    std::optional<ScopedProcessLocale> locale_;
};

TEST_P(SendingTextTest, HasTwoDecimalsAndAPoint) {
    EXPECT_EQ(Dialog::DialogLogic::SendingText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Progress, SendingTextTest, ::testing::ValuesIn(kSendingCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace dialogtest
