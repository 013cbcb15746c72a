#pragma once

#include "platform/linux/X11EventHub.h"

#include <QPointF>
#include <QRectF>
#include <QtGlobal>
#include <vector>

// The one conversion between the X server's device pixels (which X11 and the accessibility bus
// report) and Qt's logical pixels, per screen: a screen keeps its device origin, and inside it
// lengths are divided by its device-pixel ratio (Qt's own rule for mixed-ratio desktops).
// Shared by the providers that meet device pixels; no state of its own beyond per-process
// caches (a process's libraries and environment do not change) and what Follow keeps.
// Main thread only.
namespace DevicePixels {

// Device pixels (top-left origin, y down) to Qt's logical global coordinates (y down), by
// the ratio of the screen that holds the rectangle's centre (else the primary one).
QRectF fromDevice(const QRectF& device);
QPointF fromDevice(const QPointF& device);
// Qt's logical global coordinates (y down) to device pixels; the inverse of fromDevice.
QRectF toDevice(const QRectF& logical);
// A font size in typographic points, as applications on this desktop draw it (at the
// desktop's font resolution), in logical pixels at the primary screen's ratio.
double pointsToPixels(double points);

// What one application reports over accessibility, for its process. GTK scales itself by
// GDK_SCALE (else the XSETTINGS Gdk/WindowScalingFactor) and reports its own unscaled units,
// its fonts grown by GDK_DPI_SCALE as well; Qt 6 reports its logical pixels, which are ours
// unless its QT_SCALE_FACTOR differs; other toolkits report device pixels.
enum class Toolkit { other, gtk, qt };
struct AppScale {
    Toolkit toolkit = Toolkit::other;
    double coordinates = 1; // GTK, others: device pixels per unit; Qt: our logical per its logical
    double fonts = 1;       // the same for its fonts
};
AppScale applicationScale(qint64 pid);
// The two conversions above for what the application with `pid` reported.
QRectF fromApplication(const QRectF& reported, qint64 pid);
double pointsToPixels(double points, qint64 pid);
// The desktop's font resolution in dots per inch: the X resource Xft.dpi, else 96.
double desktopDpi();

// While one lives, the desktop's font resolution and GTK's window scale are read once and kept
// until the X server reports a change of either, instead of being asked at every conversion.
class Follow {
public:
    explicit Follow(X11EventHub& hub);
    ~Follow();
    Follow(const Follow&) = delete;
    Follow& operator=(const Follow&) = delete;

private:
    std::vector<Subscription> subscriptions_;
};

} // namespace DevicePixels
