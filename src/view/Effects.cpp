#include "view/Effects.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>
#include <vector>

namespace view {

namespace {

// One box pass along rows (or columns), with a running sum per channel.
void boxPass(QImage& img, int r, bool vertical)
{
    const int w = img.width(), h = img.height();
    const int lines = vertical ? w : h, len = vertical ? h : w;
    const qsizetype stride = img.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<quint32*>(img.bits());
    std::vector<quint32> line(static_cast<size_t>(len));
    const int div = 2 * r + 1;
    // A multiply and a shift per channel instead of a division: the division dominated the pass.
    const qint64 recip = ((qint64(1) << 24) + div - 1) / div;
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> quint32& { return vertical ? bits[qsizetype(i) * stride + l] : bits[qsizetype(l) * stride + i]; };
        for (int i = 0; i < len; ++i)
            line[size_t(i)] = px(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= len)
                return;
            const quint32 v = line[size_t(i)];
            sum[0] += sign * int(v & 0xff);
            sum[1] += sign * int((v >> 8) & 0xff);
            sum[2] += sign * int((v >> 16) & 0xff);
            sum[3] += sign * int(v >> 24);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        for (int i = 0; i < len; ++i) {
            const auto mean = [&](int c) { return std::min<quint32>(255, quint32((qint64(sum[c]) * recip) >> 24)); };
            px(i) = mean(0) | mean(1) << 8 | mean(2) << 16 | mean(3) << 24;
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

} // namespace

void blurImage(QImage& image, double radiusPixels)
{
    // Three box passes of this size approximate a Gaussian of sigma ≈ radius / 2.
    const int r = std::max(1, int(std::lround(radiusPixels / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, r, false);
        boxPass(image, r, true);
    }
}

namespace {

double deviceScaleOf(const QPainter& painter)
{
    const QTransform t = painter.worldTransform();
    const double deviceScale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return deviceScale * std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

struct ShadowTile {
    double radius, blur, scale;
    QRgb color;
    QImage image;
};

} // namespace

void drawShadow(QPainter& painter, const QRectF& rect, double radius, double blur, const QColor& color, double dy)
{
    if (rect.isEmpty() || color.alpha() == 0)
        return;
    const double scale = std::max(1.0, std::ceil(deviceScaleOf(painter) * 2) / 2);
    const double reach = std::ceil(blur * 1.5);
    const double k = radius + reach; // a corner tile: the reach outside, the radius inside
    // A few tiles at most (one per scheme and scale): the cache stays tiny.
    static std::vector<ShadowTile> cache;
    const ShadowTile* tile = nullptr;
    for (const ShadowTile& t : cache)
        if (t.radius == radius && t.blur == blur && t.scale == scale && t.color == color.rgba())
            tile = &t;
    if (!tile) {
        const int side = int(std::ceil((2 * k + 1) * scale));
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(reach, reach, 2 * radius + 1, 2 * radius + 1), radius, radius);
        }
        blurImage(img, blur * scale);
        if (cache.size() >= 8)
            cache.erase(cache.begin());
        cache.push_back({radius, blur, scale, color.rgba(), img});
        tile = &cache.back();
    }
    const QImage& img = tile->image;
    const double s = scale;
    const QRectF r = rect.translated(0, dy).adjusted(-reach, -reach, reach, reach);
    const double cw = std::min(k, r.width() / 2), ch = std::min(k, r.height() / 2);
    const double mid = k * s; // the one-point strip between the corners of the tile
    const double xs[4] = {r.left(), r.left() + cw, r.right() - cw, r.right()};
    const double ys[4] = {r.top(), r.top() + ch, r.bottom() - ch, r.bottom()};
    const double sxStart[3] = {0, mid, img.width() - cw * s};
    const double syStart[3] = {0, mid, img.height() - ch * s};
    const double sw[3] = {cw * s, 1, cw * s};
    const double sh[3] = {ch * s, 1, ch * s};
    painter.save();
    // The tile is at the device's resolution: corners land 1:1 and the edges only repeat a
    // strip, so smoothing would cost time for nothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            if (row == 1 && col == 1)
                continue; // under the card
            const QRectF target(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
            if (target.width() <= 0 || target.height() <= 0)
                continue;
            painter.drawImage(target, img, QRectF(sxStart[col], syStart[row], sw[col], sh[row]));
        }
    painter.restore();
}

void drawInLayer(QPainter& painter, const QRectF& rect, double blurRadius,
                 const std::function<void(QPainter&)>& content, double opacity)
{
    if (rect.isEmpty())
        return;
    // Resolution of the layer: the device's, times the scale already applied by transforms. A
    // blur wipes out detail finer than itself: past a point or so of blur, one pixel per point
    // is enough, a quarter of the pixels on a 2x screen.
    double scale = deviceScaleOf(painter);
    if (blurRadius > 0)
        scale = std::min(scale, std::max(1.0, 2.5 / blurRadius));
    const double pad = blurRadius > 0 ? std::ceil(blurRadius * 1.5) : 0;
    const QRectF area = rect.adjusted(-pad, -pad, pad, pad);
    const QRectF aligned(std::floor(area.left()), std::floor(area.top()), 0, 0);
    const QRectF bounds(aligned.topLeft(), QSizeF(std::ceil(area.right()) - aligned.left(), std::ceil(area.bottom()) - aligned.top()));
    QImage layer(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return;
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(painter.renderHints());
        lp.translate(-bounds.topLeft());
        content(lp);
    }
    if (blurRadius > 0)
        blurImage(layer, blurRadius * scale);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(bounds.topLeft(), layer);
    painter.restore();
}

} // namespace view
