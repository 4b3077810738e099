// Work handed to one thread's event loop from any thread, in the order it was handed over.
//
// Qt's own cross-thread calls synchronise through locks that ThreadSanitizer cannot see in an
// uninstrumented Qt, so every race check of the workers would drown in false reports. The
// mailbox keeps the hand-over visible: a std::mutex guards the queue and an eventfd wakes the
// owning thread through a QSocketNotifier. When that wake-up cannot be made or fails, Qt's own
// queued call wakes the owner instead, so a sender is never left waiting for ever.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <condition_variable>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

    bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    // Queues the task and returns at once.
    void Post(std::function<void()> task);
    // Runs the task on the owning thread and returns once it has run: directly when called
    // there, otherwise queued behind what was posted before.
    void Send(const std::function<void()>& task);

private:
    void Wake();
    void RunPending();

    std::thread::id m_owner;
    int m_wakeFd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Lives on the owning thread; the target of the fallback wake-up.
    QObject m_fallback;
    std::mutex m_lock;
    std::condition_variable m_ran;
    std::deque<std::function<void()>> m_tasks;
};
