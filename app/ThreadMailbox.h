// Work handed to one thread's event loop from any thread, in the order it was handed over.
//
// The queue is the dialog logic's (Dialog::TaskQueue), whose own lock keeps the hand-over
// visible to ThreadSanitizer: Qt's cross-thread calls synchronise through locks that it cannot
// see in an uninstrumented Qt. The mailbox adds the wake-up: an eventfd that wakes the owning
// thread through a QSocketNotifier, and, when that wake-up cannot be made or fails, Qt's own
// queued call, so a sender is never left waiting for ever.
#pragma once

#include <dialog/TaskQueue.h>

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

class ThreadMailbox {
public:
    // Makes the descriptor whose readability wakes the owning thread; -1 when it cannot.
    using WakeFdFactory = int (*)();
    static int MakeEventFd();

    // Delivers to the calling thread, which must run a Qt event loop.
    explicit ThreadMailbox(WakeFdFactory makeWakeFd = &ThreadMailbox::MakeEventFd);
    ~ThreadMailbox();
    ThreadMailbox(const ThreadMailbox&) = delete;
    ThreadMailbox& operator=(const ThreadMailbox&) = delete;

    bool IsOwnerThread() const { return m_tasks.IsOwnerThread(); }

    // Queues the task and returns at once.
    void Post(std::function<void()> task) { m_tasks.Post(std::move(task)); }
    // Runs the task on the owning thread and returns once it has run: directly when called
    // there, otherwise queued behind what was posted before.
    void Send(const std::function<void()>& task) { m_tasks.Send(task); }

private:
    void Wake();
    void RunPending();

    int m_wakeFd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Lives on the owning thread; the target of the fallback wake-up.
    QObject m_fallback;
    Dialog::TaskQueue m_tasks;
};
