#include "view/Text.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <cmath>
#include <list>
#include <memory>

namespace view {

QFont TextStyle::font() const
{
    // Noto Sans stands in for the system font: it covers Latin, Cyrillic and Greek with one
    // design, and Qt falls back to Noto CJK, Arabic and Color Emoji per character.
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    // A point here is a logical pixel. Text is laid out against a 96-dpi device (below),
    // where a Qt point is 4/3 pixel; fractional sizes such as 14.4 stay exact this way.
    f.setPointSizeF(size * 0.75);
    switch (weight) {
    case Weight::regular: f.setWeight(QFont::Normal); break;
    case Weight::medium: f.setWeight(QFont::Medium); break;
    case Weight::semibold: f.setWeight(QFont::DemiBold); break;
    case Weight::bold: f.setWeight(QFont::Bold); break;
    }
    if (tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    f.setKerning(true);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

namespace {

// Layouts are made for this device whatever the screen's dpi, so that measuring off screen,
// painting into the panel and painting into an image agree to the pixel.
QPaintDevice* layoutDevice()
{
    static QImage device = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.setDotsPerMeterX(3780); // 96 dpi
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &device;
}

// Qt's layout of one text at one width, kept for drawing after measuring.
struct Laid {
    QString text;
    TextStyle style;
    double width = 0;
    std::unique_ptr<QTextLayout> layout;
    TextMetrics metrics;
};

class QtTextEngine final : public TextEngine {
public:
    TextMetrics measure(const QString& text, const TextStyle& style, double width) override
    {
        return get(text, style, width).metrics;
    }

    void draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect,
              const QColor& color) override
    {
        Laid& l = get(text, style, rect.width() + 0.01);
        painter.save();
        painter.setPen(color);
        l.layout->draw(&painter, rect.topLeft());
        painter.restore();
    }

private:
    Laid& get(const QString& text, const TextStyle& style, double width)
    {
        // Lines wrapped at w are the same for any width between their natural width and w:
        // reuse such a layout instead of laying the text out again.
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->style == style && it->text == text && width <= it->width + 1e-6
                && width + 1e-6 >= it->metrics.size.width()) {
                cache_.splice(cache_.begin(), cache_, it);
                return cache_.front();
            }
        }
        Laid l;
        l.text = text;
        l.style = style;
        l.width = width;
        // QTextLayout lays out one paragraph; line separators keep the breaks of the text.
        QString laidText = text;
        laidText.replace(QLatin1Char('\n'), QChar::LineSeparator);
        l.layout = std::make_unique<QTextLayout>(laidText, style.font(), layoutDevice());
        QTextOption option(Qt::AlignLeading);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        option.setUseDesignMetrics(true);
        l.layout->setTextOption(option);
        l.layout->setCacheEnabled(true);
        const double lineWidth = std::isfinite(width) ? std::max(0.0, width) : 1e7;
        l.layout->beginLayout();
        double y = 0, widest = 0, top = 0;
        bool first = true;
        for (;;) {
            QTextLine line = l.layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
            if (!first)
                y = style.lineHeight > 0 ? top + style.lineHeight : y + style.lineSpacing;
            top = y;
            line.setPosition(QPointF(0, y));
            if (first)
                l.metrics.firstBaseline = line.ascent();
            first = false;
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        l.layout->endLayout();
        if (first) // empty text: one empty line
            y = QFontMetricsF(style.font(), layoutDevice()).height();
        // Right-to-left lines are aligned to the right of the wrap width; lay them out again
        // at their own width so they start at the box's edge.
        if (option.textDirection() == Qt::RightToLeft && widest < lineWidth) {
            for (int i = 0; i < l.layout->lineCount(); ++i)
                l.layout->lineAt(i).setLineWidth(widest);
            l.width = widest;
        }
        l.metrics.size = QSizeF(std::ceil(widest * 64) / 64, y);
        cache_.push_front(std::move(l));
        if (cache_.size() > 32)
            cache_.pop_back();
        return cache_.front();
    }

    std::list<Laid> cache_;
};

} // namespace

TextEngine& TextEngine::system()
{
    static QtTextEngine engine; // main thread only
    return engine;
}

} // namespace view
