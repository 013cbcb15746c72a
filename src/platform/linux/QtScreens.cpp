/*
 * Converts rectangles, points and font sizes between the X server's device pixels, Qt's logical
 * pixels and the core's y-up coordinates. The device conversions first find the screen that holds
 * the point or the rectangle's centre, then scale about that screen's origin by its ratio. For
 * values another process reports, applicationScale() works out that process's toolkit and scale
 * from /proc and the XSETTINGS, and fromApplication() and pointsToPixels() apply the result.
 * Screen geometry is read from Qt on each call, while the toolkit found for a process id is kept
 * between calls.
 */
#include "platform/linux/QtScreens.h"

#include "platform/linux/DesktopAppearance.h"
#include "platform/linux/X11Connection.h"

#include <QFile>
#include <QHash>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
// With a primary height of 1080, a work area at y 30 of height 1050 lands at 1080 - 30 - 1050 = 0;
// a screen below the primary one gets a negative y.
QRectF flip(const QRect& r, double primaryHeight)
{
    return QRectF(r.x(), primaryHeight - r.y() - r.height(), r.width(), r.height());
}

// A screen's rectangle in device pixels: Qt keeps the device origin and scales the size.
QRectF deviceGeometry(const QScreen* s)
{
    // A 1920×1080 logical screen at (1920, 0) with ratio 2 covers 3840×2160 device pixels from
    // (1920, 0).
    const QRect g = s->geometry();
    return QRectF(g.topLeft(), QSizeF(g.size()) * s->devicePixelRatio());
}

const QScreen* screenAtDevice(const QPointF& p)
{
    // QRectF counts its edges as inside, so a point on a border shared by two screens goes to the
    // first in Qt's list.
    for (const QScreen* s : QGuiApplication::screens())
        if (deviceGeometry(s).contains(p))
            return s;
    // A point in a gap between screens uses the primary one; this is null when there is no screen,
    // so callers must check.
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

QList<Screen> QtScreens::screens() const
{
    QList<Screen> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return result;
    const double h = primary->geometry().height();
    QList<QScreen*> ordered = QGuiApplication::screens();
    // Taken out and put back in front, so that the primary screen comes first and is not listed
    // twice.
    ordered.removeOne(primary);
    ordered.prepend(primary);
    for (QScreen* s : ordered) {
        Screen screen;
        screen.frame = flip(s->geometry(), h);
        screen.visibleFrame = flip(s->availableGeometry(), h);
        screen.devicePixelRatio = s->devicePixelRatio();
        // No X11 screen reports a camera housing: safeAreaTop stays 0.
        result << screen;
    }
    return result;
}

QPointF QtScreens::fromDevice(const QPointF& device)
{
    const QScreen* s = screenAtDevice(device);
    if (!s)
        return device;
    const QPointF origin = s->geometry().topLeft();
    // On a screen at (1920, 0) with ratio 2, device (2920, 400) becomes (1920 + 1000 / 2, 400 / 2)
    // = (2420, 200).
    return origin + (device - origin) / s->devicePixelRatio();
}

QRectF QtScreens::fromDevice(const QRectF& device)
{
    // The centre picks one ratio for the whole rectangle, even where it reaches onto a screen with
    // another.
    const QScreen* s = screenAtDevice(device.center());
    if (!s)
        return device;
    const double r = s->devicePixelRatio();
    const QPointF origin = s->geometry().topLeft();
    return QRectF(origin + (device.topLeft() - origin) / r, device.size() / r);
}

QRectF QtScreens::toDevice(const QRectF& logical)
{
    // The input is logical, so the screen is looked up by its logical rectangle; the device one is
    // larger at ratios above 1 and could match the wrong screen.
    const QScreen* s = screenAtLogical(logical.center());
    if (!s)
        return logical;
    const double r = s->devicePixelRatio();
    const QPointF origin = s->geometry().topLeft();
    return QRectF(origin + (logical.topLeft() - origin) * r, logical.size() * r);
}

double QtScreens::desktopDpi()
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return 96;
    // The length counts 4-byte units: up to 256 KiB of resources are read.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, X11Connection::root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return 96;
    const QByteArray resources(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    // Anchored to a line start, so that a longer resource name ending in Xft.dpi does not match. A
    // missing, malformed or zero value ends in 96 below.
    static const QRegularExpression dpi(QStringLiteral("(?:^|\\n)Xft\\.dpi:\\s*([0-9.]+)"));
    const auto m = dpi.match(QString::fromLatin1(resources));
    bool ok = false;
    const double value = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
    return ok && value > 0 ? value : 96;
}

namespace {

// Which toolkit a process draws with, from the libraries it has mapped. Kept per process id; a
// pid reused by another program between two cards is rare and costs one misplaced card at worst.
QtScreens::Toolkit toolkitOf(qint64 pid)
{
    // A plain static hash without a lock: calls must come from one thread.
    static QHash<qint64, QtScreens::Toolkit> known;
    if (const auto it = known.constFind(pid); it != known.cend())
        return *it;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QtScreens::Toolkit toolkit = QtScreens::Toolkit::other;
    if (maps.open(QIODevice::ReadOnly)) {
        // /proc files report no size, so atEnd() is no guide: read until a line comes back empty.
        for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
            if (line.contains("/libgtk-3.so") || line.contains("/libgtk-4.so")) {
                toolkit = QtScreens::Toolkit::gtk;
                break;
            }
            if (line.contains("/libQt6Gui.so")) {
                toolkit = QtScreens::Toolkit::qt;
                break;
            }
        }
    }
    // Bounds the cache by dropping it whole; a process met again is simply looked up anew. A
    // process whose maps cannot be read is stored as other.
    if (known.size() > 256)
        known.clear();
    known.insert(pid, toolkit);
    return toolkit;
}

std::optional<QByteArray> environment(qint64 pid, const QByteArray& name)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The '=' keeps QT_SCALE_FACTOR from matching longer names such as
    // QT_SCALE_FACTOR_ROUNDING_POLICY.
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : f.readAll().split('\0'))
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    return std::nullopt;
}

// Falls back to 1 for a missing, unparsable or out-of-range value, so the result can be multiplied
// and divided by without a check: "2" gives 2, "50" gives 1.
double scaleFactor(const std::optional<QByteArray>& value)
{
    bool ok = false;
    const double f = value ? value->toDouble(&ok) : 1;
    return ok && f > 0.1 && f < 10 ? f : 1;
}

} // namespace

QtScreens::AppScale QtScreens::applicationScale(qint64 pid)
{
    AppScale scale;
    scale.toolkit = pid > 0 ? toolkitOf(pid) : Toolkit::other;
    if (scale.toolkit == Toolkit::qt) {
        // Qt reports its own logical pixels, as this program has them when both share the
        // environment; a QT_SCALE_FACTOR of its own scales them against ours.
        scale.coordinates = scaleFactor(environment(pid, "QT_SCALE_FACTOR")) / scaleFactor(qgetenv("QT_SCALE_FACTOR"));
        scale.fonts = scale.coordinates;
    } else if (scale.toolkit == Toolkit::gtk) {
        bool ok = false;
        int window = 0;
        if (const auto v = environment(pid, "GDK_SCALE"))
            window = v->toInt(&ok);
        // Only a missing or unparsable GDK_SCALE asks the desktop setting; a number outside 1 to 8
        // leaves the scale at 1.
        if (!ok) {
            const QVariant x = DesktopAppearance::xsetting(QByteArrayLiteral("Gdk/WindowScalingFactor"));
            window = x.isValid() ? x.toInt(&ok) : 0;
        }
        if (ok && window >= 1 && window <= 8)
            scale.coordinates = window;
        // GDK_SCALE=2 with GDK_DPI_SCALE=1.5 gives coordinates 2 and fonts 3.
        scale.fonts = scale.coordinates * scaleFactor(environment(pid, "GDK_DPI_SCALE"));
    }
    return scale;
}

QRectF QtScreens::fromApplication(const QRectF& reported, qint64 pid)
{
    const AppScale a = applicationScale(pid);
    // Qt's values are logical already, so they are scaled about the screen's origin and skip the
    // device conversion that the other toolkits need.
    if (a.toolkit == Toolkit::qt) {
        const QScreen* s = screenAtLogical(reported.center());
        const QPointF origin = s ? QPointF(s->geometry().topLeft()) : QPointF();
        return QRectF(origin + (reported.topLeft() - origin) * a.coordinates, reported.size() * a.coordinates);
    }
    const double c = a.coordinates;
    return fromDevice(QRectF(reported.topLeft() * c, reported.size() * c));
}

double QtScreens::pointsToPixels(double points, qint64 pid)
{
    const AppScale a = applicationScale(pid);
    if (a.toolkit == Toolkit::qt)
        return points * 96 / 72 * a.fonts; // Qt's logical resolution is 96 at every scale
    return pointsToPixels(points) * a.fonts;
}

double QtScreens::pointsToPixels(double points)
{
    // The desktop resolution counts device pixels, hence the division by the ratio: 12 points at
    // 192 dpi are 32 device pixels, 16 logical ones at ratio 2.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double ratio = primary ? primary->devicePixelRatio() : 1;
    return points * desktopDpi() / 72 / ratio;
}
