#include "platform/linux/X11EventHub.h"

#include "platform/MainThread.h"
#include <QCoreApplication>

X11EventHub::X11EventHub()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
        installed_ = true;
    }
}

X11EventHub::~X11EventHub()
{
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

Subscription X11EventHub::add(quint32 key, RawHandler handler)
{
    assertMainThread();
    return handlers_[key].add(std::move(handler));
}

Subscription X11EventHub::claimPresses(std::function<bool(quint32, quint16)> owns)
{
    assertMainThread();
    return claims_.add([owns = std::move(owns)](quint32 keycode, quint16 state, bool& owned) {
        owned = owned || owns(keycode, state);
    });
}

bool X11EventHub::ownsPress(quint32 keycode, quint16 state) const
{
    assertMainThread();
    bool owned = false;
    claims_.notify(keycode, state, owned);
    return owned;
}

bool X11EventHub::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    assertMainThread();
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7f;
    quint32 key = type;
    if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        key = genericKey(ge->extension, ge->event_type);
    }
    const auto it = handlers_.find(key);
    if (it == handlers_.end())
        return false; // most events
    // The list copes with handlers that subscribe, end subscriptions (their own too) or destroy
    // the hub while it walks; nothing here is touched after it.
    bool consumed = false;
    it->second.notify(*event, consumed);
    return consumed;
}
