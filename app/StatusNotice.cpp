#include "StatusNotice.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

// A widget that assistive technology sees as a notification whose name is its text.
class NoticeWidget : public QWidget {
public:
    explicit NoticeWidget(QWidget* parent) : QWidget(parent) {
        setGeometry(0, 0, 0, 0);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Before the first notice is asked for its accessible object.
        [[maybe_unused]] static const bool factoryInstalled = [] {
            QAccessible::installFactory(&CreateAccessible);
            return true;
        }();
        hide();
    }

private:
    static QAccessibleInterface* CreateAccessible(const QString&, QObject* object) {
        if (auto* notice = dynamic_cast<NoticeWidget*>(object))
            return new QAccessibleWidget(notice, QAccessible::Notification);
        return nullptr;
    }
};

} // namespace

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

StatusNotice::StatusNotice(QWidget* parent) : m_announcer(new NoticeWidget(parent)) {}

void StatusNotice::Announce(const QString& text) {
    QAccessibleAnnouncementEvent announcement(m_announcer, text);
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
}

#else

StatusNotice::StatusNotice(QWidget* parent) {
    for (QWidget*& notice : m_notices)
        notice = new NoticeWidget(parent);
}

void StatusNotice::Announce(const QString& text) {
    QWidget* notice = m_notices[m_next];
    m_next = (m_next + 1) % m_notices.size();
    // Only the newest is showing; hiding the one before tells nothing a screen reader speaks.
    for (QWidget* other : m_notices) {
        if (other != notice)
            other->hide();
    }
    notice->hide();
    notice->setAccessibleName(text);
    notice->show();
}

#endif
