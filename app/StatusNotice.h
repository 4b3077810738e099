// What a screen reader speaks of the banner. Orca 43 says nothing when the text of an object
// without the focus changes, the banner's status bar included, but it speaks a notification as
// it appears: each status text worth hearing is put on an object with the role of a
// notification, which is then shown. The banner's status bar stays, for reading on demand. Where
// Qt has announcements (6.8 and newer, found when the program is built), the text is announced
// through them as well.
#pragma once

#include <QString>

#include <array>
#include <cstddef>

class QWidget;

class StatusNotice {
public:
    // The notifications are children of `parent`, of no size and never hit; `announcer` is the
    // object whose announcements carry the texts where Qt has them.
    StatusNotice(QWidget* parent, QWidget* announcer);
    StatusNotice(const StatusNotice&) = delete;
    StatusNotice& operator=(const StatusNotice&) = delete;

    // Has screen readers speak `text`.
    void Announce(const QString& text);

private:
    // Used in turn: a screen reader reads a notification's text some time after it appeared
    // (Orca queues the events it gets), and the upload's finish follows its last percentage
    // within a millisecond. Each notification keeps the text it appeared with until three more
    // have appeared, so that a busy screen reader still reads the text it was shown for.
    std::array<QWidget*, 4> m_notices{};
    std::size_t m_next = 0;
    // Unused where Qt has no announcements.
    [[maybe_unused]] QWidget* m_announcer;
};
