// A second process for the platform tests and benchmarks.
//   claim            claims the single instance before any application object exists and prints
//                    "CLAIM 1 bus|lock" or "CLAIM 0"; a winner then holds it until stdin closes.
//   grab KEYCODE MODS  grabs that key on the root window from a client of its own, prints
//                    "GRABBED" or "TAKEN", and holds it until stdin closes.
//   tray             shows a TrayStatusItem and prints "VISIBLE" once a tray host shows it.
//   watcher          a StatusNotifierWatcher with a host, no panel: prints "WATCHING", then
//                    "REGISTERED SERVICE" for each item that registers; ends when stdin closes.
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventHub.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

// The watcher side of the StatusNotifierItem protocol, enough for Qt's tray to register.
class FakeWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeWatcher(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        const QString id = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        items_.append(id);
        std::printf("REGISTERED %s\n", qPrintable(id));
        std::fflush(stdout);
        Q_EMIT StatusNotifierItemRegistered(id);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

namespace {

void waitForStdinClosed()
{
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
}

int claim()
{
    DBusSingleInstance instance;
    if (!instance.claim()) {
        std::printf("CLAIM 0\n");
        return 0;
    }
    std::printf("CLAIM 1 %s\n", instance.via() == DBusSingleInstance::Via::Bus ? "bus" : "lock");
    std::fflush(stdout);
    waitForStdinClosed();
    return 0;
}

int grab(int keycode, int modifiers)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen; ++i)
        xcb_screen_next(&it);
    const X11Connection::Error error(xcb_request_check(
        c, xcb_grab_key_checked(c, 0, it.data->root, uint16_t(modifiers), xcb_keycode_t(keycode),
                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    std::printf(error ? "TAKEN\n" : "GRABBED\n");
    std::fflush(stdout);
    waitForStdinClosed();
    xcb_disconnect(c);
    return 0;
}

int tray(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    X11EventHub events;
    TrayStatusItem item(events);
    QMenu menu;
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    item.setIcon(QIcon(pixmap), QStringLiteral("Quillbay"));
    item.setMenu(&menu);
    // Polls a real condition: whether a host shows the icon.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (item.isVisible()) {
            std::printf("VISIBLE\n");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(5);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(0, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    std::printf("STARTED\n");
    std::fflush(stdout);
    return app.exec();
}

int watcher(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QObject root;
    new FakeWatcher(&root);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &root)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return 2;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(0, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    std::printf("WATCHING\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "claim"))
        return claim();
    if (argc >= 4 && !std::strcmp(argv[1], "grab"))
        return grab(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc >= 2 && !std::strcmp(argv[1], "tray"))
        return tray(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "watcher"))
        return watcher(argc, argv);
    std::fprintf(stderr, "usage: platform_helper claim | grab KEYCODE MODS | tray | watcher\n");
    return 2;
}

#include "PlatformHelper.moc"
