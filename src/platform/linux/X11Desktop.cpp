/*
 * Creates the panel first, then the monitor, whose callback asks the panel through a bare pointer;
 * the monitor is also destroyed first.
 */
#include "platform/linux/X11Desktop.h"

#include "platform/linux/X11InputMonitor.h"
#include "platform/linux/X11Panel.h"

X11Desktop::X11Desktop(X11EventHub& hub)
    : panel_(std::make_unique<X11Panel>(hub))
{
    X11Panel* panel = panel_.get();
    monitor_ = std::make_unique<X11InputMonitor>(hub, [panel](const QPoint& at) { return panel->takesPressAt(at); });
}

// Defined here because unique_ptr needs the complete panel and monitor types to delete them.
X11Desktop::~X11Desktop() = default;

Panel& X11Desktop::panel()
{
    return *panel_;
}

InputMonitor& X11Desktop::inputMonitor()
{
    return *monitor_;
}
