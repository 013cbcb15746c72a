#pragma once

#include "platform/Screens.h"

#include <QPointF>
#include <QtGlobal>

// The screens as Qt sees them (logical pixels), the primary one first, converted to the core's
// y-up coordinates: y_core = H_primary - y_qt - height.
//
// The one conversion between the X server's device pixels (which X11 and the accessibility bus
// report) and Qt's logical pixels, per screen: a screen keeps its device origin, and inside it
// lengths are divided by its device-pixel ratio (Qt's own rule for mixed-ratio desktops).
class QtScreens final : public Screens {
public:
    QList<Screen> screens() const override;

    // Device pixels (top-left origin, y down) to Qt's logical global coordinates (y down), by
    // the ratio of the screen that holds the rectangle's centre (else the primary one).
    static QRectF fromDevice(const QRectF& device);
    static QPointF fromDevice(const QPointF& device);
    // Qt's logical global coordinates (y down) to device pixels; the inverse of fromDevice.
    static QRectF toDevice(const QRectF& logical);
    // A font size in typographic points, as applications on this desktop draw it (at the
    // desktop's font resolution), in logical pixels at the primary screen's ratio.
    static double pointsToPixels(double points);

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
    static AppScale applicationScale(qint64 pid);
    // The two conversions above for what the application with `pid` reported.
    static QRectF fromApplication(const QRectF& reported, qint64 pid);
    static double pointsToPixels(double points, qint64 pid);
    // The desktop's font resolution in dots per inch: the X resource Xft.dpi, else 96.
    static double desktopDpi();
};
