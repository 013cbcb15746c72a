#pragma once

#include "view/Text.h"

#include <QPainter>
#include <cmath>

// Text with exact metrics, for layout tests: every character is 0.5 × size wide (plus the
// tracking), a line is 1.25 × size high with its baseline at 1.0 × size, and lines wrap at
// any character that would pass the width; lines follow each other at the style's line height
// where it has one. Drawing fills each line's box.
class FixedTextEngine final : public view::TextEngine {
public:
    view::TextMetrics measure(const QString& text, const view::TextStyle& style, double width) override
    {
        const double advance = style.size * 0.5 + style.tracking;
        const double perLine = std::isfinite(width) ? std::max(1.0, std::floor(width / advance + 1e-9)) : 1e9;
        double widest = 0;
        int lines = 0;
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            const double n = double(paragraph.size());
            const int count = std::max(1, int(std::ceil(n / perLine)));
            lines += count;
            widest = std::max(widest, std::min(n, perLine) * advance);
        }
        const double pitch = style.lineHeight > 0 ? style.lineHeight : style.size * 1.25 + style.lineSpacing;
        const double height = style.size * 1.25 + (lines - 1) * pitch;
        return {QSizeF(widest, height), style.size};
    }

    void draw(QPainter& painter, const QString& text, const view::TextStyle& style, const QRectF& rect,
              const QColor& color) override
    {
        const view::TextMetrics m = measure(text, style, rect.width());
        painter.fillRect(QRectF(rect.topLeft(), m.size), color);
    }
};
