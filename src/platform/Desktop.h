#pragma once

#include "platform/PanelContent.h"

#include <QRectF>
#include <functional>
#include <memory>

// The floating window that shows the overlay card. It never takes focus and never activates
// the application. Geometry is in the core's global coordinates (Qt's logical pixels, origin
// top-left of the virtual desktop, y down). Main thread only.
class Panel {
public:
    virtual ~Panel() = default;

    // The panel owns its content; the content fills the panel whatever its size. Null removes it.
    virtual void setContent(std::unique_ptr<PanelContent> content) = 0;
    virtual PanelContent* content() const = 0;

    // The frame last asked for (the end of a running animation, not a step of it).
    virtual QRectF frame() const = 0;
    // At once, or over 0.3 s along the curve (0.2, 1.0, 0.3, 1.0). A new call replaces a
    // running animation.
    virtual void setFrame(const QRectF& frame, bool animated) = 0;

    // Shown means mapped and on top of every normal window; hidden means gone from the screen.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;

    // While ignoring, clicks fall through to whatever lies below the panel.
    virtual void setIgnoresMouse(bool ignores) = 0;
    virtual bool ignoresMouse() const = 0;

    // Whether a compositor blends the panel with what lies below it. Without one the panel
    // takes its shape from the content's outline.
    virtual bool compositing() const = 0;

    // Fires on a single click on the panel, after the content has been given the press.
    // May hide the panel or change its frame from inside.
    std::function<void()> onClick;
};

// One input event that went somewhere else than the panel.
struct InputEvent {
    enum class Kind { click, key, scroll };
    Kind kind = Kind::click;
    double dx = 0; // scroll only, in points of scrolling
    double dy = 0;
};

// A global monitor of clicks, key presses and scrolls anywhere on the desktop. Presses and
// scrolls over the panel itself are not reported (they reach the panel), nor are presses of modifier keys alone
// or of the program's own hot key. Main thread only; events are delivered on the main thread.
class InputMonitor {
public:
    using Handler = std::function<void(const InputEvent&)>;

    virtual ~InputMonitor() = default;

    // Replaces any running monitor. False when the platform gives no global monitor: nothing is
    // delivered then, and nothing is reported.
    virtual bool start(Handler handler) = 0;
    // Harmless when not running. The handler is released.
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

// The desktop services of the overlay: its one panel and its one input monitor, both living as
// long as the desktop.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual Panel& panel() = 0;
    virtual InputMonitor& inputMonitor() = 0;
};
