#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <functional>
#include <optional>

class QPainter;

// What a panel shows: content that paints itself into the panel's whole area and takes clicks.
// Main thread only.
class PanelContent {
public:
    // Where a compositor runs, the panel leaves this much room (logical pixels) on every side
    // of the content, which may draw into it (a shadow); clicks there fall through.
    static constexpr double compositedMargin = 16;

    virtual ~PanelContent() = default;

    // Paints the content into a rectangle of `size` at the painter's origin (top-left, y down,
    // logical pixels). Called by the panel whenever it repaints, and by image renderers.
    virtual void paint(QPainter& painter, const QSizeF& size) = 0;
    // A single click at a position inside the content (same coordinates as paint).
    virtual void press(const QPointF& position) = 0;

    // The content's visible outline in a rectangle of `size`; without a compositor the panel
    // uses it as its shape mask, since translucent pixels would show black.
    virtual QPainterPath outline(const QSizeF& size) const
    {
        QPainterPath path;
        path.addRect(0, 0, size.width(), size.height());
        return path;
    }
    // A scroll over the content by `dy` points (positive: towards the end of the content).
    virtual void wheel(const QPointF& position, double dy) { (void)position; (void)dy; }
    // Told by the host what the desktop's appearance asks for: dark, light, or nothing said.
    virtual void setDarkAppearance(std::optional<bool> dark) { (void)dark; }
    // Told by the host whether a compositor blends the panel with what lies below it.
    virtual void setCompositing(bool compositing) { (void)compositing; }
    // How far a move of the panel's frame has gone (0…1) at `progress` (0…1) of its time: the
    // content's own motion curve. Without one the frame moves linearly.
    virtual double frameEasing(double progress) const { return progress; }

    // Set by the host: the content calls it when it must be painted again (a model change, an
    // animation step). May be empty.
    std::function<void()> invalidate;
};
