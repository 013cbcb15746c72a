#pragma once

// Small stand-ins for the controller's other seams, shared by its tests and benchmark; its
// screens, workspace and pasteboard are the shared fakes.

#include "../support/fakes/FakePasteboard.h"
#include "../support/fakes/FakeScreens.h"
#include "../support/fakes/FakeWorkspace.h"
#include "platform/PanelContent.h"

#include <QPainter>
#include <vector>

// Content that paints a flat card and records presses.
class StubContent final : public PanelContent {
public:
    void paint(QPainter& painter, const QSizeF& size) override
    {
        ++paints;
        painter.fillRect(QRectF(QPointF(0, 0), size), QColor(30, 30, 46));
    }
    void press(const QPointF& position) override { presses.push_back(position); }
    QPainterPath outline(const QSizeF& size) const override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), size), 10, 10);
        return path;
    }
    void setCompositing(bool c) override { compositing = c; }
    void wheel(const QPointF&, double dy) override { wheels.push_back(dy); }

    std::vector<QPointF> presses;
    std::vector<double> wheels;
    int paints = 0;
    bool compositing = false;
};
