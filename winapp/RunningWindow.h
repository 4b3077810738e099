// One window for the program, as native programs have it: a second start finds the window that
// runs already, hands it the package named on its command line and brings it to the front, then
// ends, instead of opening another window over the first.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>

namespace WinApp {

// The message a second start sends the running window, through WM_COPYDATA: its package, or
// nothing when it names none; the window comes to the front either way.
inline constexpr ULONG_PTR kHandOverTag = 0x4F464C31;
// The longest path handed over, in UTF-16 units: Windows' own bound on a long path.
inline constexpr std::size_t kLongestHandedPath = 32767;

// Marks `window` as the program's running window, for a second start to find, until it is
// unmarked (before the window is destroyed).
void MarkRunningWindow(HWND window);
void UnmarkRunningWindow(HWND window);

// What a second start does: hands `package` to the running window and lets it come to the
// front; false when no window runs or it did not answer.
bool HandToRunningWindow(const std::optional<std::filesystem::path>& package);
// Whether `data` is a second start's hand-over, and its package if it names one.
bool IsHandOver(const COPYDATASTRUCT& data);
std::optional<std::filesystem::path> HandedPackage(const COPYDATASTRUCT& data);
// Restores `window` if it is minimised and puts it in front, for a second start.
void BringToFront(HWND window);

// Held by the first start for its life: the named mutex of this user's session that tells a
// second start that a window runs, or is about to.
class FirstStart {
public:
    FirstStart();
    // Whether another start of this session held it first.
    bool AnotherRuns() const { return another_; }

private:
    struct HandleCloser {
        void operator()(HANDLE handle) const { CloseHandle(handle); }
    };
    std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser> mutex_;
    bool another_ = false;
};

// What a second start does while the first start's window may still be opening: hands over
// until the window answers or `patienceMs` has passed.
bool HandToStartingWindow(const std::optional<std::filesystem::path>& package, DWORD patienceMs);

} // namespace WinApp
