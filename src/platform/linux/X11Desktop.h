#pragma once

#include "platform/Desktop.h"

#include <memory>

class X11EventHub;
class X11Panel;
class X11InputMonitor;

// The overlay's desktop on X11: the panel and the XInput2 monitor, on Qt's own X connection,
// both reading its events through `hub`, which must outlive the desktop.
// Needs a QGuiApplication on the xcb platform; elsewhere the panel is a plain Qt window and the
// monitor refuses to start.
class X11Desktop final : public Desktop {
public:
    explicit X11Desktop(X11EventHub& hub);
    ~X11Desktop() override;

    Panel& panel() override;
    InputMonitor& inputMonitor() override;
    X11Panel& x11Panel() { return *panel_; }
    X11InputMonitor& x11InputMonitor() { return *monitor_; }

private:
    std::unique_ptr<X11Panel> panel_;
    std::unique_ptr<X11InputMonitor> monitor_;
};
