#include "view/Shape.h"

#include <algorithm>

namespace view {

Shape Shape::rect()
{
    return Shape();
}

Shape Shape::roundedRect(double radius, bool continuous)
{
    Shape s;
    s.kind_ = Kind::rounded;
    s.radius_ = radius;
    s.continuous_ = continuous;
    return s;
}

Shape Shape::custom(std::function<QPainterPath(const QRectF&)> path)
{
    Shape s;
    s.kind_ = Kind::custom;
    s.custom_ = std::move(path);
    return s;
}

QPainterPath Shape::path(const QRectF& r) const
{
    QPainterPath p;
    switch (kind_) {
    case Kind::rect:
        p.addRect(r);
        break;
    case Kind::rounded:
        if (continuous_)
            return continuousRoundedRect(r, radius_);
        p.addRoundedRect(r, std::min(radius_, std::min(r.width(), r.height()) / 2),
                         std::min(radius_, std::min(r.width(), r.height()) / 2));
        break;
    case Kind::custom:
        return custom_ ? custom_(r) : p;
    }
    return p;
}

QPainterPath Shape::inset(const QRectF& r, double d) const
{
    const QRectF inner = r.adjusted(d, d, -d, -d);
    if (kind_ == Kind::rounded) {
        Shape s = *this;
        s.radius_ = std::max(0.0, radius_ - d);
        return s.path(inner);
    }
    return path(inner);
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius)
{
    QPainterPath p;
    const double limit = std::min(rect.width(), rect.height()) / 2;
    // The smooth corner needs 1.528 × r of straight edge on each side; on a shape too small
    // for that, fall back to a circular corner as large as fits.
    constexpr double k = 1.52866483;
    if (radius <= 0) {
        p.addRect(rect);
        return p;
    }
    if (radius * k > limit) {
        const double r = std::min(radius, limit);
        p.addRoundedRect(rect, r, r);
        return p;
    }
    const double r = radius;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    // One corner drawn in local coordinates: (u, v) measured from the corner inwards along
    // the two edges; `at` maps them to the real corner.
    auto corner = [&](auto at) {
        p.cubicTo(at(1.08849323 * r, 0), at(0.86840689 * r, 0.02229018 * r), at(0.66993427 * r, 0.06549600 * r));
        p.lineTo(at(0.63149399 * r, 0.07491100 * r));
        p.cubicTo(at(0.37282392 * r, 0.16905899 * r), at(0.16905899 * r, 0.37282392 * r), at(0.07491100 * r, 0.63149399 * r));
        p.lineTo(at(0.06549600 * r, 0.66993427 * r));
        p.cubicTo(at(0.02229018 * r, 0.86840689 * r), at(0, 1.08849323 * r), at(0, k * r));
    };
    p.moveTo(l + k * r, t);
    p.lineTo(rt - k * r, t);
    corner([&](double u, double v) { return QPointF(rt - u, t + v); });
    p.lineTo(rt, b - k * r);
    corner([&](double u, double v) { return QPointF(rt - v, b - u); });
    p.lineTo(l + k * r, b);
    corner([&](double u, double v) { return QPointF(l + u, b - v); });
    p.lineTo(l, t + k * r);
    corner([&](double u, double v) { return QPointF(l + v, t + u); });
    p.closeSubpath();
    return p;
}

} // namespace view
