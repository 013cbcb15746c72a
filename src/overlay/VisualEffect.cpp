#include "overlay/VisualEffect.h"

view::View VisualEffect::body(view::Scheme scheme)
{
    return view::color(scheme == view::Scheme::dark ? QColor::fromRgbF(0.16f, 0.16f, 0.17f, 0.78f)
                                                    : QColor::fromRgbF(0.95f, 0.95f, 0.96f, 0.78f));
}
