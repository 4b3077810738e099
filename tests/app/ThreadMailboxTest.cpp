// The hand-over from worker threads to the UI thread, also when its wake-up cannot be made.
#include "AppTestSupport.h"

#include "ThreadMailbox.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace apptest {
namespace {

int NoWakeFd() {
    errno = EMFILE;
    return -1;
}

// An epoll instance watching nothing: it never becomes readable, and it takes no writes
// (EINVAL). So every wake-up written to it fails, and its notifier never runs the mailbox:
// only the fallback can.
int UnwritableWakeFd() {
    return epoll_create1(EPOLL_CLOEXEC);
}

// A descriptor made by a wake-up factory, closed at the end of the scope.
class WakeFd {
public:
    explicit WakeFd(ThreadMailbox::WakeFdFactory factory) : m_fd(factory()) {}
    ~WakeFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The WritesFail case stands on this: a descriptor that polled readable, as a pipe's read end
// does once its writer is gone (POLLHUP), would wake the owner through its notifier, and the
// case would pass without the fallback.
TEST(UnwritableWakeFdTest, RefusesWakeUpsAndNeverPollsReadable) {
    const WakeFd wakeFd(&UnwritableWakeFd);
    ASSERT_GE(wakeFd.Get(), 0);
    const std::uint64_t one = 1;
    EXPECT_EQ(write(wakeFd.Get(), &one, sizeof one), -1);
    pollfd entry{wakeFd.Get(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0) << "revents " << entry.revents;
}

struct WakeCase {
    const char* name;
    ThreadMailbox::WakeFdFactory factory;
};

void PrintTo(const WakeCase& c, std::ostream* out) {
    *out << c.name;
}

class ThreadMailboxTest : public AppTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(ThreadMailboxTest, WorkersReachTheOwnerInOrderAndAreNeverLeftWaiting) {
    ThreadMailbox mailbox(GetParam().factory);
    std::vector<int> ran;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        mailbox.Post([&] { ran.push_back(1); });
        mailbox.Send([&] {
            EXPECT_TRUE(mailbox.IsOwnerThread());
            ran.push_back(2);
        });
        mailbox.Post([&] { ran.push_back(3); });
        mailbox.Send([&] { ran.push_back(4); });
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done.load(); }, 10000)) {
        ADD_FAILURE() << "no wake-up reached the owner: the worker waits in Send for ever";
        // That worker can be neither joined nor left behind with this frame's objects, so the
        // test program ends here instead of hanging.
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(WakeUps, ThreadMailboxTest,
                         ::testing::Values(WakeCase{"EventFd", &ThreadMailbox::MakeEventFd},
                                           WakeCase{"NoDescriptor", &NoWakeFd},
                                           WakeCase{"WritesFail", &UnwritableWakeFd}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace apptest
