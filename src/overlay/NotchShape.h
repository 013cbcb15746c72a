#pragma once

#include "view/Shape.h"

#include <QPainterPath>
#include <QRectF>

// The outline of a notch card: a body with rounded bottom corners whose top corners flare
// outwards into two concave ears, joining the card to the screen's top edge.
struct NotchShape {
    double top = 12;    // each ear: the body's inset from the sides, and how far down the flare reaches
    double bottom = 22; // radius of the bottom corners

    QPainterPath path(const QRectF& r) const;
    view::Shape shape() const;
};
