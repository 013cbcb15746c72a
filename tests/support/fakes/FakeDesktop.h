#pragma once

#include "platform/Desktop.h"

#include <vector>

// A panel that only records: its frame, every frame change, visibility and mouse handling.
class FakePanel final : public Panel {
public:
    struct FrameChange {
        QRectF frame;
        bool animated = false;
    };

    void setContent(std::unique_ptr<PanelContent> c) override { content_ = std::move(c); }
    PanelContent* content() const override { return content_.get(); }
    QRectF frame() const override { return frame_; }
    void setFrame(const QRectF& f, bool animated) override
    {
        frame_ = f;
        frames.push_back({f, animated});
    }
    void show() override { visible_ = true; }
    void hide() override { visible_ = false; }
    bool isVisible() const override { return visible_; }
    void setIgnoresMouse(bool ignores) override { ignoresMouse_ = ignores; }
    bool ignoresMouse() const override { return ignoresMouse_; }
    bool compositing() const override { return compositor; }

    // A click at a point of the panel, as the real panel delivers it: the content first, then
    // onClick. Like a real window it refuses clicks while hidden or ignoring the mouse.
    bool click(QPointF at = {1, 1})
    {
        if (!visible_ || ignoresMouse_)
            return false;
        if (content_)
            content_->press(at);
        if (onClick)
            onClick();
        return true;
    }

    bool compositor = true;
    std::vector<FrameChange> frames;

private:
    std::unique_ptr<PanelContent> content_;
    QRectF frame_;
    bool visible_ = false;
    bool ignoresMouse_ = false;
};

class FakeInputMonitor final : public InputMonitor {
public:
    bool start(Handler h) override
    {
        if (refuse)
            return false;
        handler_ = std::move(h);
        ++starts;
        return true;
    }
    void stop() override
    {
        if (handler_)
            ++stops;
        handler_ = nullptr;
    }
    bool running() const override { return bool(handler_); }

    // Delivers one event as the real monitor does, from inside its own dispatch: the handler may
    // stop the monitor while it runs.
    void deliver(const InputEvent& event)
    {
        if (!handler_)
            return;
        Handler h = handler_;
        h(event);
    }
    void click() { deliver({InputEvent::Kind::click}); }
    void key() { deliver({InputEvent::Kind::key}); }
    void scroll(double dx, double dy) { deliver({InputEvent::Kind::scroll, dx, dy}); }

    bool refuse = false; // a platform that gives no global monitor
    int starts = 0;
    int stops = 0;

private:
    Handler handler_;
};

class FakeDesktop final : public Desktop {
public:
    Panel& panel() override { return fakePanel; }
    InputMonitor& inputMonitor() override { return fakeMonitor; }

    FakePanel fakePanel;
    FakeInputMonitor fakeMonitor;
};
