// The native backend on this machine, whatever HID devices it has or lacks. Files, FIFOs and
// /dev/null stand in for hidraw nodes where the behaviour does not depend on the driver.
#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using NymFirmware::GUID;
using NymFirmware::HANDLE;
using NymFirmware::Platform::HidBackend;
using NymFirmware::Platform::HidHolder;
using NymFirmware::Platform::NativeHidBackend;
using NymFirmware::Platform::Snapshot;
using NymFirmware::Platform::WaitResult;

// Runs the native backend against the kernel and checks return values together with the errno that
// LastError reports. The tests share HidLinuxTest, which counts the entries of /proc/self/fd
// before and after, so a test must close what it opens; the listing's own descriptor is in both
// counts and cancels out. A Fifo gives back what a handle writes, which lets reads and writes run
// without a device. ForeignLock takes a flock through an open of its own, so that holds are tested
// against a second owner inside one process.
std::size_t OpenFdCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The hidraw node numbers the kernel lists, in ascending order; none when the class is absent.
std::vector<unsigned long> KernelHidrawNumbers() {
    std::vector<unsigned long> numbers;
    std::error_code error;
    // With an error_code, a missing directory gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", error)) {
        // Drops the six letters of "hidraw": "hidraw12" gives 12.
        numbers.push_back(std::stoul(entry.path().filename().string().substr(6)));
    }
    // Sorted as numbers, since directory order is unspecified and as text hidraw10 would come
    // before hidraw2.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A FIFO in a directory of its own, removed with it.
class Fifo {
public:
    // If either step fails, `ready_` stays false, which the tests check before they use the path.
    Fifo() {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/hidlinux-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made != nullptr) {
            dir_ = made;
            path_ = dir_ + "/fifo";
            ready_ = ::mkfifo(path_.c_str(), 0600) == 0;
        }
    }
    ~Fifo() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
    bool ready_ = false;
};

// Another program's hold on a node: an advisory lock on its own open of the node.
class ForeignLock {
public:
    // A flock belongs to the open file description, so this separate open competes with the
    // backend's as another process would. O_RDWR lets a FIFO open at once on Linux, without
    // waiting for a peer.
    explicit ForeignLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~ForeignLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    // Whether the lock could be taken now, without waiting.
    bool Take() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    // Owned; negative when the open failed, and Take then returns false.
    int fd_;
};

// The descriptor check runs after the test body's locals are gone, so a ForeignLock does not count
// as a leak, but a backend handle left open does, also after an ASSERT returned early.
class HidLinuxTest : public testing::Test {
protected:
    void SetUp() override { fdsBefore_ = OpenFdCount(); }
    void TearDown() override { EXPECT_EQ(OpenFdCount(), fdsBefore_) << "a descriptor leaked"; }

    // Bound when the fixture is constructed, before SetUp counts, so a descriptor the backend
    // might open on first use is in the baseline.
    HidBackend& backend_ = NativeHidBackend();
    // The native backend holds devices where the transport asks it to.
    HidHolder* holder_ = dynamic_cast<HidHolder*>(&backend_);

private:
    std::size_t fdsBefore_ = 0;
};

// Looks at the machine itself, so it holds only where no device 1044:7A4D is attached. Finding
// none gives a count of 0 and a null handle, and Destroy still returns 0.
TEST_F(HidLinuxTest, InitializeWithoutTheCoolerFindsNothingAndLeaksNothing) {
    NymFirmware::Quillon transport;
    EXPECT_EQ(transport.Initialize(0x1044, 0x7A4D, 0), 0);
    EXPECT_EQ(transport.GetDeviceCount(), 0);
    EXPECT_EQ(transport.GetHandle(0), nullptr);
    EXPECT_EQ(transport.Destroy(), 0);
}

TEST_F(HidLinuxTest, GuidIsTheHidInterfaceClass) {
    const GUID expected{
        0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    GUID guid{};
    NymFirmware::Quillon transport;
    transport.GetGuid(&guid);
    EXPECT_EQ(guid.Data1, expected.Data1);
    EXPECT_EQ(guid.Data2, expected.Data2);
    EXPECT_EQ(guid.Data3, expected.Data3);
    EXPECT_TRUE(
        std::equal(std::begin(guid.Data4), std::end(guid.Data4), std::begin(expected.Data4)));
}

TEST_F(HidLinuxTest, SnapshotListsTheKernelsHidrawNodesInNodeOrder) {
    GUID guid{};
    backend_.GetHidGuid(&guid);
    Snapshot* snapshot = backend_.TakeSnapshot(guid);
    ASSERT_NE(snapshot, nullptr);
    std::vector<std::string> paths;
    std::string path;
    for (unsigned position = 0; backend_.InterfaceAt(snapshot, position); ++position) {
        ASSERT_TRUE(backend_.InterfacePath(snapshot, position, path));
        paths.push_back(path);
    }
    EXPECT_EQ(backend_.LastError(), ENOENT);
    EXPECT_FALSE(backend_.InterfacePath(snapshot, static_cast<unsigned>(paths.size()), path));
    backend_.ReleaseSnapshot(snapshot);

    std::vector<std::string> expected;
    for (unsigned long number : KernelHidrawNumbers()) {
        expected.push_back("/dev/hidraw" + std::to_string(number));
    }
    if (expected.empty()) {
        // Two empty lists agree whatever the order the backend lists nodes in.
        EXPECT_EQ(paths, expected);
        GTEST_SKIP() << "this machine has no hidraw nodes to list (/sys/class/hidraw is empty)";
    }
    EXPECT_EQ(paths, expected);
}

TEST_F(HidLinuxTest, SnapshotOfAnotherClassIsEmpty) {
    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    Snapshot* snapshot = backend_.TakeSnapshot(other);
    // Another class is no failure: the snapshot is not null, only without entries.
    ASSERT_NE(snapshot, nullptr);
    EXPECT_FALSE(backend_.InterfaceAt(snapshot, 0));
    backend_.ReleaseSnapshot(snapshot);
}

TEST_F(HidLinuxTest, CloseOfNullHandleFailsWithBadDescriptor) {
    EXPECT_FALSE(backend_.Close(nullptr));
    EXPECT_EQ(backend_.LastError(), EBADF);
}

TEST_F(HidLinuxTest, OpenOfMissingPathFailsWithNoEntry) {
    EXPECT_EQ(backend_.Open("/dev/hidraw-that-does-not-exist"), nullptr);
    EXPECT_EQ(backend_.LastError(), ENOENT);
}

TEST_F(HidLinuxTest, HidOperationsOnANonHidDeviceFailWithItsErrno) {
    // Open does not check that the node is a HID device; that shows only in the later calls, with
    // the ENOTTY an ioctl gives on a file that does not know it.
    HANDLE handle = backend_.Open("/dev/null");
    ASSERT_NE(handle, nullptr);
    unsigned char report[9] = {};
    NymFirmware::Platform::Attributes attributes{};
    NymFirmware::Platform::Capabilities caps{};
    EXPECT_FALSE(backend_.GetAttributes(handle, &attributes));
    EXPECT_EQ(backend_.LastError(), ENOTTY);
    EXPECT_FALSE(backend_.GetCapabilities(handle, 0, &caps));
    EXPECT_EQ(backend_.LastError(), ENOTTY);
    EXPECT_FALSE(backend_.SetFeature(handle, report, sizeof report));
    EXPECT_EQ(backend_.LastError(), ENOTTY);
    EXPECT_FALSE(backend_.GetFeature(handle, report, sizeof report));
    EXPECT_EQ(backend_.LastError(), ENOTTY);
    EXPECT_TRUE(backend_.Close(handle));
}

// A node that is no character device has no udev record to name it by; a null handle none at
// all. Neither is named, and neither hangs or leaks. (tests/vm names real hidraw nodes.)
TEST_F(HidLinuxTest, ANodeThatIsNoDeviceIsNotNamed) {
    auto* identity = dynamic_cast<NymFirmware::Platform::HidIdentity*>(&backend_);
    ASSERT_NE(identity, nullptr);
    Fifo fifo;
    ASSERT_TRUE(fifo.Ready());
    // Opened for reading and writing, so the open does not wait for a writer.
    const int fd = ::open(fifo.Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HANDLE handle = backend_.Open(fifo.Path());
    ::close(fd);
    ASSERT_NE(handle, nullptr);
    const std::vector<std::pair<const char*, std::function<bool(HANDLE, std::string&)>>> texts{
        {"DevicePath", [&](HANDLE h, std::string& text) { return identity->DevicePath(h, text); }},
        {"DevicePort", [&](HANDLE h, std::string& text) { return identity->DevicePort(h, text); }},
        {"DeviceSerial",
         [&](HANDLE h, std::string& text) { return identity->DeviceSerial(h, text); }},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        std::string value = "left alone";
        EXPECT_FALSE(text(handle, value));
        EXPECT_EQ(backend_.LastError(), ENOTTY);
        EXPECT_FALSE(text(nullptr, value));
        EXPECT_EQ(backend_.LastError(), EBADF);
        EXPECT_EQ(value, "left alone");
    }
    EXPECT_TRUE(backend_.Close(handle));
    std::string value = "left alone";
    EXPECT_FALSE(identity->PathPort(fifo.Path(), value));
    EXPECT_EQ(backend_.LastError(), ENOTTY);
    EXPECT_FALSE(identity->PathSerial(fifo.Path() + "-gone", value));
    EXPECT_EQ(backend_.LastError(), ENOENT);
    EXPECT_EQ(value, "left alone");
}

TEST_F(HidLinuxTest, DuplicateIsIndependentOfTheOriginal) {
    Fifo fifo;
    ASSERT_TRUE(fifo.Ready());
    HANDLE original = backend_.Open(fifo.Path());
    ASSERT_NE(original, nullptr);
    HANDLE copy = backend_.Duplicate(original);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, original);
    // Closing the original first shows that the copy has a descriptor of its own.
    EXPECT_TRUE(backend_.Close(original));

    const unsigned char report[3] = {0x99, 0x01, 0x02};
    unsigned char buffer[8] = {};
    std::size_t count = 0;
    ASSERT_TRUE(backend_.Write(copy, report, sizeof report, &count));
    EXPECT_EQ(count, sizeof report);
    // The copy reads back its own report from the FIFO. The read asks for 8 bytes and returns with
    // the 3 there are, so `count` must be used, not the buffer's size.
    ASSERT_TRUE(backend_.Read(copy, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + count),
              std::vector<unsigned char>(report, report + sizeof report));
    EXPECT_TRUE(backend_.Close(copy));
}

// Enumeration opens every node to read its IDs, those of other products included: an open alone
// must neither meet another program's hold on the node nor keep another program from taking it.
TEST_F(HidLinuxTest, OpeningANodeNeitherMeetsNorTakesItsHold) {
    Fifo fifo;
    ASSERT_TRUE(fifo.Ready());
    HANDLE looking = backend_.Open(fifo.Path());
    ASSERT_NE(looking, nullptr) << "error " << backend_.LastError();
    ForeignLock other(fifo.Path());
    // Succeeds only if `looking` holds no lock, since the two opens would conflict even within one
    // process.
    EXPECT_TRUE(other.Take()) << "the open took the node's hold";
    HANDLE second = backend_.Open(fifo.Path());
    EXPECT_NE(second, nullptr) << "an open of a node another program holds failed with "
                               << backend_.LastError();
    EXPECT_TRUE(backend_.Close(looking));
    if (second != nullptr) {
        EXPECT_TRUE(backend_.Close(second));
    }
}

// Follows one hold through its handles: `first` takes it, `copy` shares it, and `second`, an open
// of its own, stays shut out until both are closed. The last part swaps the roles and lets a
// foreign lock come first.
TEST_F(HidLinuxTest, AHeldNodeIsBusyForEveryOtherOpenUntilItsLastHandleCloses) {
    ASSERT_NE(holder_, nullptr);
    Fifo fifo;
    ASSERT_TRUE(fifo.Ready());
    HANDLE first = backend_.Open(fifo.Path());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(holder_->Hold(first));
    HANDLE copy = backend_.Duplicate(first);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(holder_->Hold(copy)) << "a duplicate shares the hold";
    HANDLE second = backend_.Open(fifo.Path());
    ASSERT_NE(second, nullptr);
    errno = 0;
    EXPECT_FALSE(holder_->Hold(second));
    // A refused hold reads as EBUSY, not as the EWOULDBLOCK that flock itself gives.
    EXPECT_EQ(backend_.LastError(), EBUSY);
    // The temporary closes its descriptor at the end of the statement, so it does not disturb the
    // later holds.
    EXPECT_FALSE(ForeignLock(fifo.Path()).Take()) << "another program is kept out too";
    EXPECT_TRUE(backend_.Close(first));
    EXPECT_FALSE(holder_->Hold(second)) << "the duplicate still holds it";
    EXPECT_EQ(backend_.LastError(), EBUSY);
    EXPECT_TRUE(backend_.Close(copy));
    EXPECT_TRUE(holder_->Hold(second));
    EXPECT_TRUE(backend_.Close(second));

    // Another program's hold is an advisory lock on its own open of the node.
    ForeignLock other(fifo.Path());
    ASSERT_TRUE(other.Take());
    HANDLE ours = backend_.Open(fifo.Path());
    ASSERT_NE(ours, nullptr);
    EXPECT_FALSE(holder_->Hold(ours));
    EXPECT_EQ(backend_.LastError(), EBUSY);
    EXPECT_TRUE(backend_.Close(ours));
}

TEST_F(HidLinuxTest, TimedReadTellsTimeoutFromData) {
    Fifo fifo;
    ASSERT_TRUE(fifo.Ready());
    HANDLE handle = backend_.Open(fifo.Path());
    ASSERT_NE(handle, nullptr);
    unsigned char buffer[4] = {};
    std::size_t count = 0;
    // The handle itself keeps the FIFO's write end open, so an empty FIFO means waiting, not end
    // of file, and the 10 ms run out.
    EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, 10, &count), WaitResult::Timeout);

    const unsigned char report[2] = {0x99, 0x42};
    ASSERT_TRUE(backend_.Write(handle, report, sizeof report, &count));
    // Write left 2 in `count`, the very value expected from the read, so it is cleared to show
    // that ReadTimed sets it.
    count = 0;
    EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, 1000, &count), WaitResult::Data);
    EXPECT_EQ(count, sizeof report);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_TRUE(backend_.Close(handle));
}

// A node that takes no more reports: a FIFO whose buffer is full, which a reader empties after
// `drainAfter` or never. A stall shorter than the library's bound is waited for; a longer one
// fails the write after the bound with ETIMEDOUT, and the report never arrives.
struct WriteStallCase {
    const char* name;
    std::optional<std::chrono::milliseconds> drainAfter;
    bool written;
};

TEST_F(HidLinuxTest, AWriteWaitsForAStalledNodeUpToTheBound) {
    using namespace std::chrono_literals;
    const std::chrono::milliseconds bound(NymFirmware::Quillon::WriteTimeoutMs);
    const WriteStallCase cases[] = {{"taken after 2 s", 2000ms, true},
                                    {"never taken", std::nullopt, false}};
    for (const WriteStallCase& c : cases) {
        Fifo fifo;
        ASSERT_TRUE(fifo.Ready());
        HANDLE handle = backend_.Open(fifo.Path());
        ASSERT_NE(handle, nullptr);
        // Filled through a descriptor of its own that never waits.
        const int filler = ::open(fifo.Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::vector<unsigned char> chunk(4096, 0x11);
        std::size_t filled = 0;
        for (std::size_t size : {chunk.size(), std::size_t{1}}) {
            ssize_t put = 0;
            while ((put = ::write(filler, chunk.data(), size)) > 0) {
                filled += static_cast<std::size_t>(put);
            }
        }
        ::close(filler);
        std::thread reader([&] {
            std::this_thread::sleep_for(c.drainAfter.value_or(bound + 1000ms));
            // Without the bound the write would wait for ever: emptying the FIFO ends it.
            const int drain = ::open(fifo.Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            std::vector<unsigned char> sink(filled);
            EXPECT_EQ(::read(drain, sink.data(), sink.size()), static_cast<ssize_t>(filled));
            ::close(drain);
        });

        const unsigned char report[2] = {0x99, 0x42};
        std::size_t count = 0;
        const bool written = backend_.Write(handle, report, sizeof report, &count);
        const int error = backend_.LastError();
        reader.join();

        EXPECT_EQ(written, c.written) << c.name;
        if (!c.written) {
            EXPECT_EQ(error, ETIMEDOUT) << c.name;
            unsigned char buffer[4] = {};
            EXPECT_EQ(backend_.ReadTimed(handle, buffer, sizeof buffer, 0, &count),
                      WaitResult::Timeout)
                << c.name << ": the report never arrived";
        }
        EXPECT_TRUE(backend_.Close(handle));
    }
}

TEST_F(HidLinuxTest, LastErrorBelongsToTheFailingThread) {
    // This thread fails first, with EBADF, and the ENOENT of the other thread must not replace it.
    EXPECT_FALSE(backend_.Close(nullptr));
    int otherThreadsError = 0;
    std::thread other([&] {
        EXPECT_EQ(backend_.Open("/dev/hidraw-that-does-not-exist"), nullptr);
        otherThreadsError = backend_.LastError();
    });
    other.join();
    EXPECT_EQ(otherThreadsError, ENOENT);
    EXPECT_EQ(backend_.LastError(), EBADF);
}

TEST_F(HidLinuxTest, SleepWaitsAtLeastTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    backend_.Sleep(20);
    // Only a lower bound is checked, as a loaded machine may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
