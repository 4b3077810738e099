// The hand-over from worker threads to the window's thread.
#include <dialog/TaskQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace dialogtest {
namespace {

TEST(TaskQueueTest, WorkersReachTheOwnerInOrderAndSendWaitsForItsTask) {
    std::atomic<int> wakes{0};
    Dialog::TaskQueue queue([&wakes] { ++wakes; });
    // Needs no lock: the worker only queues tasks, and they push to it when this thread calls
    // RunPending.
    std::vector<int> ran;
    std::atomic<bool> sent{false};
    std::thread worker([&] {
        queue.Post([&] { ran.push_back(1); });
        queue.Send([&] {
            EXPECT_TRUE(queue.IsOwnerThread());
            ran.push_back(2);
        });
        sent = true;
        queue.Post([&] { ran.push_back(3); });
    });
    // Send has not returned while its task waits in the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each queued task wakes once, so two wakes mean that the first post and the send are both in.
    // WaitForTask alone would be content with the first.
    while (!queue.WaitForTask(std::chrono::milliseconds(10)) || wakes < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker's tasks never came";
    }
    EXPECT_FALSE(sent);
    // Must come before the join: the worker sits in Send until its task has run here, so joining
    // first would hang.
    queue.RunPending();
    worker.join();
    EXPECT_TRUE(sent);
    // The third task may have been queued too late for the first RunPending; after the join it
    // cannot be.
    queue.RunPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(wakes, 3);
}

TEST(TaskQueueTest, OnTheOwnerSendRunsAtOnceAndPostedTasksMayPost) {
    Dialog::TaskQueue queue({});
    std::vector<int> ran;
    // Queued instead, this task would wait for a RunPending that the blocked thread never reaches.
    queue.Send([&] { ran.push_back(1); });
    EXPECT_EQ(ran, std::vector<int>{1});
    queue.Post([&] {
        ran.push_back(2);
        queue.Post([&] { ran.push_back(3); });
    });
    EXPECT_TRUE(queue.WaitForTask(std::chrono::milliseconds(0)));
    // One call also runs the task posted from inside a task, so the queue is empty afterwards.
    queue.RunPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.WaitForTask(std::chrono::milliseconds(0)));
}

} // namespace
} // namespace dialogtest
