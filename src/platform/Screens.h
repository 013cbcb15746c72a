#pragma once

#include <QList>
#include <QRectF>
#include <optional>

// One screen, in the core's global coordinates: points (Qt logical pixels), origin at the
// bottom-left corner of the primary screen, y growing upward.
struct Screen {
    QRectF frame;
    QRectF visibleFrame;       // without panels and docks
    double safeAreaTop = 0;    // above 0 only on a screen with a camera housing
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    // Device pixels per point. Font sizes that readers report are in points at the primary
    // screen's ratio: a card on this screen scales them by primary ratio / this ratio.
    double devicePixelRatio = 1;
    bool operator==(const Screen&) const = default;
};

// The screens in system order, the first one primary. Main thread only.
class Screens {
public:
    virtual ~Screens() = default;
    virtual QList<Screen> screens() const = 0;
};
