#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <functional>

namespace view {

// Draws `content` (in the painter's coordinates) into a transparent layer covering `rect`
// at the painter's device resolution, blurs it by `blurRadius` points, and draws the layer
// with `opacity`.
void drawInLayer(QPainter& painter, const QRectF& rect, double blurRadius,
                 const std::function<void(QPainter&)>& content, double opacity = 1);

// A soft shadow around a rounded rectangle `rect`, reaching about 1.5 × `blur` points beyond
// it, moved down by `dy`. Drawn from a small cached blurred tile stretched along the edges, so
// its cost does not grow with the rectangle; the inside is left to whatever covers it.
void drawShadow(QPainter& painter, const QRectF& rect, double radius, double blur, const QColor& color, double dy = 0);

// A Gaussian-like blur (three box passes) of a premultiplied image, in place.
void blurImage(QImage& image, double radiusPixels);

} // namespace view
