#include "overlay/VisualEffect.h"

view::View VisualEffect::body(view::Scheme scheme, const view::Shape& outline)
{
    return view::fill(outline, scheme == view::Scheme::dark ? QColor::fromRgbF(0.16f, 0.16f, 0.17f, 0.78f)
                                                    : QColor::fromRgbF(0.95f, 0.95f, 0.96f, 0.78f));
}
