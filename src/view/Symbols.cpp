/*
 * Draws named SVG icons from the application's resources in one colour. A lookup by name parses
 * the SVG once and keeps its renderer; drawing rasterises it at device resolution, tints it, and
 * keeps the image for later calls with the same name, pixel size and colour.
 */
#include "view/Symbols.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <memory>

// Q_INIT_RESOURCE must be used outside any namespace; a static library's resources are
// otherwise dropped by the linker.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace {

void ensureResources()
{
    static const bool done = (initSymbolResources(), true);
    (void)done;
}

QSvgRenderer* renderer(const QString& name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers; // main thread only
    auto it = renderers.find(name);
    if (it == renderers.end()) {
        ensureResources();
        auto r = std::make_shared<QSvgRenderer>(Symbols::path(name));
        // A name that fails to load is stored as null, so it is not parsed again and has() and
        // draw() agree about it.
        it = renderers.insert(name, r->isValid() ? r : nullptr);
    }
    return it->get();
}

} // namespace

QString Symbols::path(const QString& name)
{
    return QStringLiteral(":/quillbay/symbols/%1.svg").arg(name);
}

QStringList Symbols::names()
{
    ensureResources();
    QStringList out;
    for (const QString& f : QDir(QStringLiteral(":/quillbay/symbols")).entryList({QStringLiteral("*.svg")}))
        out << f.chopped(4);
    return out;
}

bool Symbols::has(const QString& name)
{
    return renderer(name) != nullptr;
}

void Symbols::draw(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    QSvgRenderer* r = renderer(name);
    if (!r || rect.isEmpty())
        return;
    const QTransform t = painter.worldTransform();
    // Device pixels per point along the more enlarged axis: a 16-point icon under a 1.5 scale on a
    // ratio-2 device is rasterised 48 pixels wide.
    const double scale = (painter.device() ? painter.device()->devicePixelRatioF() : 1.0)
                         * std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
    const QSize px(int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)));
    const QString key = QStringLiteral("%1/%2x%3/%4").arg(name).arg(px.width()).arg(px.height()).arg(color.rgba(), 0, 16);
    static QHash<QString, QImage> tinted; // main thread only
    auto it = tinted.find(key);
    if (it == tinted.end()) {
        QImage img(px, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            r->render(&p, QRectF(QPointF(0, 0), QSizeF(px)));
            // SourceIn keeps the alpha already drawn and replaces the colour, so only the SVG's
            // coverage matters, not its own colours.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), color);
        }
        img.setDevicePixelRatio(scale);
        if (tinted.size() > 256)
            tinted.clear();
        it = tinted.insert(key, img);
    }
    painter.drawImage(rect.topLeft(), *it);
}
