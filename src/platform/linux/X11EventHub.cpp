/*
 * Routes native xcb events to subscribers kept in one list, matched by a 32-bit key built from the
 * core event type or from extension opcode and event type. Press claims sit in the same list under
 * a reserved key and are asked only by ownsPress. The hub owns the list and subscriptions refer to
 * it weakly, so a subscription that ends after the hub touches just its own entry.
 */
#include "platform/linux/X11EventHub.h"

#include <QCoreApplication>
#include <algorithm>

// An event subscription fills `handler`, a claim fills `owns`; the other one stays empty and must
// not be called.
struct X11EventHub::Entry {
    quint32 key = 0;
    RawHandler handler;
    std::function<bool(quint32, quint16)> owns;
    bool live = true;
};

struct X11EventHub::Registry {
    std::vector<std::shared_ptr<Entry>> entries;
};

X11EventHub::Subscription::Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
    : registry_(std::move(registry))
    , entry_(std::move(entry))
{
}

X11EventHub::Subscription& X11EventHub::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // Ends the subscription held so far; overwriting it would leave its entry in the list with
        // nobody to remove it.
        reset();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void X11EventHub::Subscription::reset()
{
    if (!entry_)
        return;
    // A dispatch in progress holds its own reference: the handler being run stays alive until it
    // returns, and is not called again.
    entry_->live = false;
    if (const auto registry = registry_.lock())
        std::erase(registry->entries, entry_);
    entry_.reset();
    registry_.reset();
}

X11EventHub::X11EventHub()
    : registry_(std::make_shared<Registry>())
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

X11EventHub::Subscription X11EventHub::add(quint32 key, RawHandler handler)
{
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->handler = std::move(handler);
    registry_->entries.push_back(entry);
    return Subscription(registry_, std::move(entry));
}

X11EventHub::Subscription X11EventHub::claimPresses(std::function<bool(quint32, quint16)> owns)
{
    auto entry = std::make_shared<Entry>();
    // No event can carry this key: core types end at 0x7f and generic keys at 0x80ffffff. So the
    // dispatch never reaches a claim's empty handler.
    entry->key = kClaim;
    entry->owns = std::move(owns);
    registry_->entries.push_back(entry);
    return Subscription(registry_, std::move(entry));
}

bool X11EventHub::ownsPress(quint32 keycode, quint16 state) const
{
    return std::any_of(registry_->entries.begin(), registry_->entries.end(), [&](const std::shared_ptr<Entry>& e) {
        return e->key == kClaim && e->owns(keycode, state);
    });
}

bool X11EventHub::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7f;
    // A core event's key is its type. Extension 131 with event type 15 becomes 0x8083000f; the top
    // bit keeps the two ranges apart.
    quint32 key = type;
    if (type == XCB_GE_GENERIC) {
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        key = genericKey(ge->extension, ge->event_type);
    }
    const auto wanted = [key](const std::shared_ptr<Entry>& e) { return e->key == key; };
    const auto& entries = registry_->entries;
    if (std::none_of(entries.begin(), entries.end(), wanted))
        return false; // most events: no copy made
    // A handler may subscribe, or end subscriptions (its own too), while we walk.
    std::vector<std::shared_ptr<Entry>> matching;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(matching), wanted);
    bool consumed = false;
    // An entry ended by an earlier handler is still in the copy, hence the `live` test; one added
    // meanwhile waits for the next event. The handler stands left of `||` so that it runs even
    // when the event is already consumed.
    for (const auto& entry : matching)
        if (entry->live)
            consumed = entry->handler(*event) || consumed;
    return consumed;
}
