// The native backend on Windows (or Wine), whatever HID devices the system has or lacks. Named
// pipes in message mode stand in for HID devices where the behaviour does not depend on the
// driver: each message is one report, and reads wait for one as they do on a device.
#include "HolderProcess.h"
#include "PauseTimer.h"

#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>

#include <gtest/gtest.h>

#include <winternl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using NymFirmware::GUID;
using NymFirmware::HANDLE;
using NymFirmware::Platform::HidBackend;
using NymFirmware::Platform::HidHolder;
using NymFirmware::Platform::NativeHidBackend;
using NymFirmware::Platform::Snapshot;
using NymFirmware::Platform::WaitResult;
using Bytes = std::vector<unsigned char>;

// One row of the system's handle list (SystemExtendedHandleInformation).
struct HandleEntry {
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    USHORT CreatorBackTraceIndex;
    USHORT ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
};
constexpr auto SystemExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
constexpr NTSTATUS InfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// This process's handles among all the system's, or nothing when the list cannot be had.
std::optional<std::size_t> ListedHandleCount() {
    std::vector<ULONG_PTR> buffer(4096);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
        ULONG needed = 0;
        const NTSTATUS status = ::NtQuerySystemInformation(SystemExtendedHandleInformation,
                                                           buffer.data(), size, &needed);
        if (status == InfoLengthMismatch) {
            buffer.resize(buffer.size() * 2 + needed / sizeof(ULONG_PTR));
            continue;
        }
        if (status != 0) {
            return std::nullopt;
        }
        // The list is a count, a reserved word, then the rows.
        const std::size_t rows = buffer[0];
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data() + 2);
        std::size_t mine = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            HandleEntry entry;
            std::memcpy(&entry, bytes + row * sizeof entry, sizeof entry);
            mine += entry.UniqueProcessId == ::GetCurrentProcessId() ? 1 : 0;
        }
        return mine;
    }
    return std::nullopt;
}

// The handles this process holds. Windows counts them in GetProcessHandleCount; Wine answers it
// with 0, so there the system's handle list is counted instead.
std::optional<std::size_t> OpenHandleCount() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) {
        return count;
    }
    return ListedHandleCount();
}

const GUID HidClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The server end of a message-mode pipe that the backend opens as its device. Names are given
// both ways so a test can check the backend's UTF-8 to UTF-16 conversion. `bufferBytes` bounds
// what a client may write before the server reads; a pipe of more `instances` takes as many
// clients, each Pipe of the name serving one.
class Pipe {
public:
    Pipe() : Pipe(UniqueName(), std::nullopt) {}
    Pipe(std::wstring wideName, std::optional<std::string> utf8Name, DWORD bufferBytes = 4096,
         DWORD instances = 1)
        : path_(utf8Name ? *utf8Name : Narrow(wideName)),
          server_(::CreateNamedPipeW(wideName.c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                     instances, bufferBytes, bufferBytes, 0, nullptr)) {}
    ~Pipe() {
        if (server_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(server_);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Ready() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::string& Path() const { return path_; }

    bool Send(const Bytes& report) const {
        DWORD written = 0;
        return ::WriteFile(server_, report.data(), static_cast<DWORD>(report.size()), &written,
                           nullptr) &&
               written == report.size();
    }
    Bytes Receive() const {
        Bytes report(64);
        DWORD read = 0;
        if (!::ReadFile(server_, report.data(), static_cast<DWORD>(report.size()), &read,
                        nullptr)) {
            return {};
        }
        report.resize(read);
        return report;
    }
    // As Receive, for a report that arrives within `milliseconds`; nothing when none does.
    std::optional<Bytes> ReceiveWithin(DWORD milliseconds) const {
        const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
        DWORD waiting = 0;
        while (::PeekNamedPipe(server_, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) {
            if (::GetTickCount64() >= deadline) {
                return std::nullopt;
            }
            ::Sleep(1);
        }
        return Receive();
    }
    // The far end goes away, as an unplugged device does.
    void Hang() {
        ::CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

    static std::wstring UniqueName() {
        static int next = 0;
        return L"\\\\.\\pipe\\orvik-hid-windows-test-" + std::to_wstring(::GetCurrentProcessId()) +
               L"-" + std::to_wstring(next++);
    }

private:
    // Generated names are ASCII.
    static std::string Narrow(const std::wstring& ascii) {
        return std::string(ascii.begin(), ascii.end());
    }

    std::string path_;
    HANDLE server_;
};

// Runs `work` on a thread of its own, joined at the latest when the Worker goes. A Win32 thread
// rather than a std::thread: under Wine, MinGW's thread library now and then keeps a handle of a
// thread past its end, which the handle count would take for a leak.
class Worker {
public:
    explicit Worker(std::function<void()> work)
        : work_(std::move(work)),
          thread_(::CreateThread(nullptr, 0, &Worker::Run, this, 0, nullptr)) {}
    ~Worker() { Join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool EndsWithin(DWORD milliseconds) const {
        return thread_ == nullptr || ::WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
    }
    void Join() {
        if (thread_ != nullptr) {
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(std::exchange(thread_, nullptr));
        }
    }

private:
    static DWORD WINAPI Run(LPVOID worker) {
        static_cast<Worker*>(worker)->work_();
        return 0;
    }

    std::function<void()> work_;
    HANDLE thread_;
};

class HidWindowsTest : public testing::Test {
protected:
    // SetupAPI keeps a few handles open from its first use on; they are opened here, before any
    // count is taken, so that only handles the backend forgets to close show up.
    // So does the pause timer of each thread that pauses, from its first pause on.
    static void SetUpTestSuite() {
        NymFirmware::Quillon().Initialize(0x1044, 0x7A4D, 0);
        NativeHidBackend().Sleep(0);
    }

    void SetUp() override {
        handlesBefore_ = OpenHandleCount();
        ASSERT_TRUE(handlesBefore_.has_value()) << "this system does not count handles";
    }
    void TearDown() override { EXPECT_EQ(OpenHandleCount(), handlesBefore_) << "a handle leaked"; }

    // Opens the pipe's client end through the backend.
    HANDLE OpenPipe(const Pipe& pipe) {
        EXPECT_TRUE(pipe.Ready());
        return backend_.Open(pipe.Path());
    }

    HidBackend& backend_ = NativeHidBackend();
    // The native backend holds devices where the transport asks it to.
    HidHolder* holder_ = dynamic_cast<HidHolder*>(&backend_);

private:
    std::optional<std::size_t> handlesBefore_;
};

// The leak checks below mean something only if the count follows the handles.
TEST_F(HidWindowsTest, HandleCountFollowsAnOpenHandle) {
    const std::optional<std::size_t> before = OpenHandleCount();
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::optional<std::size_t> open = OpenHandleCount();
    ::CloseHandle(event);
    ASSERT_TRUE(before && open);
    EXPECT_EQ(*open, *before + 1);
}

TEST_F(HidWindowsTest, InitializeWithoutTheCoolerFindsNothingAndLeaksNothing) {
    for (int round = 0; round < 25; ++round) {
        for (const unsigned product : {0x7A4Du, 0x7A52u, 0x7A53u}) {
            NymFirmware::Quillon transport;
            ASSERT_EQ(transport.Initialize(0x1044, product, 0), 0) << std::hex << product;
            EXPECT_EQ(transport.GetHandle(0), nullptr);
            EXPECT_EQ(transport.Destroy(), 0);
        }
    }
}

TEST_F(HidWindowsTest, GuidIsTheHidInterfaceClass) {
    GUID guid{};
    NymFirmware::Quillon transport;
    transport.GetGuid(&guid);
    EXPECT_TRUE(SameGuid(guid, HidClass));
}

TEST_F(HidWindowsTest, SnapshotWalkEndsWithNoMoreItems) {
    Snapshot* snapshot = backend_.TakeSnapshot(HidClass);
    ASSERT_NE(snapshot, nullptr);
    std::string path;
    unsigned position = 0;
    for (; backend_.InterfaceAt(snapshot, position); ++position) {
        ASSERT_TRUE(backend_.InterfacePath(snapshot, position, path));
        EXPECT_FALSE(path.empty());
    }
    EXPECT_EQ(backend_.LastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(backend_.InterfacePath(snapshot, position, path));
    EXPECT_EQ(backend_.LastError(), ERROR_NO_MORE_ITEMS);
    backend_.ReleaseSnapshot(snapshot);

    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    snapshot = backend_.TakeSnapshot(other);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_FALSE(backend_.InterfaceAt(snapshot, 0));
    EXPECT_EQ(backend_.LastError(), ERROR_NO_MORE_ITEMS);
    backend_.ReleaseSnapshot(snapshot);

    EXPECT_FALSE(backend_.InterfaceAt(nullptr, 0));
    EXPECT_EQ(backend_.LastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HidWindowsTest, OpenOfABadPathFailsWithTheWindowsCode) {
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {R"(\\?\hid#vid_1044&pid_7a4d#0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         ERROR_FILE_NOT_FOUND},
        {R"(\\.\pipe\orvik-no-such-pipe)", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\pipe\\\xFF\xFE", ERROR_NO_UNICODE_TRANSLATION},
    };
    // No SCOPED_TRACE here: GoogleTest's first one on Windows leaves a handle of its own open.
    for (const auto& test : cases) {
        EXPECT_EQ(backend_.Open(test.path), nullptr) << test.path;
        EXPECT_EQ(backend_.LastError(), test.error) << test.path;
    }
}

TEST_F(HidWindowsTest, PathsTravelAsUtf8) {
    // U+00FC, U+00DF, U+51B7 and U+1F9CA, the last one a surrogate pair in UTF-16.
    Pipe pipe(L"\\\\.\\pipe\\orvik-Gr\u00FC\u00DFe-\u51B7-\U0001F9CA",
              "\\\\.\\pipe\\orvik-Gr\xC3\xBC\xC3\x9F"
              "e-\xE5\x86\xB7-\xF0\x9F\xA7\x8A");
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr) << backend_.LastError();
    EXPECT_TRUE(backend_.Close(handle));
}

TEST_F(HidWindowsTest, HidOperationsOnANonHidHandleFail) {
    Pipe pipe;
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr);
    unsigned char report[9] = {};
    NymFirmware::Platform::Attributes attributes{};
    NymFirmware::Platform::Capabilities caps{};
    const std::vector<std::pair<const char*, std::function<bool()>>> operations{
        {"GetAttributes", [&] { return backend_.GetAttributes(handle, &attributes); }},
        {"GetCapabilities", [&] { return backend_.GetCapabilities(handle, 0, &caps); }},
        {"SetFeature", [&] { return backend_.SetFeature(handle, report, sizeof report); }},
        {"GetFeature", [&] { return backend_.GetFeature(handle, report, sizeof report); }},
    };
    for (const auto& [name, operation] : operations) {
        ::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(operation()) << name;
        EXPECT_NE(backend_.LastError(), ERROR_SUCCESS) << name;
    }
    EXPECT_TRUE(backend_.Close(handle));
}

TEST_F(HidWindowsTest, DuplicateOutlivesTheOriginal) {
    Pipe pipe;
    const HANDLE original = OpenPipe(pipe);
    ASSERT_NE(original, nullptr);
    const HANDLE copy = backend_.Duplicate(original);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, original);
    EXPECT_TRUE(backend_.Close(original));

    const Bytes report{0x99, 0x01, 0x02};
    std::size_t count = 0;
    ASSERT_TRUE(backend_.Write(copy, report.data(), report.size(), &count));
    EXPECT_EQ(count, report.size());
    EXPECT_EQ(pipe.Receive(), report);

    ASSERT_TRUE(pipe.Send({0x00, 0x42}));
    unsigned char buffer[8] = {};
    ASSERT_TRUE(backend_.Read(copy, buffer, sizeof buffer, &count));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x00, 0x42}));
    EXPECT_TRUE(backend_.Close(copy));
}

// A timed-out read is cancelled without taking the report that arrives after it.
TEST_F(HidWindowsTest, TimedReadTellsTimeoutFromDataAndLosesNothing) {
    Pipe pipe;
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr);
    unsigned char buffer[8] = {};
    std::size_t count = 0;
    for (const int timeoutMs : {0, 10}) {
        EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, timeoutMs, &count),
                  WaitResult::Timeout);
    }

    ASSERT_TRUE(pipe.Send({0x00, 0x01}));
    EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, 0, &count), WaitResult::Data);
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x00, 0x01}));

    // Reports that arrive while the read waits, with a bound and without one.
    for (const int timeoutMs : {60000, -1}) {
        Worker reply([&] {
            ::Sleep(20);
            pipe.Send({0x00, 0x02, 0x03});
        });
        EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, timeoutMs, &count),
                  WaitResult::Data);
        reply.Join();
        EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x00, 0x02, 0x03}));
    }
    EXPECT_TRUE(backend_.Close(handle));
}

// The far end vanishing ends a waiting read with a failure, not a time-out.
TEST_F(HidWindowsTest, ReadsFailWhenTheFarEndGoesAway) {
    Pipe pipe;
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr);
    unsigned char buffer[8] = {};
    std::size_t count = 0;
    Worker hang([&] {
        ::Sleep(20);
        pipe.Hang();
    });
    EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, 60000, &count), WaitResult::Failed);
    hang.Join();
    EXPECT_EQ(backend_.LastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(backend_.Read(handle, buffer, sizeof buffer, &count));
    EXPECT_EQ(backend_.LastError(), ERROR_BROKEN_PIPE);
    const Bytes report{0x99};
    EXPECT_FALSE(backend_.Write(handle, report.data(), report.size(), &count));
    EXPECT_NE(backend_.LastError(), ERROR_SUCCESS);
    EXPECT_TRUE(backend_.Close(handle));
}

// A pipe with as many instances as a test opens it, so that each open of the path reaches the
// device: a client's close does not free its instance for the next client.
class SharedPipe {
public:
    explicit SharedPipe(DWORD opens) {
        for (DWORD i = 0; i < opens; ++i) {
            instances_.push_back(std::make_unique<Pipe>(name, std::nullopt, 4096, opens));
        }
    }

    const std::wstring name = Pipe::UniqueName();
    const Pipe& Any() const { return *instances_.front(); }
    const std::string& Path() const { return Any().Path(); }

private:
    std::vector<std::unique_ptr<Pipe>> instances_;
};

// Enumeration opens the devices of every product to read their IDs: an open alone must neither
// meet another holder's hold nor take one.
TEST_F(HidWindowsTest, OpeningADeviceNeitherMeetsNorTakesItsHold) {
    ASSERT_NE(holder_, nullptr);
    const SharedPipe pipe(3);
    const HANDLE looking = OpenPipe(pipe.Any());
    ASSERT_NE(looking, nullptr) << backend_.LastError();
    const HANDLE holding = backend_.Open(pipe.Path());
    ASSERT_NE(holding, nullptr) << "an open met the other open's device";
    EXPECT_TRUE(holder_->Hold(holding)) << "the first open took the hold: " << backend_.LastError();
    const HANDLE third = backend_.Open(pipe.Path());
    EXPECT_NE(third, nullptr) << "an open of a held device failed with " << backend_.LastError();
    for (const HANDLE handle : {looking, holding, third}) {
        if (handle != nullptr) {
            EXPECT_TRUE(backend_.Close(handle));
        }
    }
}

// While a handle or a duplicate of it holds the device, every other hold of it fails at once as
// busy, under the path's every spelling; the last close frees it.
TEST_F(HidWindowsTest, AHeldDeviceIsBusyUntilItsLastHandleCloses) {
    ASSERT_NE(holder_, nullptr);
    const SharedPipe pipe(6);
    std::string upperCase = pipe.Path();
    for (char& c : upperCase) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const HANDLE original = OpenPipe(pipe.Any());
    ASSERT_NE(original, nullptr) << backend_.LastError();
    ASSERT_TRUE(holder_->Hold(original)) << backend_.LastError();
    const HANDLE copy = backend_.Duplicate(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(holder_->Hold(copy)) << "a duplicate shares the hold";
    for (const HANDLE closing : {original, copy}) {
        for (const std::string& path : {pipe.Path(), upperCase}) {
            const HANDLE second = backend_.Open(path);
            ASSERT_NE(second, nullptr) << path << ": " << backend_.LastError();
            EXPECT_FALSE(holder_->Hold(second)) << path;
            EXPECT_EQ(backend_.LastError(), ERROR_SHARING_VIOLATION) << path;
            EXPECT_TRUE(backend_.Close(second));
        }
        EXPECT_TRUE(backend_.Close(closing));
    }
    const HANDLE next = backend_.Open(upperCase);
    ASSERT_NE(next, nullptr) << backend_.LastError();
    EXPECT_TRUE(holder_->Hold(next)) << backend_.LastError();
    EXPECT_TRUE(backend_.Close(next));
}

// Another program that holds the device through this library keeps it to itself until it lets
// go. Wine has no HID devices: the other program opens and holds a pipe through the same backend.
TEST_F(HidWindowsTest, ADeviceAnotherProcessHoldsIsBusy) {
    ASSERT_NE(holder_, nullptr);
    const SharedPipe pipe(3);
    HolderProcess other(L"open", pipe.name);
    ASSERT_EQ(other.Outcome(), ERROR_SUCCESS);
    const HANDLE refused = backend_.Open(pipe.Path());
    ASSERT_NE(refused, nullptr) << backend_.LastError();
    EXPECT_FALSE(holder_->Hold(refused));
    EXPECT_EQ(backend_.LastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(backend_.Close(refused));
    other.Release();
    const HANDLE handle = backend_.Open(pipe.Path());
    ASSERT_NE(handle, nullptr) << backend_.LastError();
    EXPECT_TRUE(holder_->Hold(handle)) << backend_.LastError();
    EXPECT_TRUE(backend_.Close(handle));
}

// A device that takes no more reports (here a pipe whose buffer is full and that nobody reads)
// fails the write after its bound with WAIT_TIMEOUT. The cancelled report never arrives, and the
// device takes the next one once it reads again.
TEST_F(HidWindowsTest, AWriteTheDeviceDoesNotTakeTimesOut) {
    using namespace std::chrono_literals;
    const Bytes report(64, 0x5A);
    Pipe pipe(Pipe::UniqueName(), std::nullopt, static_cast<DWORD>(report.size()));
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr);
    int taken = 0;
    int error = 0;
    std::chrono::steady_clock::duration failedAfter{};
    Worker writer([&] {
        std::size_t count = 0;
        for (; taken < 64; ++taken) {
            const auto start = std::chrono::steady_clock::now();
            if (!backend_.Write(handle, report.data(), report.size(), &count)) {
                failedAfter = std::chrono::steady_clock::now() - start;
                error = backend_.LastError();
                break;
            }
        }
    });
    // An unbounded write ends only when the far end goes away: the test fails instead of hanging.
    if (!writer.EndsWithin(30000)) {
        ADD_FAILURE() << "the write still waits after 30 s";
        pipe.Hang();
    }
    writer.Join();
    EXPECT_EQ(error, WAIT_TIMEOUT);
    EXPECT_GE(failedAfter, std::chrono::milliseconds(NymFirmware::Quillon::WriteTimeoutMs) - 100ms)
        << "the write waited for its bound";
    for (int received = 0; received < taken; ++received) {
        EXPECT_EQ(pipe.Receive(), report);
    }
    const Bytes next{0x00, 0x01, 0x02};
    std::size_t count = 0;
    EXPECT_TRUE(backend_.Write(handle, next.data(), next.size(), &count));
    EXPECT_EQ(pipe.Receive(), next) << "the cancelled report came through";
    EXPECT_TRUE(backend_.Close(handle));
}

// A device that takes nothing for two seconds (a cooler whose storage card is busy), then takes
// every report again: the write waits for it, within the bound that both platforms share.
TEST_F(HidWindowsTest, AReportTakenTwoSecondsLateIsWaitedFor) {
    const Bytes report(64, 0x5A);
    Pipe pipe(Pipe::UniqueName(), std::nullopt, static_cast<DWORD>(report.size()));
    const HANDLE handle = OpenPipe(pipe);
    ASSERT_NE(handle, nullptr);
    constexpr int kReports = 8;
    std::atomic<int> taken{0};
    int error = 0;
    Worker writer([&] {
        std::size_t count = 0;
        for (; taken < kReports; ++taken) {
            if (!backend_.Write(handle, report.data(), report.size(), &count)) {
                error = backend_.LastError();
                break;
            }
        }
    });
    ::Sleep(2000);
    // A writer that gave up sends no more, and the read of a report that never comes gives up too.
    int received = 0;
    for (; received < kReports; ++received) {
        const std::optional<Bytes> got = pipe.ReceiveWithin(10000);
        if (!got) {
            break;
        }
        EXPECT_EQ(*got, report);
    }
    writer.Join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(received, kReports);
    EXPECT_EQ(taken, kReports);
    EXPECT_TRUE(backend_.Close(handle));
}

// A pause never ends early, whether it waits on the high-resolution timer or, where the system
// has none, on Sleep.
TEST_F(HidWindowsTest, PausesLastAtLeastTheirLength) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    const auto lasts = [&](const std::function<void(unsigned)>& pause, unsigned ms) {
        LARGE_INTEGER start{};
        LARGE_INTEGER end{};
        ::QueryPerformanceCounter(&start);
        pause(ms);
        ::QueryPerformanceCounter(&end);
        return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    };
    NymFirmware::Platform::PauseTimer precise;
    NymFirmware::Platform::PauseTimer sleeping(nullptr);
    EXPECT_EQ(precise.HighResolution(), NymFirmware::Platform::PauseTimer::Available());
    EXPECT_FALSE(sleeping.HighResolution());
    const std::pair<const char*, std::function<void(unsigned)>> pauses[] = {
        {"the high-resolution timer", [&](unsigned ms) { precise.Wait(ms); }},
        {"Sleep", [&](unsigned ms) { sleeping.Wait(ms); }},
        {"the backend", [&](unsigned ms) { backend_.Sleep(ms); }},
    };
    for (const auto& [name, pause] : pauses) {
        for (const unsigned ms : {1U, 1U, 1U, 2U, 10U}) {
            EXPECT_GE(lasts(pause, ms), ms) << name << ", " << ms << " ms";
        }
    }
}

TEST_F(HidWindowsTest, APausingThreadLeavesNoHandleBehind) {
    Worker pausing([&] { backend_.Sleep(1); });
    pausing.Join();
}

TEST_F(HidWindowsTest, LastErrorBelongsToTheFailingThread) {
    EXPECT_FALSE(backend_.Close(nullptr));
    int otherThreadsError = 0;
    Worker other([&] {
        EXPECT_EQ(backend_.Open(R"(\\.\pipe\orvik-no-such-pipe)"), nullptr);
        otherThreadsError = backend_.LastError();
    });
    other.Join();
    EXPECT_EQ(otherThreadsError, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(backend_.LastError(), ERROR_INVALID_HANDLE);
}

} // namespace
