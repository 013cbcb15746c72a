#pragma once

#include "platform/Screens.h"

// Screens held in memory, in core coordinates; the first is the primary. The default is one
// 1440×900 screen with a 25-point top panel.
class FakeScreens final : public Screens {
public:
    QList<Screen> list{Screen{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 0, std::nullopt, std::nullopt, 1}};

    QList<Screen> screens() const override { return list; }
};
