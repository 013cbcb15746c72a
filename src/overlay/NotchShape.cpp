/*
 * Traces the card's outline down the left side, along the bottom and up the right, in y-down
 * coordinates, with quadratic curves at the corners.
 */
#include "overlay/NotchShape.h"

QPainterPath NotchShape::path(const QRectF& r) const
{
    const double t = top, b = bottom;
    QPainterPath p;
    p.moveTo(r.left(), r.top());
    p.quadTo(QPointF(r.left() + t, r.top()), QPointF(r.left() + t, r.top() + t));
    p.lineTo(r.left() + t, r.bottom() - b);
    p.quadTo(QPointF(r.left() + t, r.bottom()), QPointF(r.left() + t + b, r.bottom()));
    p.lineTo(r.right() - t - b, r.bottom());
    p.quadTo(QPointF(r.right() - t, r.bottom()), QPointF(r.right() - t, r.bottom() - b));
    p.lineTo(r.right() - t, r.top() + t);
    p.quadTo(QPointF(r.right() - t, r.top()), QPointF(r.right(), r.top()));
    p.closeSubpath();
    return p;
}

view::Shape NotchShape::shape() const
{
    // The closure holds its own copy, so the shape stays valid after this object is gone.
    const NotchShape copy = *this;
    return view::Shape::custom([copy](const QRectF& r) { return copy.path(r); });
}
