#pragma once

#include "platform/Screens.h"

// The screens as Qt sees them (logical pixels), the primary one first, converted to the core's
// y-up coordinates: y_core = H_primary - y_qt - height. Device pixels are DevicePixels' business.
class QtScreens final : public Screens {
public:
    QList<Screen> screens() const override;
};
