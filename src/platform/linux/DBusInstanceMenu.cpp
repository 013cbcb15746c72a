/*
 * Exports an object on Qt's session-bus connection and then claims the menu name, so that a later
 * start can call OpenMenu here. The constructor does both and records in `serving_` whether the
 * name was had; each call to the slot defers the `open_` callback to the event loop, and the
 * destructor takes the object and the name back.
 */
#include "platform/linux/DBusInstanceMenu.h"

#include "platform/MainThread.h"
#include "platform/linux/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

QUILLBAY_LOGGING_CATEGORY(lcInstanceMenu, "quillbay.dbus.menu")

DBusInstanceMenu::DBusInstanceMenu(const QString& name, std::function<void()> open)
    : service_(serviceName(name))
    , open_(std::move(open))
{
    assertMainThread();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcInstanceMenu) << "no session bus:" << bus.lastError().name();
        return;
    }
    // The object first, then the name: a start that finds the name may call at once.
    if (!bus.registerObject(QString::fromLatin1(path), this, QDBusConnection::ExportAllSlots)) {
        qCWarning(lcInstanceMenu) << "registering" << path << "failed:" << bus.lastError().name();
        return;
    }
    const auto reply = bus.interface()->registerService(service_, QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply alone proves nothing: with DontQueueService a name owned elsewhere also gets a
    // valid reply, only with another value than ServiceRegistered.
    serving_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!serving_)
        qCWarning(lcInstanceMenu) << "the name" << service_ << "could not be had:" << reply.error().name();
}

DBusInstanceMenu::~DBusInstanceMenu()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(path));
    if (serving_)
        bus.interface()->unregisterService(service_);
}

void DBusInstanceMenu::OpenMenu()
{
    // After the reply: the menu's popup grabs the pointer and runs on.
    QTimer::singleShot(0, this, [this] {
        if (open_)
            open_();
    });
}
