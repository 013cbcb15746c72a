#pragma once

#include <QRectF>
#include <QString>
#include <optional>

// A captured selection. `text` is trimmed and never empty; `rect` is in the core's global
// coordinates (Qt's logical pixels, origin top-left of the virtual desktop, y down).
struct Selection {
    QString text;
    std::optional<QRectF> rect;
    bool editable = false;
    std::optional<double> fontSize;
    // The distance from one line's top to the next one's, where the selection spans lines of
    // one text whose boxes the reader could ask for.
    std::optional<double> linePitch;
    // False when the read may hold only part of what is selected: a paste would replace more.
    bool wholeSelection = true;
    bool operator==(const Selection&) const = default;
};
