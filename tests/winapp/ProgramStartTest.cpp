// OrvikFlasher.exe started as a user starts it, a process of its own looked at from outside:
// with the show command of the start (`start /min`), and started a second time with a package,
// which goes to the window already open instead of a second window.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return (std::filesystem::path(std::wstring(buffer.data(), length)).parent_path() /
            L"OrvikFlasher.exe")
        .wstring();
}

// A started program, ended when the test is done with it, however it went.
class Program {
public:
    Program(const std::wstring& arguments, WORD showCommand) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = showCommand;
        std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + arguments;
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_)) {
            ADD_FAILURE() << "OrvikFlasher.exe did not start: " << GetLastError();
            process_ = {};
        }
    }
    ~Program() {
        if (process_.hProcess == nullptr)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    DWORD Id() const { return process_.dwProcessId; }
    // The exit code once the program has ended within `limit`; STILL_ACTIVE while it runs.
    DWORD ExitCode(std::chrono::milliseconds limit) const {
        DWORD code = STILL_ACTIVE;
        if (process_.hProcess != nullptr &&
            WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) ==
                WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

struct WindowSearch {
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK TakeVisibleWindowOf(HWND window, LPARAM search) {
    auto* wanted = reinterpret_cast<WindowSearch*>(search);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != wanted->process || !IsWindowVisible(window) ||
        GetWindow(window, GW_OWNER) != nullptr)
        return TRUE;
    wanted->found = window;
    return FALSE;
}

// The program's shown top-level window, once it shows; null when it did not within 30 s.
HWND WindowOf(const Program& program) {
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
        WindowSearch search{program.Id()};
        EnumWindows(&TakeVisibleWindowOf, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr)
            return search.found;
    }
    return nullptr;
}

std::wstring TitleOf(HWND window) {
    std::wstring title(512, L'\0');
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return title;
}

TEST(ProgramStartTest, OpensAsTheStartSaysAndASecondStartHandsItsPackageToTheFirstWindow) {
    const Program first(L"", SW_SHOWMINNOACTIVE);
    HWND window = WindowOf(first);
    ASSERT_NE(window, nullptr) << "the program's window never showed";
    EXPECT_TRUE(IsIconic(window)) << "the start's show command was not followed";

    const std::filesystem::path package =
        std::filesystem::temp_directory_path() / L"second-start.pkg";
    const Program second(L"\"" + package.wstring() + L"\"", SW_SHOWNORMAL);

    EXPECT_EQ(second.ExitCode(30s), 0u) << "the second start stayed";
    EXPECT_FALSE(IsIconic(window)) << "the running window was not brought back";
    EXPECT_NE(TitleOf(window).find(L"second-start.pkg"), std::wstring::npos)
        << "the package did not reach the running window";
    EXPECT_EQ(first.ExitCode(0ms), static_cast<DWORD>(STILL_ACTIVE));
}

} // namespace
