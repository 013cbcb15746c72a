#include "platform/linux/X11InputMonitor.h"

#include "platform/linux/Diagnostics.h"
#include "platform/linux/X11Connection.h"

#include <QCursor>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

QUILLBAY_LOGGING_CATEGORY(lcInput, "quillbay.x11.input")

namespace {
// Takes ownership of an xcb reply, deducing its type; a null reply stays null and tests false.
template <typename T>
X11Connection::Reply<T> reply(T* r)
{
    return X11Connection::Reply<T>(r);
}
}

X11InputMonitor::X11InputMonitor(X11EventHub& hub, std::function<bool(const QPoint&)> onPanel)
    : hub_(hub)
    , onPanel_(std::move(onPanel))
{
}

X11InputMonitor::~X11InputMonitor()
{
    stop();
}

bool X11InputMonitor::select(bool on)
{
    xcb_connection_t* c = X11Connection::connection();
    const quint32 root = X11Connection::root();
    if (!c || !root)
        return false;
    struct {
        xcb_input_event_mask_t head;
        quint32 bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? quint32(XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                          XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS)
              : 0u};
    // All master devices only: Qt keeps its own selection for all devices on the root.
    return !X11Connection::report(lcInput(), "selecting raw input events",
                                  xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head)));
}

bool X11InputMonitor::start(Handler handler)
{
    stop();
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present)
        return false;
    opcode_ = xi->major_opcode;

    // The keyboard map can change between cards: read the modifier keys afresh.
    modifierKeys_.clear();
    held_ = 0;
    if (auto map = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr))) {
        // Eight rows (Shift, Lock, Control, Mod1…Mod5) of keycodes_per_modifier codes each.
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int n = xcb_get_modifier_mapping_keycodes_length(map.get());
        const int perRow = map->keycodes_per_modifier;
        for (int i = 0; i < n && perRow > 0; ++i) {
            if (codes[i])
                modifierKeys_.insert(codes[i], quint16(1u << (i / perRow)));
        }
    }

    if (!select(true))
        return false;
    handler_ = std::move(handler);
    subscriptions_.push_back(hub_.onGeneric<xcb_input_raw_button_press_event_t>(
        opcode_, XCB_INPUT_RAW_BUTTON_PRESS, [this](const auto& e) { buttonPressed(e.detail); }));
    subscriptions_.push_back(hub_.onGeneric<xcb_input_raw_key_press_event_t>(
        opcode_, XCB_INPUT_RAW_KEY_PRESS, [this](const auto& e) { keyPressed(e.detail); }));
    subscriptions_.push_back(hub_.onGeneric<xcb_input_raw_key_release_event_t>(
        opcode_, XCB_INPUT_RAW_KEY_RELEASE, [this](const auto& e) { keyReleased(e.detail); }));
    return true;
}

void X11InputMonitor::stop()
{
    if (!handler_)
        return;
    handler_ = nullptr;
    subscriptions_.clear();
    select(false);
}

void X11InputMonitor::deliver(const InputEvent& event)
{
    // Calls a copy, because stop() from inside the handler would otherwise destroy the function
    // while it runs.
    const Handler handler = handler_; // the handler usually stops us from inside
    if (handler)
        handler(event);
}

// Every event stays Qt's as well: the hub passes it on.
void X11InputMonitor::buttonPressed(quint32 button)
{
    // Wheel notches over the card scroll the card, like clicks on it reach it.
    if (onPanel_ && onPanel_(QCursor::pos()))
        return;
    // One wheel notch: buttons 4/5 vertical, 6/7 horizontal.
    switch (button) {
    case 4: deliver({InputEvent::Kind::scroll, 0, 2}); return;
    case 5: deliver({InputEvent::Kind::scroll, 0, -2}); return;
    case 6: deliver({InputEvent::Kind::scroll, 2, 0}); return;
    case 7: deliver({InputEvent::Kind::scroll, -2, 0}); return;
    default: break;
    }
    deliver({InputEvent::Kind::click});
}

void X11InputMonitor::keyPressed(quint32 keycode)
{
    if (const auto bit = modifierKeys_.constFind(quint8(keycode)); bit != modifierKeys_.cend()) {
        held_ |= *bit;
        return;
    }
    // Held since before we started: the server's own state knows.
    xcb_connection_t* c = X11Connection::connection();
    auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, X11Connection::root()), nullptr));
    const quint16 state = held_ | (pointer ? pointer->mask : 0);
    if (hub_.ownsPress(keycode, state))
        return;
    deliver({InputEvent::Kind::key});
}

void X11InputMonitor::keyReleased(quint32 keycode)
{
    if (const auto bit = modifierKeys_.constFind(quint8(keycode)); bit != modifierKeys_.cend())
        held_ &= quint16(~*bit);
}
