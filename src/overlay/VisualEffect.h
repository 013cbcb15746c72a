#pragma once

#include "view/View.h"

// The material behind an in-place card. X11 gives a client no blur of what lies below its
// window, so a translucent tint of the popover material stands in for it; where a compositor
// blurs translucent windows itself, the result looks the same as the real material.
struct VisualEffect {
    static view::View body(view::Scheme scheme, const view::Shape& outline);
    // The material's colour, for callers that draw it together with a layer above it.
    static QColor color(view::Scheme scheme);
};
