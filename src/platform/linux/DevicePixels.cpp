/*
 * Converts positions, rectangles and font sizes between device pixels and Qt's logical pixels, and
 * works out by what factor a given process scales what it reports. For GTK and unknown toolkits
 * fromApplication first goes to device pixels and then through fromDevice; Qt's units stay logical
 * throughout. The desktop's font resolution and window scale share one Kept record, filled on
 * demand and emptied by the X events that Follow subscribes to. With no Follow alive, both are
 * read anew whenever they are needed.
 */
#include "platform/linux/DevicePixels.h"

#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/XSettingsClient.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

QUILLBAY_LOGGING_CATEGORY(lcPixels, "quillbay.x11.pixels")

namespace {
// A screen's rectangle in device pixels: Qt keeps the device origin and scales the size.
QRectF deviceGeometry(const QScreen* s)
{
    const QRect g = s->geometry();
    // A 1280x720 logical screen at (1920, 0) with ratio 2 covers 2560x1440 device pixels from that
    // same origin.
    return QRectF(g.topLeft(), QSizeF(g.size()) * s->devicePixelRatio());
}

// Edges count as inside, so a point on a shared border goes to the screen listed first. A point
// outside all of them takes the primary screen; null comes back only when there is none.
const QScreen* screenAtDevice(const QPointF& p)
{
    for (const QScreen* s : QGuiApplication::screens())
        if (deviceGeometry(s).contains(p))
            return s;
    return QGuiApplication::primaryScreen();
}

const QScreen* screenAtLogical(const QPointF& p)
{
    for (const QScreen* s : QGuiApplication::screens())
        if (QRectF(s->geometry()).contains(p))
            return s;
    return QGuiApplication::primaryScreen();
}
} // namespace

QPointF DevicePixels::fromDevice(const QPointF& device)
{
    const QScreen* s = screenAtDevice(device);
    if (!s)
        return device;
    const QPointF origin = s->geometry().topLeft();
    // With origin x 1920 and ratio 2, device x 2920 becomes 1920 + 1000 / 2 = 2420.
    return origin + (device - origin) / s->devicePixelRatio();
}

QRectF DevicePixels::fromDevice(const QRectF& device)
{
    // The centre picks one screen for the whole rectangle, so one that straddles two screens is
    // not split between their ratios.
    const QScreen* s = screenAtDevice(device.center());
    if (!s)
        return device;
    const double r = s->devicePixelRatio();
    const QPointF origin = s->geometry().topLeft();
    return QRectF(origin + (device.topLeft() - origin) / r, device.size() / r);
}

QRectF DevicePixels::toDevice(const QRectF& logical)
{
    // Looked up in logical geometry, since the input is logical: x 2420 on the screen at 1920 with
    // ratio 2 goes back to 2920.
    const QScreen* s = screenAtLogical(logical.center());
    if (!s)
        return logical;
    const double r = s->devicePixelRatio();
    const QPointF origin = s->geometry().topLeft();
    return QRectF(origin + (logical.topLeft() - origin) * r, logical.size() * r);
}

namespace {

// What Follow keeps; nothing while no Follow lives.
struct Kept {
    int followers = 0;
    std::optional<double> dpi;
    // An empty optional means not read yet, so a desktop without the setting is not asked again at
    // every conversion.
    std::optional<QVariant> windowScale; // invalid: the desktop sets none
    xcb_window_t settingsOwner = XCB_NONE;
};
Kept& kept()
{
    static Kept k;
    return k;
}

double readDpi()
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return 96;
    // The length counts 32-bit units, so up to 256 KiB of resources are read.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, X11Connection::root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16);
    const X11Connection::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply) {
        qCWarning(lcPixels) << "reading RESOURCE_MANAGER for Xft.dpi failed: 96 dpi assumed";
        return 96;
    }
    const QByteArray resources(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
    // Anchored to a line start, so a longer resource name that merely ends in Xft.dpi does not
    // match. A value that is no number, such as 1.2.3, ends as 96.
    static const QRegularExpression dpi(QStringLiteral("(?:^|\\n)Xft\\.dpi:\\s*([0-9.]+)"));
    const auto m = dpi.match(QString::fromLatin1(resources));
    bool ok = false;
    const double value = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
    return ok && value > 0 ? value : 96;
}

QVariant windowScalingFactor()
{
    Kept& k = kept();
    // Without a follower no event would ever clear a kept value, so it is read directly.
    if (k.followers == 0)
        return XSettingsClient::value(QByteArrayLiteral("Gdk/WindowScalingFactor"));
    if (!k.windowScale) {
        // The owner's window is noted together with the value, for the destroy handler to compare
        // with.
        k.settingsOwner = XSettingsClient::watchManager();
        k.windowScale = XSettingsClient::value(QByteArrayLiteral("Gdk/WindowScalingFactor"));
    }
    return *k.windowScale;
}

} // namespace

double DevicePixels::desktopDpi()
{
    Kept& k = kept();
    if (k.followers == 0)
        return readDpi();
    if (!k.dpi)
        k.dpi = readDpi();
    return *k.dpi;
}

DevicePixels::Follow::Follow(X11EventHub& hub)
{
    // Leaves subscriptions_ empty, by which the destructor knows that the follower count was never
    // raised.
    if (!X11Connection::connection())
        return;
    ++kept().followers;
    // The resources live on the root window; a new settings manager announces itself there.
    X11Connection::addRootEventMask(XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    // The handlers only forget; the next conversion reads again, so a burst of changes costs one
    // read. The XSETTINGS property sits on the manager's own window, hence no test for the root
    // there.
    subscriptions_.push_back(hub.on<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [](const xcb_property_notify_event_t& e) {
        if (e.window == X11Connection::root() && e.atom == XCB_ATOM_RESOURCE_MANAGER)
            kept().dpi.reset();
        else if (e.atom == X11Connection::atom("_XSETTINGS_SETTINGS"))
            kept().windowScale.reset();
    }));
    subscriptions_.push_back(hub.on<xcb_destroy_notify_event_t>(XCB_DESTROY_NOTIFY, [](const xcb_destroy_notify_event_t& e) {
        if (kept().settingsOwner != XCB_NONE && e.window == kept().settingsOwner)
            kept().windowScale.reset();
    }));
    subscriptions_.push_back(hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [](const xcb_client_message_event_t& e) {
        if (XSettingsClient::announcesManager(e))
            kept().windowScale.reset();
    }));
}

DevicePixels::Follow::~Follow()
{
    if (subscriptions_.empty())
        return;
    subscriptions_.clear();
    Kept& k = kept();
    // The values go with the last follower, or a later one would start from values that nobody had
    // watched in between.
    if (--k.followers == 0) {
        k.dpi.reset();
        k.windowScale.reset();
    }
}

namespace {

// Which toolkit a process draws with, from the libraries it has mapped. Kept per process id; a
// pid reused by another program between two cards is rare and costs one misplaced card at worst.
DevicePixels::Toolkit toolkitOf(qint64 pid)
{
    static QHash<qint64, DevicePixels::Toolkit> known;
    if (const auto it = known.constFind(pid); it != known.cend())
        return *it;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // Stays other, and is remembered so, when the maps cannot be opened or name none of these
    // libraries.
    DevicePixels::Toolkit toolkit = DevicePixels::Toolkit::other;
    if (maps.open(QIODevice::ReadOnly)) {
        // /proc files report no size, so atEnd() is no guide: read until a line comes back empty.
        for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
            if (line.contains("/libgtk-3.so") || line.contains("/libgtk-4.so")) {
                toolkit = DevicePixels::Toolkit::gtk;
                break;
            }
            if (line.contains("/libQt6Gui.so")) {
                toolkit = DevicePixels::Toolkit::qt;
                break;
            }
        }
    }
    if (known.size() > 256)
        known.clear();
    known.insert(pid, toolkit);
    return toolkit;
}

// The variables that scale a process, read once: a process's starting environment stays as it was.
struct ScaleVariables {
    std::optional<QByteArray> gdkScale, gdkDpiScale, qtScaleFactor;
};
// The reference points into the hash, and an insertion for another pid can invalidate it: use it
// up before the next call.
const ScaleVariables& scaleVariables(qint64 pid)
{
    static QHash<qint64, ScaleVariables> known;
    if (const auto it = known.constFind(pid); it != known.cend())
        return *it;
    ScaleVariables v;
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& entry : f.readAll().split('\0')) {
            const auto take = [&entry](const QByteArray& prefix, std::optional<QByteArray>& into) {
                if (entry.startsWith(prefix))
                    into = entry.mid(prefix.size());
            };
            take("GDK_SCALE=", v.gdkScale);
            take("GDK_DPI_SCALE=", v.gdkDpiScale);
            take("QT_SCALE_FACTOR=", v.qtScaleFactor);
        }
    }
    if (known.size() > 256)
        known.clear();
    return *known.insert(pid, v);
}

// Absent, unparsable or out-of-range values count as 1: "1.5" gives 1.5, while "0" and "10" give
// 1.
double scaleFactor(const std::optional<QByteArray>& value)
{
    bool ok = false;
    const double f = value ? value->toDouble(&ok) : 1;
    return ok && f > 0.1 && f < 10 ? f : 1;
}

} // namespace

DevicePixels::AppScale DevicePixels::applicationScale(qint64 pid)
{
    AppScale scale;
    scale.toolkit = pid > 0 ? toolkitOf(pid) : Toolkit::other;
    if (scale.toolkit == Toolkit::qt) {
        // Qt reports its own logical pixels, as this program has them when both share the
        // environment; a QT_SCALE_FACTOR of its own scales them against ours.
        scale.coordinates = scaleFactor(scaleVariables(pid).qtScaleFactor) / scaleFactor(qgetenv("QT_SCALE_FACTOR"));
        // With QT_SCALE_FACTOR 1.5 there and 2 here the ratio is 0.75: 100 of its units are 75 of
        // ours.
        scale.fonts = scale.coordinates;
    } else if (scale.toolkit == Toolkit::gtk) {
        bool ok = false;
        int window = 0;
        const ScaleVariables& v = scaleVariables(pid);
        if (v.gdkScale)
            window = v.gdkScale->toInt(&ok);
        // Reached with ok false when GDK_SCALE is missing or no integer, such as "1.5". A
        // GDK_SCALE of 0 does parse, so it skips the XSETTINGS and then fails the range check,
        // leaving 1.
        if (!ok) {
            const QVariant x = windowScalingFactor();
            window = x.isValid() ? x.toInt(&ok) : 0;
        }
        if (ok && window >= 1 && window <= 8)
            scale.coordinates = window;
        // GDK_SCALE=2 with GDK_DPI_SCALE=1.5 gives coordinates 2 and fonts 3.
        scale.fonts = scale.coordinates * scaleFactor(v.gdkDpiScale);
    }
    return scale;
}

QRectF DevicePixels::fromApplication(const QRectF& reported, qint64 pid)
{
    const AppScale a = applicationScale(pid);
    // Already logical, so fromDevice would divide by the screen ratio once too often; only the
    // factor between the two programs is applied, measured from the screen's origin.
    if (a.toolkit == Toolkit::qt) {
        const QScreen* s = screenAtLogical(reported.center());
        const QPointF origin = s ? QPointF(s->geometry().topLeft()) : QPointF();
        return QRectF(origin + (reported.topLeft() - origin) * a.coordinates, reported.size() * a.coordinates);
    }
    const double c = a.coordinates;
    // On a screen at the origin with ratio 2, a GTK x of 100 at window scale 2 is device 200 and
    // logical 100 again.
    return fromDevice(QRectF(reported.topLeft() * c, reported.size() * c));
}

double DevicePixels::pointsToPixels(double points, qint64 pid)
{
    const AppScale a = applicationScale(pid);
    if (a.toolkit == Toolkit::qt)
        return points * 96 / 72 * a.fonts; // Qt's logical resolution is 96 at every scale
    return pointsToPixels(points) * a.fonts;
}

double DevicePixels::pointsToPixels(double points)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double ratio = primary ? primary->devicePixelRatio() : 1;
    // At 144 dpi and ratio 2, 12 points are 24 device pixels and 12 logical ones.
    return points * desktopDpi() / 72 / ratio;
}
