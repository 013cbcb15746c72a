#pragma once

#include "platform/Desktop.h"
#include "platform/linux/X11EventHub.h"

#include <QPoint>
#include <QHash>
#include <functional>
#include <vector>

// The global input monitor on X11: XInput2 raw key and button presses, selected on the root
// window of Qt's connection only while running, read through the hub. Raw events are reported
// for every client, so presses and wheel notches over our own panel (told by `onPanel`, in Qt's
// logical global coordinates), presses of modifier keys alone and presses the hub says are our
// own hot key's are dropped here. The hub must outlive the monitor.
// Wheel buttons 4–7 count as a scroll of 2 per notch. Modifier state is followed from the raw
// events too, since a synthesized chord may be released before its press is read here.
class X11InputMonitor final : public InputMonitor {
public:
    X11InputMonitor(X11EventHub& hub, std::function<bool(const QPoint&)> onPanel);
    ~X11InputMonitor() override;

    bool start(Handler handler) override;
    void stop() override;
    bool running() const override { return bool(handler_); }

private:
    bool select(bool on);
    void deliver(const InputEvent& event);
    void buttonPressed(quint32 button);
    void keyPressed(quint32 keycode);
    void keyReleased(quint32 keycode);

    X11EventHub& hub_;
    std::function<bool(const QPoint&)> onPanel_;
    Handler handler_;
    quint8 opcode_ = 0;
    QHash<quint8, quint16> modifierKeys_; // keycode → its modifier bit
    quint16 held_ = 0; // modifier bits pressed since start, from the raw events themselves
    std::vector<Subscription> subscriptions_; // while running
};
