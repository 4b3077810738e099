// The hand-over from worker threads to the UI thread, also when its wake-up cannot be made.
#include "AppTestSupport.h"

#include "ThreadMailbox.h"

#include <unistd.h>

#include <string>
#include <thread>

namespace apptest {
namespace {

int NoWakeFd() {
    errno = EMFILE;
    return -1;
}

// The read end of a pipe: readable never, and every wake-up written to it fails.
int UnwritableWakeFd() {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[1]);
    return ends[0];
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
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(WakeUps, ThreadMailboxTest,
                         ::testing::Values(WakeCase{"EventFd", &ThreadMailbox::MakeEventFd},
                                           WakeCase{"NoDescriptor", &NoWakeFd},
                                           WakeCase{"WritesFail", &UnwritableWakeFd}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace apptest
