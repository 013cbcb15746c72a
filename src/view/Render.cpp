/*
 * Turns a view tree into pixels and pixels into PNG bytes: render lays the tree out and paints it
 * on a transparent image, and encodePng compresses an image in memory.
 */
#include "view/Render.h"

#include <QBuffer>
#include <QImageWriter>
#include <cmath>

namespace view {

QImage render(const View& root, const QSizeF& size, double scale, const Context& context)
{
    QImage image(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // Set before the painter is opened, so that painting happens in points: at scale 2, a layout
    // 100 points wide fills 200 pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    const Layout l = layout(root, size, context);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    paint(p, l, context);
    return image;
}

std::optional<QByteArray> encodePng(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80); // Qt maps quality 80 to zlib level 1
    const QImage& out = image;
    if (!writer.write(out))
        return std::nullopt;
    return bytes;
}

} // namespace view
