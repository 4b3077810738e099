// Work handed to one thread from any thread, run there in the order it was handed over: how the
// worker threads reach a window on its own thread.
//
// The hand-over goes through this queue's own lock rather than through the toolkit's (Qt's event
// queue, a window message), so that a race checker sees it: an uninstrumented toolkit's locks are
// invisible to ThreadSanitizer. The window supplies only the wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Dialog {

class TaskQueue {
public:
    // The calling thread owns the queue. `wake` is called, on the posting thread, after every
    // task is queued; it must get the owner to call RunPending soon. It may be empty for an owner
    // that polls (WaitForTask).
    explicit TaskQueue(std::function<void()> wake);
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }

    // Queues the task and returns at once; any thread.
    void Post(std::function<void()> task);
    // Runs the task on the owner thread and returns once it has run: directly when called there,
    // otherwise queued behind what was posted before.
    void Send(const std::function<void()>& task);
    // Owner thread: runs the queued tasks one at a time, outside the lock, until none is left
    // (those the tasks post included).
    void RunPending();
    // Owner thread: waits until a task is queued or `timeout` has passed; whether one is.
    bool WaitForTask(std::chrono::milliseconds timeout);

private:
    std::thread::id owner_;
    std::function<void()> wake_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace Dialog
