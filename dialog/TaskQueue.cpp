/*
 * Carries tasks from any thread to the owner through one locked deque, with a single condition
 * variable that wakes both an owner waiting for work and a sender waiting for its task to finish.
 */
#include <dialog/TaskQueue.h>

#include <utility>

namespace Dialog {

TaskQueue::TaskQueue(std::function<void()> wake)
    : owner_(std::this_thread::get_id()), wake_(std::move(wake)) {}

void TaskQueue::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(lock_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    if (wake_) {
        wake_();
    }
}

void TaskQueue::Send(const std::function<void()>& task) {
    // The owner would wait for itself if it queued the task, so it runs it at once, ahead of those
    // already queued.
    if (IsOwnerThread()) {
        task();
        return;
    }
    bool done = false;
    // The references stay valid because Send does not return until `done` is set.
    Post([this, &task, &done] {
        task();
        const std::lock_guard lock(lock_);
        done = true;
        changed_.notify_all();
    });
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&done] { return done; });
}

void TaskQueue::RunPending() {
    // One task at a time, outside the lock: a task may post, or run a nested event loop that
    // comes back here.
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard lock(lock_);
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

bool TaskQueue::WaitForTask(std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    // A finished Send signals changed_ too, so each wake-up tests the deque again.
    return changed_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
}

} // namespace Dialog
