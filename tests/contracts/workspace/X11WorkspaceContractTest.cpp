// The Workspace contract over the X11 provider, with GTK windows under openbox.
#include "WorkspaceContract.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Workspace.h"

#include "../../platform/DesktopWait.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFile>
#include <unistd.h>

namespace {

QString ownProcessName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// Waits until the X events so far have reached every native event filter, the workspace's
// included: a root property of our own is changed, and its notification awaited. Without it a
// switch made and undone before the loop turns would never be seen as one.
class EventMark final : public QAbstractNativeEventFilter {
public:
    EventMark() { qApp->installNativeEventFilter(this); }
    ~EventMark() override { qApp->removeNativeEventFilter(this); }

    bool reached()
    {
        xcb_connection_t* c = X11Connection::connection();
        X11Connection::addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
        const uint32_t value = ++sent_;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, X11Connection::root(), atom_, XCB_ATOM_CARDINAL, 32, 1, &value);
        xcb_flush(c);
        return waitUntil([&] { return seen_ >= sent_; });
    }

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
            && reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == atom_)
            ++seen_;
        return false;
    }

    xcb_atom_t atom_ = X11Connection::atom("QUILLBAY_CONTRACT_MARK");
    uint32_t sent_ = 0, seen_ = 0;
};

struct X11WorkspaceDriver {
    X11EventHub hub;
    std::unique_ptr<X11Workspace> x11 = std::make_unique<X11Workspace>(hub);
    std::vector<std::unique_ptr<Child>> apps;
    EventMark mark;

    Workspace& workspace() { return *x11; }
    void destroyWorkspace() { x11.reset(); }
    bool hasWorkspace() const { return bool(x11); }

    // Process names are seen machine-wide: each carries this test's pid.
    ContractApp launch(const QString& cls, int windows)
    {
        ContractApp app;
        app.name = QStringLiteral("qb%1-%2").arg(::getpid()).arg(apps.size());
        apps.push_back(std::make_unique<Child>(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(QUILLBAY_WINDOWS_FIXTURE), QStringLiteral("--class"),
                        cls.isEmpty() ? QStringLiteral("none") : cls, QStringLiteral("--name"), app.name,
                        QStringLiteral("--windows"), QString::number(windows)}));
        Child& child = *apps.back();
        if (!waitUntil([&] { return !child.line(QStringLiteral("READY")).isNull() || child.process.state() == QProcess::NotRunning; }, 10000)
            || child.line(QStringLiteral("READY")).isNull())
            return {};
        // The window manager's focus of the new windows, seen before anything else happens.
        if (windows > 0 && !mark.reached())
            return {};
        const QStringList fields = child.line(QStringLiteral("READY")).split(u' ');
        app.pid = fields.value(1).section(u'=', 1).toInt();
        for (const QString& id : fields.value(2).section(u'=', 1).split(u',', Qt::SkipEmptyParts))
            app.windows.push_back(id.toULongLong());
        app.identifier = windows > 0 ? cls : QString();
        return app;
    }
    bool activate(const ContractApp& app, int window)
    {
        return runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                      QString::number(app.windows.at(size_t(window)))}).status() == 0
            && mark.reached();
    }
    // As the window manager would: the property written by hand.
    bool setActive(const char* window)
    {
        return runProcess(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                                                    QStringLiteral("32x"), QStringLiteral("-set"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                                                    QLatin1String(window)}).status() == 0
            && mark.reached();
    }
    bool deactivate() { return setActive("0x0"); }
    bool activateStale() { return setActive("0x3ffffff"); }
    bool switchSpace(int desktop)
    {
        return runProcess(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QString::number(desktop)}).status() == 0;
    }
    bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition); }
    qint32 ownPid() const { return qint32(::getpid()); }
    QString ownName() const { return ownProcessName(); }
    // Above the kernel's largest pid (2^22).
    qint32 gonePid() const { return 0x3fffffff; }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(X11, WorkspaceContract, X11WorkspaceDriver);
