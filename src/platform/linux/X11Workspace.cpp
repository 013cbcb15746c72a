/*
 * Tells which application is in front, which ones run and where the front window lies, by joining
 * root window properties, per-window properties and /proc. An application's identifier is its
 * WM_CLASS where a window has one, else its process name. Root property changes come in through
 * the hub: a new active window first clears the cached front application, then is looked up and
 * passed to the observers if the application differs from the last one. A desktop change goes
 * straight to its own observers.
 */
#include "platform/linux/X11Workspace.h"

#include "platform/linux/DevicePixels.h"
#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace X = X11Connection;

QUILLBAY_LOGGING_CATEGORY(lcWorkspace, "quillbay.x11.workspace")

namespace {

// The kernel cuts this name to 15 characters, so "gnome-terminal-server" reads as
// "gnome-terminal-". The file ends in a newline, hence the trimming. A process that has gone gives
// an empty name.
QString processName(qint32 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// Every terminal emulator holds the master side of its pseudo-terminals; its name need not be known.
bool holdsPtyMaster(qint32 pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), &::closedir);
    // The folder cannot be opened for a process that has gone or whose descriptors we may not
    // read; both count as holding none.
    if (!dir)
        return false;
    char target[64];
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        // readlink() does not terminate the string, so one byte is kept for the zero. A longer
        // target is cut to 63 characters, which cannot equal either of the short paths below.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        // A descriptor may be closed between listing and reading it.
        if (n <= 0)
            continue;
        target[n] = 0;
        if (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0)
            return true;
    }
    return false;
}

bool processExists(qint32 pid)
{
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

X11Workspace::X11Workspace(X11EventHub& hub)
{
    if (!X::connection())
        return;
    activeAtom_ = X::atom("_NET_ACTIVE_WINDOW");
    desktopAtom_ = X::atom("_NET_CURRENT_DESKTOP");
    pidAtom_ = X::atom("_NET_WM_PID");
    clientListAtom_ = X::atom("_NET_CLIENT_LIST");
    // Remembers the application that is already active, so that a later notification about it is
    // not taken for a switch.
    if (auto window = X::windowProperty(X::root(), activeAtom_); window && *window != XCB_NONE) {
        const auto pid = pidOf(*window);
        // A pid fits in the low 32 bits, while a window id is moved above them: 0x3a00007 becomes
        // 0x3a0000700000000. The two kinds of key therefore cannot collide.
        lastActive_ = pid ? *pid : qint64(*window) << 32;
    }
    X::addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE);
    // Qt watches root properties too: the hub passes them on.
    properties_ = hub.on<xcb_property_notify_event_t>(
        XCB_PROPERTY_NOTIFY, [this](const xcb_property_notify_event_t& notify) { rootPropertyChanged(notify); });
}

X11Workspace::~X11Workspace() = default;

std::optional<qint32> X11Workspace::pidOf(xcb_window_t window) const
{
    const auto pid = X::cardinalProperty(window, pidAtom_);
    if (!pid || *pid == 0)
        return std::nullopt;
    return qint32(*pid);
}

// Picks the client windows that carry this pid, then takes the first non-empty class among them in
// client list order. A process without such a window is named after its /proc entry.
QString X11Workspace::identifierOf(qint32 pid) const
{
    const QList<xcb_window_t> windows = X::windowListProperty(X::root(), clientListAtom_);
    // Every window's pid asked at once: one round trip instead of one per window.
    xcb_connection_t* c = X::connection();
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(size_t(windows.size()));
    for (xcb_window_t window : windows)
        cookies.push_back(xcb_get_property(c, 0, window, pidAtom_, XCB_ATOM_ANY, 0, 1));
    QList<xcb_window_t> matching;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        X::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[size_t(i)], &error));
        X::report(lcWorkspace(), "reading a window's _NET_WM_PID", error); // BadWindow: the window is gone
        // The reply may be missing or empty, so format and length are checked before the value is
        // read. The test against 0 keeps windows that state a pid of 0 from matching.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4
            && *static_cast<uint32_t*>(xcb_get_property_value(reply.get())) == quint32(pid) && pid != 0)
            matching.append(windows[i]);
    }
    // The class is asked for only on the matching windows, one after another until one has it.
    for (xcb_window_t window : matching) {
        if (QString cls = X::wmClass(window); !cls.isEmpty())
            return cls;
    }
    return processName(pid);
}

std::optional<RunningApp> X11Workspace::frontmost() const
{
    const auto window = X::windowProperty(X::root(), activeAtom_);
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    // The active window is still read from the server each time, so a change whose notification
    // has not been handled yet misses the cache. The process is checked again because it can exit
    // while the cache stands.
    if (*window == frontWindow_ && front_)
        return processExists(front_->pid) ? front_ : std::nullopt;
    const auto pid = pidOf(*window); // absent too when the id is stale
    // The pid is the client's own statement; one from another machine may name no process here.
    // Failed lookups are not cached.
    if (!pid || !processExists(*pid))
        return std::nullopt;
    QString identifier = X::wmClass(*window);
    if (identifier.isEmpty())
        identifier = processName(*pid);
    frontWindow_ = *window;
    front_ = RunningApp{*pid, identifier};
    return front_;
}

QList<RunningApp> X11Workspace::running(const QString& identifier) const
{
    QList<RunningApp> apps;
    // An empty identifier would otherwise match every process without a window class.
    if (identifier.isEmpty())
        return apps;
    QHash<qint32, QString> classes; // pid -> WM_CLASS class of its first client window
    for (xcb_window_t window : X::windowListProperty(X::root(), clientListAtom_)) {
        // A window without a class leaves its pid open for a later window of the same process.
        if (const auto pid = pidOf(window); pid && !classes.contains(*pid)) {
            if (QString cls = X::wmClass(window); !cls.isEmpty())
                classes.insert(*pid, cls);
        }
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint32 pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QString cls = classes.value(pid);
        const QString name = processName(pid);
        // Either name may match, but the class is reported when there is one: a search by process
        // name "firefox" can return the identifier "Firefox".
        if (cls == identifier || name == identifier)
            apps.append(RunningApp{pid, cls.isEmpty() ? name : cls});
    }
    // The folder listing is sorted as text, which puts "1000" before "999".
    std::sort(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) { return a.pid < b.pid; });
    return apps;
}

std::optional<RunningApp> X11Workspace::application(qint32 pid) const
{
    if (!processExists(pid))
        return std::nullopt;
    return RunningApp{pid, identifierOf(pid)};
}

// Unlike frontmost(), this does not require a live process: the id is returned even if the pid or
// the frame could not be read, and those keep their defaults.
std::optional<FrontWindow> X11Workspace::frontWindow() const
{
    xcb_connection_t* c = X::connection();
    if (!c)
        return std::nullopt;
    const auto window = X::windowProperty(X::root(), activeAtom_);
    if (!window || *window == XCB_NONE)
        return std::nullopt;
    FrontWindow front;
    front.id = *window;
    // The three questions go out together: one round trip.
    const auto pidCookie = xcb_get_property(c, 0, *window, pidAtom_, XCB_ATOM_ANY, 0, 1);
    const auto geometryCookie = xcb_get_geometry(c, *window);
    // A window's own geometry is relative to its parent, often the window manager's frame, so its
    // corner (0, 0) is translated to root coordinates instead.
    const auto originCookie = xcb_translate_coordinates(c, *window, X::root(), 0, 0);
    xcb_generic_error_t* error = nullptr;
    X::Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pidCookie, &error));
    X::report(lcWorkspace(), "reading the front window's _NET_WM_PID", error);
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        front.pid = qint32(*static_cast<const uint32_t*>(xcb_get_property_value(pid.get())));
    error = nullptr;
    X::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, &error));
    X::report(lcWorkspace(), "reading the front window's geometry", error);
    error = nullptr;
    X::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, &error));
    X::report(lcWorkspace(), "reading the front window's position", error);
    if (geometry && origin) // by the ratio of the window's own screen, as the reader's boxes are
        front.frame = DevicePixels::fromDevice(QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height));
    return front;
}

ProcessFacts X11Workspace::process(qint32 pid) const
{
    if (!processExists(pid))
        return {};
    return {processName(pid), holdsPtyMaster(pid)};
}

Subscription X11Workspace::observeActivation(std::function<void(std::optional<RunningApp>)> observer)
{
    return activationObservers_.add(std::move(observer));
}

Subscription X11Workspace::observeSpaceChange(std::function<void()> observer)
{
    return spaceObservers_.add(std::move(observer));
}

void X11Workspace::beep()
{
    QApplication::beep();
}

bool X11Workspace::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool X11Workspace::openAccessibilitySettings()
{
    // Fixed argument lists: nothing from the user or the environment reaches a command line.
    const std::pair<const char*, const char*> panels[] = {
        {"gnome-control-center", "universal-access"},
        {"systemsettings", "kcm_access"},
        {"systemsettings5", "kcm_access"},
    };
    // Tried in order until one starts; a program that is installed but fails to start does not end
    // the search.
    for (const auto& [program, panel] : panels) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (!path.isEmpty() && QProcess::startDetached(path, {QString::fromLatin1(panel)}))
            return true;
    }
    return false;
}

void X11Workspace::rootPropertyChanged(const xcb_property_notify_event_t& notify)
{
    // The hub also delivers property changes of other windows.
    if (notify.window != X::root())
        return;
    if (notify.atom == activeAtom_) {
        // Cleared before activeWindowChanged(), which calls frontmost() and must not get the
        // earlier answer.
        frontWindow_ = XCB_NONE;
        front_.reset();
        activeWindowChanged();
    }
    else if (notify.atom == desktopAtom_)
        spaceObservers_.notify();
}

void X11Workspace::activeWindowChanged()
{
    // A switch passes through "no active window" first; only the new window counts.
    const auto window = X::windowProperty(X::root(), activeAtom_);
    if (!window || *window == XCB_NONE)
        return;
    const auto pid = pidOf(*window);
    const qint64 key = pid ? *pid : qint64(*window) << 32;
    // Two windows of one process share a key, so moving between them is not reported. Nor is
    // returning to the same application by way of "no active window", which leaves the key as it
    // was.
    if (key == lastActive_)
        return;
    lastActive_ = key;
    // Can be absent, for instance for a window without a pid; observers are still told of the
    // switch.
    const std::optional<RunningApp> app = frontmost();
    activationObservers_.notify(app);
}
