#include "platform/linux/X11Desktop.h"

#include "platform/linux/X11InputMonitor.h"
#include "platform/linux/X11Panel.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
// Xlib last: its macros (None, Bool, KeyPress…) collide with Qt's names.
#include <X11/Xlib.h>

X11Desktop::X11Desktop()
    : panel_(std::make_unique<X11Panel>())
{
    X11Panel* panel = panel_.get();
    monitor_ = std::make_unique<X11InputMonitor>([panel](const QPoint& at) { return panel->takesPressAt(at); });
}

X11Desktop::~X11Desktop() = default;

Panel& X11Desktop::panel()
{
    return *panel_;
}

InputMonitor& X11Desktop::inputMonitor()
{
    return *monitor_;
}

xcb_connection_t* X11Desktop::connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

quint32 X11Desktop::rootWindow()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // WORKAROUND: X11Connection::root() crashes in xcb_parse_display (a null host pointer);
    // Qt's Display knows its default screen.
    return x11 && x11->display() ? quint32(RootWindow(x11->display(), DefaultScreen(x11->display()))) : 0;
}
