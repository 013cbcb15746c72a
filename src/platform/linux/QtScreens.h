#pragma once

#include "platform/Screens.h"

// The screens as Qt sees them, the primary one first: Qt's logical global coordinates are the
// core's. Device pixels are DevicePixels' business.
class QtScreens final : public Screens {
public:
    QList<Screen> screens() const override;
};
