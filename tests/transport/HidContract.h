// One contract for every HID backend: the same calls, the same results and the same error codes
// on the simulated bus and on the platform's own backend. The simulated bus stands under every
// suite above the transport, so where it answers otherwise than the platform, those suites test
// a platform that does not exist.
//
// The cases are a type-parameterized suite over a rig, which each program that runs them
// instantiates with its rigs. A rig gives the backend, a path that names no device, and devices of
// its making; it plays the device's side: it sends input reports, takes the output reports, and
// vanishes; where it can, it counts what the test left open (AllClosed), and opens as another user
// than the one running the test (OpenAsAnotherUser). Where a rig's device cannot show what a device
// does, the case is skipped with the reason, and the expected codes are those of hidraw and hid.dll
// for a real device.
#pragma once

#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace HidContract {

using NymFirmware::HANDLE;
using NymFirmware::Platform::HidBackend;
using NymFirmware::Platform::HidHolder;
using NymFirmware::Platform::WaitResult;
using OrvikSim::PlatformError;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// The cases' reports are the cooler's: its report ID, then their bytes, then zeros to the
// length of its reports. The kernel drops an input report whose ID the device's descriptor does
// not define, or that is shorter than the descriptor's, where the stand-ins and the bus pass on
// any.
inline constexpr unsigned char ReportId = 0x99;
inline constexpr std::size_t ReportLength = 256;

inline Bytes Report(std::initializer_list<unsigned char> bytes) {
    Bytes report{ReportId};
    report.insert(report.end(), bytes);
    report.resize(ReportLength);
    return report;
}

// What the platform's backend fails with, as a real device makes it fail. The simulated bus must
// give the same.
struct Codes {
    int missingPath = PlatformError(ENOENT);
    int badHandle = PlatformError(EBADF);
    int denied = PlatformError(EACCES);
    int busy = PlatformError(EBUSY);
#if defined(_WIN32)
    // hid.dll's reads of a device that is gone fail with this code, timed or not.
    int unpluggedRead = ERROR_DEVICE_NOT_CONNECTED;
    int unpluggedTimedRead = ERROR_DEVICE_NOT_CONNECTED;
#else
    // hidraw fails a read of a device that is gone with EIO, and flags its poll with POLLHUP and
    // POLLERR, which the backend reports as ENODEV.
    int unpluggedRead = EIO;
    int unpluggedTimedRead = ENODEV;
#endif
};

// A device stand-in: its path for the backend, and the device's side of the traffic.
class Device {
public:
    virtual ~Device() = default;
    virtual const std::string& Path() const = 0;
    // The device sends an input report.
    virtual bool Send(const Bytes& report) = 0;
    // The output report the device took, empty when none came.
    virtual Bytes Receive() = 0;
    // The device vanishes while its handles stay open.
    virtual void Unplug() = 0;
    // Why the stand-in's vanishing is no unplug, or nothing when it is one.
    virtual std::optional<std::string> CannotUnplug() const { return std::nullopt; }
    // The codes the backend fails with on this stand-in; a rig whose stand-in cannot show a
    // device's code says so here and why.
    virtual Codes Expected() const { return {}; }
};

// Runs `work` after a while on a thread of its own, joined when it goes. A Win32 thread that
// waits with Sleep on Windows: under Wine, MinGW's thread library keeps handles of a thread that
// used it past its end, which HidWindowsTest's handle count, later in the same program, would
// take for a leak of its own.
class Later {
public:
    Later(std::chrono::milliseconds after, std::function<void()> work)
        : after_(after), work_(std::move(work)) {
#if defined(_WIN32)
        thread_ = ::CreateThread(nullptr, 0, &Later::Run, this, 0, nullptr);
#else
        thread_ = std::thread([this] { Work(); });
#endif
    }
    ~Later() {
#if defined(_WIN32)
        if (thread_ != nullptr) {
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(thread_);
        }
#else
        thread_.join();
#endif
    }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

private:
    void Work() {
#if defined(_WIN32)
        ::Sleep(static_cast<DWORD>(after_.count()));
#else
        std::this_thread::sleep_for(after_);
#endif
        work_();
    }
#if defined(_WIN32)
    static DWORD WINAPI Run(LPVOID later) {
        static_cast<Later*>(later)->Work();
        return 0;
    }
    HANDLE thread_ = nullptr;
#else
    std::thread thread_;
#endif
    std::chrono::milliseconds after_;
    std::function<void()> work_;
};

template <typename Rig> class HidContractTest : public testing::Test {
protected:
    // Nothing left open, where the rig counts it: on Windows HidWindowsTest counts the handles,
    // with the Win32 threads and the SetupAPI warm-up that keep that count steady.
    void TearDown() override {
        if constexpr (requires { rig_.AllClosed(); }) {
            EXPECT_TRUE(rig_.AllClosed()) << "a handle was left open";
        }
    }

    // A device stand-in, opened `opens` times over the test.
    std::unique_ptr<Device> MakeDevice(int opens = 1) {
        std::unique_ptr<Device> device = rig_.MakeDevice(opens);
        EXPECT_NE(device, nullptr) << "no stand-in for a device";
        return device;
    }
    HANDLE Open(const Device& device) {
        const HANDLE handle = backend_.Open(device.Path());
        EXPECT_NE(handle, nullptr) << device.Path() << ": " << backend_.LastError();
        return handle;
    }
    // An open by a user the device is not open to: the rig's other user where it runs as one
    // that may open every node (root), else this process.
    HANDLE OpenAsAnotherUser(const std::string& path) {
        if constexpr (requires { rig_.OpenAsAnotherUser(backend_, path); }) {
            return rig_.OpenAsAnotherUser(backend_, path);
        } else {
            return backend_.Open(path);
        }
    }
    // Leaves another code than `code` as the thread's last error, so that an operation expected
    // to fail with `code` is seen to set it.
    void SpoilLastError(int code) {
        const HANDLE none = backend_.Open(rig_.MissingPath());
        ASSERT_EQ(none, nullptr);
        ASSERT_NE(backend_.LastError(), code);
    }

    Rig rig_;
    HidBackend& backend_ = rig_.Backend();
    HidHolder* holder_ = dynamic_cast<HidHolder*>(&backend_);
    const Codes codes_{};
};

TYPED_TEST_SUITE_P(HidContractTest);

TYPED_TEST_P(HidContractTest, OpenOfAMissingPathFailsAsNotFound) {
    EXPECT_EQ(this->backend_.Open(this->rig_.MissingPath()), nullptr);
    EXPECT_EQ(this->backend_.LastError(), this->codes_.missingPath);
}

TYPED_TEST_P(HidContractTest, OpenOfADeviceNotTheUsersIsDenied) {
    std::string why;
    const std::unique_ptr<Device> device = this->rig_.MakeDeniedDevice(why);
    if (device == nullptr) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(this->OpenAsAnotherUser(device->Path()), nullptr);
    EXPECT_EQ(this->backend_.LastError(), device->Expected().denied);
}

TYPED_TEST_P(HidContractTest, NullHandleFailsEveryOperationAsABadHandle) {
    HidBackend& backend = this->backend_;
    HidHolder* holder = this->holder_;
    ASSERT_NE(holder, nullptr);
    unsigned char bytes[4] = {};
    std::size_t count = 0;
    NymFirmware::Platform::Attributes attributes{};
    NymFirmware::Platform::Capabilities caps{};
    const std::vector<std::pair<const char*, std::function<bool()>>> operations{
        {"Duplicate", [&] { return backend.Duplicate(nullptr) != nullptr; }},
        {"Close", [&] { return backend.Close(nullptr); }},
        {"Hold", [&] { return holder->Hold(nullptr); }},
        {"GetAttributes", [&] { return backend.GetAttributes(nullptr, &attributes); }},
        {"GetCapabilities", [&] { return backend.GetCapabilities(nullptr, 0, &caps); }},
        {"SetFeature", [&] { return backend.SetFeature(nullptr, bytes, sizeof bytes); }},
        {"GetFeature", [&] { return backend.GetFeature(nullptr, bytes, sizeof bytes); }},
        {"Write", [&] { return backend.Write(nullptr, bytes, sizeof bytes, &count); }},
        {"Read", [&] { return backend.Read(nullptr, bytes, sizeof bytes, &count); }},
        {"ReadTimed",
         [&] {
             return backend.ReadTimed(nullptr, bytes, sizeof bytes, 0, &count) !=
                    WaitResult::Failed;
         }},
    };
    for (const auto& [name, operation] : operations) {
        this->SpoilLastError(this->codes_.badHandle);
        EXPECT_FALSE(operation()) << name;
        EXPECT_EQ(backend.LastError(), this->codes_.badHandle) << name;
    }
}

TYPED_TEST_P(HidContractTest, AWrittenReportReachesTheDeviceWhole) {
    const std::unique_ptr<Device> device = this->MakeDevice();
    ASSERT_NE(device, nullptr);
    const HANDLE handle = this->Open(*device);
    ASSERT_NE(handle, nullptr);
    const Bytes report = Report({0x01, 0x02, 0x03});
    std::size_t count = 0;
    EXPECT_TRUE(this->backend_.Write(handle, report.data(), report.size(), &count));
    EXPECT_EQ(count, report.size());
    EXPECT_EQ(device->Receive(), report);
    EXPECT_TRUE(this->backend_.Close(handle));
}

TYPED_TEST_P(HidContractTest, TimedReadTellsTimeoutFromData) {
    const std::unique_ptr<Device> device = this->MakeDevice();
    ASSERT_NE(device, nullptr);
    const HANDLE handle = this->Open(*device);
    ASSERT_NE(handle, nullptr);
    HidBackend& backend = this->backend_;
    unsigned char buffer[ReportLength] = {};
    std::size_t count = 0;
    for (const int timeoutMs : {0, 10}) {
        EXPECT_EQ(backend.ReadTimed(handle, buffer, sizeof buffer, timeoutMs, &count),
                  WaitResult::Timeout)
            << timeoutMs << " ms";
    }
    ASSERT_TRUE(device->Send(Report({0x01})));
    // A report that never comes would leave the reads without a bound below waiting for ever.
    ASSERT_EQ(backend.ReadTimed(handle, buffer, sizeof buffer, 5000, &count), WaitResult::Data);
    EXPECT_EQ(Bytes(buffer, buffer + count), Report({0x01}));

    // Reports that arrive while the read waits, with a bound and without one, then a blocking read.
    const std::vector<std::pair<const char*, std::function<bool()>>> reads{
        {"bounded",
         [&] {
             return backend.ReadTimed(handle, buffer, sizeof buffer, 60000, &count) ==
                    WaitResult::Data;
         }},
        {"unbounded",
         [&] {
             return backend.ReadTimed(handle, buffer, sizeof buffer, -1, &count) ==
                    WaitResult::Data;
         }},
        {"blocking", [&] { return backend.Read(handle, buffer, sizeof buffer, &count); }},
    };
    for (const auto& [name, read] : reads) {
        bool sent = false;
        {
            const Later reply(20ms, [&] { sent = device->Send(Report({0x02, 0x03})); });
            EXPECT_TRUE(read()) << name << ": " << backend.LastError();
        }
        EXPECT_TRUE(sent) << name;
        EXPECT_EQ(Bytes(buffer, buffer + count), Report({0x02, 0x03})) << name;
    }
    EXPECT_TRUE(backend.Close(handle));
}

// Either read waiting when the device is unplugged ends with a failure, not a time-out, with the
// platform's code for a device that is gone; so does every read after it.
struct UnplugCase {
    const char* name;
    bool timed; // the read that waits for the unplug
};

TYPED_TEST_P(HidContractTest, AnUnplugEndsAWaitingReadWithItsFailure) {
    HidBackend& backend = this->backend_;
    for (const UnplugCase c :
         {UnplugCase{"timed read", true}, UnplugCase{"blocking read", false}}) {
        const std::unique_ptr<Device> device = this->MakeDevice();
        ASSERT_NE(device, nullptr);
        if (const std::optional<std::string> why = device->CannotUnplug()) {
            GTEST_SKIP() << *why;
        }
        const Codes expected = device->Expected();
        const HANDLE handle = this->Open(*device);
        ASSERT_NE(handle, nullptr);
        unsigned char buffer[8] = {};
        std::size_t count = 0;
        // The code a read ends with, 0 when it ended otherwise than failing.
        const auto failure = [&](bool timed) {
            const bool failed = timed ? backend.ReadTimed(handle, buffer, sizeof buffer, 60000,
                                                          &count) == WaitResult::Failed
                                      : !backend.Read(handle, buffer, sizeof buffer, &count);
            return failed ? backend.LastError() : 0;
        };
        {
            const Later unplug(20ms, [&] { device->Unplug(); });
            EXPECT_EQ(failure(c.timed),
                      c.timed ? expected.unpluggedTimedRead : expected.unpluggedRead)
                << c.name;
        }
        EXPECT_EQ(failure(true), expected.unpluggedTimedRead) << c.name << ", then a timed read";
        EXPECT_EQ(failure(false), expected.unpluggedRead) << c.name << ", then a blocking read";
        EXPECT_TRUE(backend.Close(handle)) << c.name;
    }
}

// An open alone neither meets another open's hold nor takes one: enumeration opens the devices
// of every product. Once a handle or a duplicate of it holds the device, every other open's hold
// fails as busy, until the last of them closes.
TYPED_TEST_P(HidContractTest, AHeldDeviceIsBusyForEveryOtherOpenUntilItsLastHandleCloses) {
    HidBackend& backend = this->backend_;
    HidHolder* holder = this->holder_;
    ASSERT_NE(holder, nullptr);
    const std::unique_ptr<Device> device = this->MakeDevice(4);
    ASSERT_NE(device, nullptr);
    const HANDLE looking = this->Open(*device);
    const HANDLE first = this->Open(*device);
    ASSERT_NE(looking, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(holder->Hold(first)) << "an open took the hold: " << backend.LastError();
    const HANDLE copy = backend.Duplicate(first);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(holder->Hold(copy)) << "a duplicate shares the hold";
    const HANDLE second = this->Open(*device);
    ASSERT_NE(second, nullptr) << "an open met the hold";
    for (const HANDLE refused : {looking, second}) {
        this->SpoilLastError(this->codes_.busy);
        EXPECT_FALSE(holder->Hold(refused));
        EXPECT_EQ(backend.LastError(), this->codes_.busy);
    }
    EXPECT_TRUE(backend.Close(first));
    EXPECT_FALSE(holder->Hold(second)) << "the duplicate still holds it";
    EXPECT_EQ(backend.LastError(), this->codes_.busy);
    EXPECT_TRUE(backend.Close(copy));
    EXPECT_TRUE(holder->Hold(second)) << backend.LastError();
    EXPECT_TRUE(backend.Close(second));
    EXPECT_TRUE(backend.Close(looking));
}

REGISTER_TYPED_TEST_SUITE_P(HidContractTest, OpenOfAMissingPathFailsAsNotFound,
                            OpenOfADeviceNotTheUsersIsDenied,
                            NullHandleFailsEveryOperationAsABadHandle,
                            AWrittenReportReachesTheDeviceWhole, TimedReadTellsTimeoutFromData,
                            AnUnplugEndsAWaitingReadWithItsFailure,
                            AHeldDeviceIsBusyForEveryOtherOpenUntilItsLastHandleCloses);

} // namespace HidContract
