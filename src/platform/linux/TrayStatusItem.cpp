#include "platform/linux/TrayStatusItem.h"

#include "platform/linux/X11Connection.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace X = X11Connection;

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

QByteArray trayAtomName()
{
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(X::screenNumber());
}

bool statusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // A hung watcher must not freeze the main thread for QtDBus's default 25 s.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace

TrayStatusItem::Host TrayStatusItem::currentHost()
{
    if (statusNotifierHost())
        return Host::StatusNotifier;
    xcb_connection_t* c = X::connection();
    if (!c)
        return Host::None;
    const QByteArray name = trayAtomName();
    const xcb_atom_t tray = X::atom(name.constData());
    X::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, tray), nullptr));
    return owner && owner->owner != XCB_NONE ? Host::XEmbed : Host::None;
}

TrayStatusItem::TrayStatusItem()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { hostsChanged(); });
        bus.connect(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    }
    if (X::connection()) {
        const QByteArray name = trayAtomName();
        trayAtom_ = X::atom(name.constData());
        managerAtom_ = X::atom("MANAGER");
        // An XEmbed tray announces itself with a MANAGER message to the root window.
        X::addRootEventMask(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        qApp->installNativeEventFilter(this);
    }
}

TrayStatusItem::~TrayStatusItem()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

void TrayStatusItem::setIcon(const QIcon& icon, const QString& accessibleName)
{
    icon_ = icon;
    name_ = accessibleName;
    if (tray_) {
        tray_->setIcon(icon_);
        tray_->setToolTip(QString()); // no tool tip: the name is for accessibility only
    } else {
        hostsChanged();
    }
}

void TrayStatusItem::setMenu(QMenu* menu)
{
    menu_ = menu;
    if (tray_)
        tray_->setContextMenu(menu);
    else
        hostsChanged();
}

bool TrayStatusItem::isVisible() const
{
    if (!tray_ || !tray_->isVisible() || currentHost() == Host::None)
        return false;
    // An embedded XEmbed icon has a size; a StatusNotifier one never reports a geometry.
    return createdFor_ == Host::StatusNotifier || !tray_->geometry().isEmpty();
}

void TrayStatusItem::hostsChanged()
{
    if (icon_.isNull() && !menu_)
        return; // nothing to show yet
    const Host host = currentHost();
    if (host == Host::None || host == createdFor_)
        return;
    create();
    createdFor_ = host;
}

void TrayStatusItem::create()
{
    tray_.reset();
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    if (menu_) {
        menu_->setAccessibleName(name_);
        tray_->setContextMenu(menu_);
    }
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu_)
            menu_->popup(QCursor::pos());
    });
    tray_->show();
}

bool TrayStatusItem::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    auto* cm = reinterpret_cast<xcb_client_message_event_t*>(event);
    if (cm->type == managerAtom_ && cm->format == 32 && cm->data.data32[1] == trayAtom_)
        // Let Qt's own tray tracking see the message first.
        QTimer::singleShot(0, this, [this] { hostsChanged(); });
    return false;
}
