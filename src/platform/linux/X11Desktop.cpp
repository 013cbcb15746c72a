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

int X11Desktop::screenNumber()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->display() ? DefaultScreen(x11->display()) : 0;
}

quint32 X11Desktop::rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = screenNumber(); i > 0 && it.rem; --i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : 0;
}
