/*
 * Posts one Notify call to the session bus and returns at once; the reply is looked at later from
 * the event loop, and only to log an error.
 */
#include "platform/linux/DesktopNotifications.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

QUILLBAY_LOGGING_CATEGORY(lcNotifications, "quillbay.notifications")

void DesktopNotifications::send(const QString& appName, const QString& summary, const QString& body)
{
    assertMainThread();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcNotifications) << "no session bus:" << bus.lastError().name();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // D-Bus matches on signature, hence the explicit integer widths. The id 0 asks for a new
    // notification instead of replacing one, and the timeout -1 leaves the duration to the server.
    call << appName << quint32(0) << QStringLiteral("quillbay") << summary << body << QStringList() << QVariantMap()
         << qint32(-1);
    // No parent owns the watcher: its own handler frees it, through deleteLater because its signal
    // is still being delivered then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError())
            qCDebug(lcNotifications) << "Notify failed:" << reply.error().name() << reply.error().message();
        w->deleteLater();
    });
}
