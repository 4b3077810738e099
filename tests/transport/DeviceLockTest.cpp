// The Windows backend's device lock on its own: one holder of a path at a time, in this process
// and across processes. It needs no device: the lock is a named object of the system, which Wine
// keeps as Windows does.
#include "DeviceLock.h"
#include "HolderProcess.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using NymFirmware::Platform::DeviceLock;

// A path of this test process alone, so that parallel runs do not meet.
std::wstring CoolerPath(const wchar_t* product = L"7A4D") {
    return L"\\\\?\\HID#VID_1044&PID_" + std::wstring(product) + L"#7&" +
           std::to_wstring(::GetCurrentProcessId()) +
           L"&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
}

std::wstring Lowered(std::wstring path) {
    for (wchar_t& c : path) {
        c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    return path;
}

TEST(DeviceLockTest, OneHolderAtATimeWhateverThePathsSpelling) {
    const struct {
        const char* name;
        std::wstring held;
        std::wstring other;
        DWORD otherGets;
    } cases[] = {
        {"the same path", CoolerPath(), CoolerPath(), ERROR_SHARING_VIOLATION},
        {"in other letter case", CoolerPath(), Lowered(CoolerPath()), ERROR_SHARING_VIOLATION},
        {"beyond ASCII in other letter case", CoolerPath() + L"\u00C4\u0416",
         CoolerPath() + L"\u00E4\u0436", ERROR_SHARING_VIOLATION},
        {"another device", CoolerPath(), CoolerPath(L"7A52"), ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        {
            DeviceLock held;
            ASSERT_EQ(held.Acquire(c.held), ERROR_SUCCESS) << c.name;
            DeviceLock other;
            EXPECT_EQ(other.Acquire(c.other), c.otherGets) << c.name;
        }
        DeviceLock afterwards;
        EXPECT_EQ(afterwards.Acquire(c.other), ERROR_SUCCESS) << c.name << ": released";
    }
}

TEST(DeviceLockTest, AnotherProcessFindsAHeldPathBusy) {
    {
        DeviceLock held;
        ASSERT_EQ(held.Acquire(CoolerPath()), ERROR_SUCCESS);
        HolderProcess other(L"lock", Lowered(CoolerPath()));
        EXPECT_EQ(other.Outcome(), ERROR_SHARING_VIOLATION);
    }
    HolderProcess other(L"lock", CoolerPath());
    EXPECT_EQ(other.Outcome(), ERROR_SUCCESS) << "released in this process";
}

TEST(DeviceLockTest, AnotherProcessHoldsUntilItLetsGoOrEnds) {
    for (const bool crash : {false, true}) {
        HolderProcess other(L"lock", CoolerPath());
        ASSERT_EQ(other.Outcome(), ERROR_SUCCESS) << "crash: " << crash;
        DeviceLock lock;
        EXPECT_EQ(lock.Acquire(CoolerPath()), ERROR_SHARING_VIOLATION) << "crash: " << crash;
        if (crash) {
            other.Kill();
        } else {
            other.Release();
        }
        EXPECT_EQ(lock.Acquire(CoolerPath()), ERROR_SUCCESS) << "crash: " << crash;
    }
}

// A program of another user holds the lock: its object exists, and its access list (the default
// one of that user) refuses this user. An object whose list refuses everyone stands in for it, as
// Wine runs every program as the one user.
TEST(DeviceLockTest, ALockOfAnotherUserHasACauseOfItsOwn) {
    PSECURITY_DESCRIPTOR refusing = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &refusing, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, refusing, FALSE};
    std::wstring object = Lowered(CoolerPath());
    std::replace(object.begin(), object.end(), L'\\', L'/');
    const std::wstring name = L"Global\\Quillon.DeviceLock." + object;
    const HANDLE otherUsers = ::CreateMutexW(&attributes, FALSE, name.c_str());
    ::LocalFree(refusing);
    ASSERT_NE(otherUsers, nullptr) << ::GetLastError();
    {
        DeviceLock lock;
        EXPECT_EQ(lock.Acquire(CoolerPath()), ERROR_LOCK_VIOLATION);
    }
    ::CloseHandle(otherUsers);
    DeviceLock afterwards;
    EXPECT_EQ(afterwards.Acquire(CoolerPath()), ERROR_SUCCESS) << "released";
}

} // namespace
