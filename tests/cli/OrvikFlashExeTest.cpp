// orvikflash.exe itself, started as Windows starts a program: with its command line in UTF-16.
// Wine has no cooler, so the device check ends the command before the package is opened; the
// JSON result names the package all the same, which shows how the argument arrived and how the
// tool writes it back.
#include "OrvikFlashTool.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct ProgramRun {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// orvikflash.exe in this test program's folder.
std::wstring ToolPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return (std::filesystem::path(std::wstring(buffer.data(), length)).parent_path() /
            L"orvikflash.exe")
        .wstring();
}

class Handle {
public:
    Handle() = default;
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE* Out() { return &handle_; }
    HANDLE Get() const { return handle_; }
    void Close() {
        if (handle_ != nullptr) {
            CloseHandle(std::exchange(handle_, nullptr));
        }
    }

private:
    HANDLE handle_ = nullptr;
};

std::string ReadToEnd(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read != 0) {
        text.append(buffer, read);
    }
    return text;
}

// Runs orvikflash.exe with `arguments` and collects both its outputs. Each is read on a thread
// of its own, so that neither can fill up and stall the tool.
ProgramRun RunTool(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Out(), outWrite.Out(), &inheritable, 0) ||
        !CreatePipe(errRead.Out(), errWrite.Out(), &inheritable, 0) ||
        !SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0)) {
        ADD_FAILURE() << "no pipes: " << GetLastError();
        return {};
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    std::wstring commandLine = L"\"" + ToolPath() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "orvikflash.exe did not start: " << GetLastError();
        return {};
    }
    Handle processHandle;
    *processHandle.Out() = process.hProcess;
    CloseHandle(process.hThread);
    // The tool has its own copies; with these closed, its outputs end when it exits.
    outWrite.Close();
    errWrite.Close();

    ProgramRun run;
    std::thread errReader([&] { run.err = ReadToEnd(errRead.Get()); });
    run.out = ReadToEnd(outRead.Get());
    errReader.join();
    WaitForSingleObject(processHandle.Get(), INFINITE);
    GetExitCodeProcess(processHandle.Get(), &run.exitCode);
    return run;
}

std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(OrvikFlashExeTest, TakesItsArgumentsInUnicodeAndNamesThePackageInUtf8) {
    const std::filesystem::path package =
        std::filesystem::temp_directory_path() / L"прошивка-Ελληνικά-固件.bin";

    const ProgramRun run = RunTool(L"flash --json \"" + package.wstring() + L"\"");

    EXPECT_EQ(run.exitCode, static_cast<DWORD>(OrvikFlash::kExitNoCooler)) << run.err;
    EXPECT_NE(run.err.find("Device was not found."), std::string::npos) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["result"], "no-cooler");
    EXPECT_EQ(report["package"]["path"], Utf8Text(package));
}

// Paths are never options: a path that begins with "/" (Windows takes either slash) is the
// package, not a Windows-style option that CLI11 would otherwise read (`/v` as --verbose, any
// other as an unknown one).
TEST(OrvikFlashExeTest, APathBeginningWithASlashIsThePackage) {
    for (const char* path : {"/fw/x.pkg", "/v", "/json"}) {
        const std::string text(path);
        const ProgramRun run = RunTool(L"flash --json " + std::wstring(text.begin(), text.end()));

        EXPECT_EQ(run.exitCode, static_cast<DWORD>(OrvikFlash::kExitNoCooler))
            << path << ": " << run.err;
        const auto report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << path << ": " << run.out << run.err;
        EXPECT_EQ(report["package"]["path"], text) << path;
    }
}

// "/?" is the help, as Windows' own console programs have it, of the tool and of a command; any
// other argument beginning with "/", and "/?" after "--", is still a path.
TEST(OrvikFlashExeTest, SlashQuestionMarkPrintsTheHelp) {
    const struct {
        const wchar_t* args;
        const char* usage;
    } cases[] = {
        {L"/?", "Usage: orvikflash [OPTIONS] SUBCOMMAND"},
        {L"flash /?", "Usage: orvikflash flash [OPTIONS] [PACKAGE]"},
        {L"flash --json /?", "Usage: orvikflash flash [OPTIONS] [PACKAGE]"},
    };
    for (const auto& entry : cases) {
        const ProgramRun run = RunTool(entry.args);

        EXPECT_EQ(run.exitCode, static_cast<DWORD>(OrvikFlash::kExitDone)) << run.err;
        EXPECT_NE(run.out.find(entry.usage), std::string::npos) << run.out << run.err;
        EXPECT_NE(run.out.find("Exit codes:"), std::string::npos) << run.out;
    }
    for (const wchar_t* args : {L"flash --json -- /?", L"flash --json /??"}) {
        const ProgramRun run = RunTool(args);

        EXPECT_EQ(run.exitCode, static_cast<DWORD>(OrvikFlash::kExitNoCooler)) << run.err;
        const auto report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
        EXPECT_EQ(report["package"]["path"].get<std::string>().substr(0, 2), "/?");
    }
}

} // namespace
