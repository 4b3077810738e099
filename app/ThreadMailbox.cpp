/*
 * Wakes the owning thread for queued tasks. The queue is given Wake as its callback, which makes
 * the eventfd readable or falls back to a queued call; both ways end in RunPending.
 */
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
    : m_wakeFd(makeWakeFd()), m_tasks([this] { Wake(); }) {
    if (m_wakeFd < 0) {
        qCWarning(lcApp) << "no wake-up descriptor (error" << errno
                         << "); worker threads reach the window through Qt's queued calls";
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { RunPending(); });
}

ThreadMailbox::~ThreadMailbox() {
    // The notifier must stop watching the descriptor before it is closed.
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

void ThreadMailbox::RunPending() {
    if (m_wakeFd >= 0) {
        // Reading resets the eventfd's counter. It comes before the tasks run, so a wake-up that
        // arrives meanwhile leaves the descriptor readable and RunPending is called again.
        std::uint64_t count = 0;
        (void)!read(m_wakeFd, &count, sizeof count);
    }
    m_tasks.RunPending();
}
