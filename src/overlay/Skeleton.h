#pragma once

#include "view/View.h"

#include <QColor>

// The placeholder bars of a loading card, pulsing between 7 % and 16 % opacity in a wave
// running down the card.
struct Skeleton {
    qint64 lines = 0;
    double fs = 15;      // the text size the bars stand in for
    QColor color;
    bool animated = false;
    // Seconds since `on` turned true; negative while it is false (before the first frame,
    // and always when not animated).
    double onFor = -1;

    view::View body() const;

    static double barScale(qint64 index, qint64 lines); // horizontal share of bar `index`
    double barOpacity(qint64 index) const;
};
