#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace view {

enum class Weight { regular, medium, semibold, bold };

struct TextStyle {
    double size = 13;          // points
    Weight weight = Weight::regular;
    double lineSpacing = 0;    // extra space between lines, points
    double lineHeight = 0;     // > 0: from one line's top to the next, in place of the font's own plus lineSpacing
    double tracking = 0;       // extra space after each character, points
    bool upperCase = false;

    QFont font() const; // the system font at this size and weight
    bool operator==(const TextStyle&) const = default;
};

// Wrapped text at a width, never truncated.
struct TextMetrics {
    QSizeF size;           // width of the widest line, height of all lines
    double firstBaseline = 0;
};

// Lays out and draws text. The system engine uses Qt's text layout (with font fallback for
// every script and emoji); tests use a fixed engine so that layouts are exact numbers.
class TextEngine {
public:
    virtual ~TextEngine() = default;
    // `width` may be infinite: one line per paragraph.
    virtual TextMetrics measure(const QString& text, const TextStyle& style, double width) = 0;
    // Draws the text wrapped at rect.width() from rect's top-left corner.
    virtual void draw(QPainter& painter, const QString& text, const TextStyle& style, const QRectF& rect,
                      const QColor& color) = 0;

    static TextEngine& system();
};

} // namespace view
