#pragma once

#include "platform/Workspace.h"
#include "platform/linux/X11EventHub.h"

#include <functional>
#include <vector>
#include <xcb/xcb.h>

// The desktop as the EWMH window manager reports it: the active window's _NET_WM_PID, the
// client list, and PropertyNotify on the root window (through the hub) for switches. Needs the xcb platform;
// elsewhere it reports no application and never notifies.
class X11Workspace final : public Workspace {
public:
    explicit X11Workspace(X11EventHub& hub);
    ~X11Workspace() override;

    std::optional<RunningApp> frontmost() const override;
    QList<RunningApp> running(const QString& identifier) const override;
    std::optional<RunningApp> application(qint32 pid) const override;
    std::optional<FrontWindow> frontWindow() const override;
    ProcessFacts process(qint32 pid) const override;

    Subscription observeActivation(std::function<void(std::optional<RunningApp>)> observer) override;
    Subscription observeSpaceChange(std::function<void()> observer) override;

    void beep() override;
    bool open(const QUrl& url) override;
    bool openAccessibilitySettings() override;

private:
    void rootPropertyChanged(const xcb_property_notify_event_t& notify);
    void activeWindowChanged();
    std::optional<qint32> pidOf(xcb_window_t window) const;
    QString identifierOf(qint32 pid) const;

    ObserverList<std::optional<RunningApp>> activationObservers_;
    ObserverList<> spaceObservers_;
    xcb_atom_t activeAtom_ = XCB_NONE;
    xcb_atom_t desktopAtom_ = XCB_NONE;
    xcb_atom_t pidAtom_ = XCB_NONE;
    xcb_atom_t clientListAtom_ = XCB_NONE;
    // The application last reported active: a pid, else the window when it has none.
    qint64 lastActive_ = 0;
    // The application of the active window as last looked up; forgotten whenever the active
    // window changes. Read before every capture: it saves two round trips.
    mutable xcb_window_t frontWindow_ = XCB_NONE;
    mutable std::optional<RunningApp> front_;
    Subscription properties_;
};
