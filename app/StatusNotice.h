// What a screen reader speaks of the banner. A screen reader says nothing when the text of an
// object without the focus changes, the banner's status bar included, so each status text worth
// hearing is told to it from an object with the role of a notification, in one of two ways,
// chosen when the program is built:
// - where Qt has announcements (6.8 and newer), as the notification's announcement, which Orca
//   48 speaks as it comes (a notification's events pass Orca's filter of events that come fast,
//   which drops an announcement of the status bar within 0.1 s of the one before);
// - on older Qt, by showing the notification with the text as its name: Orca 43 speaks a
//   notification as it appears.
// Only one of the two is used, so that each text is spoken once. The banner's status bar stays,
// for reading on demand.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>

class QWidget;

class StatusNotice {
public:
    // The notifications are children of `parent`, of no size and never hit.
    explicit StatusNotice(QWidget* parent);
    StatusNotice(const StatusNotice&) = delete;
    StatusNotice& operator=(const StatusNotice&) = delete;

    // Has screen readers speak `text`.
    void Announce(const QString& text);

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Never shown: it only announces.
    QWidget* m_announcer;
#else
    // Used in turn: a screen reader reads a notification's text some time after it appeared
    // (Orca queues the events it gets), and the upload's finish follows its last percentage
    // within a millisecond. Each notification keeps the text it appeared with until three more
    // have appeared, so that a busy screen reader still reads the text it was shown for.
    std::array<QWidget*, 4> m_notices{};
    std::size_t m_next = 0;
#endif
};
