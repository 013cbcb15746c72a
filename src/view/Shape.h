#pragma once

#include <QPainterPath>
#include <QRectF>
#include <functional>

namespace view {

// An outline that fills a rectangle. Rounded rectangles can be inset exactly, which inner
// strokes need; custom paths are stroked inside by clipping.
class Shape {
public:
    static Shape rect();
    static Shape roundedRect(double radius, bool continuous = true);
    static Shape custom(std::function<QPainterPath(const QRectF&)> path);

    QPainterPath path(const QRectF& r) const;
    // The outline moved inwards by `d` on every side (radius shrunk with it).
    QPainterPath inset(const QRectF& r, double d) const;
    bool insettable() const { return kind_ != Kind::custom; }

    double radius() const { return radius_; }
    bool continuous() const { return continuous_; }

private:
    enum class Kind { rect, rounded, custom };
    Kind kind_ = Kind::rect;
    double radius_ = 0;
    bool continuous_ = false;
    std::function<QPainterPath(const QRectF&)> custom_;
};

// A rounded rectangle whose corners meet the edges with continuous curvature (the corner
// starts about 1.53 × radius from the corner point instead of 1 × radius).
QPainterPath continuousRoundedRect(const QRectF& r, double radius);

} // namespace view
