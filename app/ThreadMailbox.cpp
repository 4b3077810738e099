#include "ThreadMailbox.h"

#include "Logging.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

int ThreadMailbox::MakeEventFd() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadMailbox::ThreadMailbox(WakeFdFactory makeWakeFd)
    : m_owner(std::this_thread::get_id()), m_wakeFd(makeWakeFd()) {
    if (m_wakeFd < 0) {
        qCWarning(lcApp) << "no wake-up descriptor (error" << errno
                         << "); worker threads reach the window through Qt's queued calls";
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { RunPending(); });
}

ThreadMailbox::~ThreadMailbox() {
    m_notifier.reset();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void ThreadMailbox::Wake() {
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0 && write(m_wakeFd, &one, sizeof one) == sizeof one)
        return;
    QMetaObject::invokeMethod(
        &m_fallback, [this] { RunPending(); }, Qt::QueuedConnection);
}

void ThreadMailbox::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    Wake();
}

void ThreadMailbox::Send(const std::function<void()>& task) {
    if (IsOwnerThread()) {
        task();
        return;
    }
    bool done = false;
    Post([this, &task, &done] {
        task();
        const std::lock_guard lock(m_lock);
        done = true;
        m_ran.notify_all();
    });
    std::unique_lock lock(m_lock);
    m_ran.wait(lock, [&done] { return done; });
}

void ThreadMailbox::RunPending() {
    if (m_wakeFd >= 0) {
        std::uint64_t count = 0;
        (void)!read(m_wakeFd, &count, sizeof count);
    }
    // One task at a time, outside the lock: a task may post, or run a nested event loop that
    // comes back here.
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard lock(m_lock);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}
