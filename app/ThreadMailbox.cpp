#include "ThreadMailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ThreadMailbox::ThreadMailbox()
    : m_owner(std::this_thread::get_id()), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_notifier(std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read)) {
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { RunPending(); });
}

ThreadMailbox::~ThreadMailbox() {
    m_notifier.reset();
    close(m_wakeFd);
}

void ThreadMailbox::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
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
    std::uint64_t count = 0;
    (void)!read(m_wakeFd, &count, sizeof count);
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
