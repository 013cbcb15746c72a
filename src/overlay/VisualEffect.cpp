#include "overlay/VisualEffect.h"

// Nearly opaque: with no blur, the selected text below would show through sharp and make the
// translation hard to read; with the text-background layer on top, about 2 % of it remains.
QColor VisualEffect::color(view::Scheme scheme)
{
    return scheme == view::Scheme::dark ? QColor::fromRgbF(0.16f, 0.16f, 0.17f, 0.94f)
                                        : QColor::fromRgbF(0.95f, 0.95f, 0.96f, 0.94f);
}

view::View VisualEffect::body(view::Scheme scheme, const view::Shape& outline)
{
    return view::fill(outline, color(scheme));
}
