#pragma once

#include "platform/Subscription.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// A running application: its process and its identifier (on X11 the WM_CLASS class of its
// top-level window, else its process name). The identifier is empty when none is known.
struct RunningApp {
    qint32 pid = 0;
    QString identifier;
    bool operator==(const RunningApp&) const = default;
};

// The window that has the keyboard: its id on the display server, its process, and its frame in
// the core's global coordinates (Qt's logical pixels, y down; without the window manager's decoration; absent when unknown).
struct FrontWindow {
    quint64 id = 0;
    qint32 pid = 0;
    std::optional<QRectF> frame;
    bool operator==(const FrontWindow&) const = default;
};

// What the process table tells of a process: its executable's name, and whether it holds the
// master side of a pseudo-terminal, as every terminal emulator does.
struct ProcessFacts {
    QString name;
    bool hostsTerminal = false;
};

// The desktop as a whole: which application is in front, which run, and the workspace's
// notifications. Main thread only; observers are called on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Absent when no application is in front (no active window, or one that is gone).
    virtual std::optional<RunningApp> frontmost() const = 0;
    // Running applications with that identifier, lowest pid first; includes this process.
    virtual QList<RunningApp> running(const QString& identifier) const = 0;
    // The application of a process; absent when the process is gone.
    virtual std::optional<RunningApp> application(qint32 pid) const = 0;

    // Absent when no window has the keyboard, or it cannot be told.
    virtual std::optional<FrontWindow> frontWindow() const { return std::nullopt; }
    virtual ProcessFacts process(qint32 pid) const
    {
        (void)pid;
        return {};
    }

    // Called once per application switch, with the newly active application when known; a
    // desktop with no active window in between is no switch. Until the subscription goes; it may
    // go inside the call, and may outlive the workspace.
    virtual Subscription observeActivation(std::function<void(std::optional<RunningApp>)> observer) = 0;
    // Called once per change of the current workspace (virtual desktop); ends as above.
    virtual Subscription observeSpaceChange(std::function<void()> observer) = 0;

    virtual void beep() = 0;
    // Opens a file or a link with the user's default handler. False when nothing could be started.
    virtual bool open(const QUrl& url) = 0;
    // Opens the desktop's accessibility settings. False when the desktop has none we know of.
    virtual bool openAccessibilitySettings() { return false; }
};
