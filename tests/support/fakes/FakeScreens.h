#pragma once

#include "platform/Screens.h"

// Screens held in memory, in core coordinates (y down); the first is the primary. None unless the test
// sets `list`.
class FakeScreens final : public Screens {
public:
    FakeScreens() = default;
    explicit FakeScreens(QList<Screen> screens) : list(std::move(screens)) {}

    QList<Screen> list;

    QList<Screen> screens() const override { return list; }

    // A screen with no panel: all of it visible.
    static Screen plain(const QRectF& frame)
    {
        Screen s;
        s.frame = s.visibleFrame = frame;
        return s;
    }
};

// A screen `width` × `height` at the origin, with a top bar of `bar` pixels.
inline Screen makeScreen(double width, double height, double bar = 24)
{
    Screen s;
    s.frame = QRectF(0, 0, width, height);
    s.visibleFrame = QRectF(0, bar, width, height - bar);
    return s;
}
