/*
 * Builds a loading card's column of rounded bars, sized from the text size, each with its own
 * width and opacity.
 */
#include "overlay/Skeleton.h"

#include "view/Animation.h"

#include <algorithm>

// The last of several bars is short, while a lone bar keeps full width: of 6 lines, bar 4 wraps
// round to 1.0 and bar 5 gets 0.55. The index must not be negative.
double Skeleton::barScale(qint64 index, qint64 lines)
{
    static constexpr double widths[] = {1.0, 0.93, 0.97, 0.9};
    if (lines > 1 && index == lines - 1)
        return 0.55;
    return widths[index % 4];
}

double Skeleton::barOpacity(qint64 index) const
{
    constexpr double off = 0.07, on = 0.16;
    if (!animated || onFor < 0)
        return off;
    return off + (on - off) * view::pulse(onFor, 0.65, 0.07 * double(index));
}

view::View Skeleton::body() const
{
    std::vector<view::View> bars;
    for (qint64 i = 0; i < std::max<qint64>(lines, 0); ++i) {
        QColor c = color;
        // Scales the colour's own alpha: at alpha 0.5, a resting bar gets 0.035.
        c.setAlphaF(float(color.alphaF() * barOpacity(i)));
        view::FrameSizing height;
        height.height = 0.8 * fs;
        bars.push_back(view::fill(view::Shape::roundedRect(0.3 * fs), c)
                           .frame(height)
                           .scale(barScale(i, lines), 1, view::UnitPoint::leading())
                           .tag(QStringLiteral("bar")));
    }
    return view::vstack(view::HAlign::leading, 0.58 * fs, std::move(bars)).padding(view::Edges::vertical(0.15 * fs));
}
