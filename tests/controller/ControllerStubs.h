#pragma once

// Small stand-ins for the controller's other seams, shared by its tests and benchmark (the
// pasteboard is tests/support/fakes/FakePasteboard.h).

#include "../support/fakes/FakePasteboard.h"
#include "platform/PanelContent.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <QPainter>
#include <vector>

// FIXME: the old name, for controller tests written before the one fake; goes once none uses it.
using StubPasteboard = FakePasteboard;

class StubScreens final : public Screens {
public:
    QList<Screen> list;
    QList<Screen> screens() const override { return list; }
};

// A screen `width` × `height` at the origin, with a top bar of `bar` points.
inline Screen makeScreen(double width, double height, double bar = 24)
{
    Screen s;
    s.frame = QRectF(0, 0, width, height);
    s.visibleFrame = QRectF(0, 0, width, height - bar);
    return s;
}

class StubWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmost() const override { return std::nullopt; }
    QList<RunningApp> running(const QString&) const override { return {}; }
    std::optional<RunningApp> application(qint32) const override { return std::nullopt; }
    void observeActivation(std::function<void(std::optional<RunningApp>)> o) override { activation.push_back(std::move(o)); }
    void observeSpaceChange(std::function<void()> o) override { spaceChange.push_back(std::move(o)); }
    void beep() override {}
    bool open(const QUrl&) override { return false; }

    void switchApplication()
    {
        for (auto& o : activation)
            o(RunningApp{42, QStringLiteral("other")});
    }
    void changeSpace()
    {
        for (auto& o : spaceChange)
            o();
    }

    std::vector<std::function<void(std::optional<RunningApp>)>> activation;
    std::vector<std::function<void()>> spaceChange;
};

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

    std::vector<QPointF> presses;
    int paints = 0;
    bool compositing = false;
};
