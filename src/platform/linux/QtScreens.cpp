#include "platform/linux/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
QRectF flip(const QRect& r, double primaryHeight)
{
    return QRectF(r.x(), primaryHeight - r.y() - r.height(), r.width(), r.height());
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

