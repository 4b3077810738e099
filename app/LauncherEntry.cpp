#include "LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

void LauncherEntry::Show(Dialog::TaskbarProgress progress, int hundredths) {
    if (progress == m_progress && hundredths == m_nHundredths)
        return;
    m_progress = progress;
    m_nHundredths = hundredths;
    QDBusMessage update = QDBusMessage::createSignal(
        QString::fromLatin1(kLauncherEntryPath),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("progress"), hundredths / 10000.0},
        {QStringLiteral("progress-visible"), progress == Dialog::TaskbarProgress::Sending},
        {QStringLiteral("urgent"), progress == Dialog::TaskbarProgress::Failed},
    };
    update << QStringLiteral("application://%1.desktop").arg(QString::fromLatin1(kDesktopEntryName))
           << properties;
    QDBusConnection::sessionBus().send(update);
}
