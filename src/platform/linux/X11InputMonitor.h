#pragma once

#include "platform/Desktop.h"

#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <QHash>
#include <functional>

// The global input monitor on X11: XInput2 raw key and button presses, selected on the root
// window of Qt's connection only while running, read in a native event filter. Raw events are
// reported for every client, so presses and wheel notches over our own panel (told by `onPanel`, in Qt's logical
// global coordinates), presses of modifier keys alone and of our own hot key are dropped here.
// Wheel buttons 4–7 count as a scroll of 2 per notch. Modifier state is followed from the raw
// events too, since a synthesized chord may be released before its press is read here.
class X11InputMonitor final : public InputMonitor, public QAbstractNativeEventFilter {
public:
    explicit X11InputMonitor(std::function<bool(const QPoint&)> onPanel);
    ~X11InputMonitor() override;

    bool start(Handler handler) override;
    void stop() override;
    bool running() const override { return bool(handler_); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool select(bool on);
    void deliver(const InputEvent& event);

    std::function<bool(const QPoint&)> onPanel_;
    Handler handler_;
    quint8 opcode_ = 0;
    QHash<quint8, quint16> modifierKeys_; // keycode → its modifier bit
    quint16 held_ = 0; // modifier bits pressed since start, from the raw events themselves
};
