#pragma once

#include <QList>
#include <QRectF>

// One screen, in the core's global coordinates: Qt's logical pixels, origin at the top-left
// corner of the virtual desktop, y growing downward (Qt's own global coordinates).
struct Screen {
    QRectF frame;
    QRectF visibleFrame; // without panels and docks
    // Device pixels per logical pixel. Font sizes that readers report are logical pixels at the
    // primary screen's ratio: a card on this screen scales them by primary ratio / this ratio.
    double devicePixelRatio = 1;
    bool operator==(const Screen&) const = default;
};

// The screens in system order, the first one primary. Main thread only.
class Screens {
public:
    virtual ~Screens() = default;
    virtual QList<Screen> screens() const = 0;
};
