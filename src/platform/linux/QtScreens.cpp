/*
 * Builds the list afresh on each call, so a changed screen layout shows at the next one; the list
 * is empty while Qt has no primary screen.
 */
#include "platform/linux/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

QList<Screen> QtScreens::screens() const
{
    QList<Screen> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return result;
    QList<QScreen*> ordered = QGuiApplication::screens();
    // Moved, not copied: with B primary, [A, B] becomes [B, A].
    ordered.removeOne(primary);
    ordered.prepend(primary);
    for (QScreen* s : ordered) {
        Screen screen;
        screen.frame = QRectF(s->geometry());
        screen.visibleFrame = QRectF(s->availableGeometry());
        screen.devicePixelRatio = s->devicePixelRatio();
        result << screen;
    }
    return result;
}
