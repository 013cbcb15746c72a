#pragma once

#include "platform/Subscription.h"

#include <QAbstractNativeEventFilter>
#include <QtGlobal>
#include <functional>
#include <map>
#include <type_traits>
#include <xcb/xcb.h>

// The one native event filter on Qt's X connection. `main` owns it and hands it to every
// provider that reads X events; each subscribes to the event types it wants and gets them typed.
// The hub also carries what one provider knows for another: which key presses belong to our own
// hot keys. Main thread only; subscribers are called in the order they subscribed.
class X11EventHub final : private QAbstractNativeEventFilter {
public:
    // Installs the filter when an application object exists (events arrive only on xcb).
    X11EventHub();
    ~X11EventHub() override;
    X11EventHub(const X11EventHub&) = delete;
    X11EventHub& operator=(const X11EventHub&) = delete;

    // Each subscription ends when destroyed or reset, also from inside its own callback (the
    // event in hand is then the last it sees), and may outlive the hub. A handler may also
    // subscribe (from the next event on) or destroy the hub.

    // Core events of one type (the response type without the sent-event bit), as `Event`. The
    // handler returns true to keep the event from Qt, or nothing to let it through; every
    // subscriber of the type sees the event either way.
    template <typename Event, typename Handler>
    [[nodiscard]] Subscription on(quint8 type, Handler handler)
    {
        return add(type, typed<Event>(std::move(handler)));
    }
    // Generic (XGE) events of one extension, by its major opcode and the event type.
    template <typename Event, typename Handler>
    [[nodiscard]] Subscription onGeneric(quint8 extension, quint16 eventType, Handler handler)
    {
        return add(genericKey(extension, eventType), typed<Event>(std::move(handler)));
    }

    // "This press is ours": a provider that grabs keys claims its presses (X keycode, core
    // modifier state), so that listeners to raw input can leave them alone.
    [[nodiscard]] Subscription claimPresses(std::function<bool(quint32 keycode, quint16 state)> owns);
    bool ownsPress(quint32 keycode, quint16 state) const;

private:
    // Each handler ors into `consumed` whether it keeps the event from Qt.
    using RawHandler = std::function<void(const xcb_generic_event_t&, bool& consumed)>;
    static constexpr quint32 genericKey(quint8 extension, quint16 eventType)
    {
        return 0x80000000u | quint32(extension) << 16 | eventType;
    }
    template <typename Event, typename Handler>
    static RawHandler typed(Handler handler)
    {
        return [handler = std::move(handler)](const xcb_generic_event_t& event, bool& consumed) {
            const auto& e = reinterpret_cast<const Event&>(event);
            if constexpr (std::is_void_v<std::invoke_result_t<const Handler&, const Event&>>)
                handler(e);
            else
                consumed = bool(handler(e)) || consumed;
        };
    }
    Subscription add(quint32 key, RawHandler handler);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // By event key; a list, once made, stays for the hub's life (there are a handful).
    std::map<quint32, ObserverList<const xcb_generic_event_t&, bool&>> handlers_;
    ObserverList<quint32, quint16, bool&> claims_;
    bool installed_ = false;
};
