#include "fakes/FakeClock.h"
#include "platform/Subscription.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"

#include "DesktopWait.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// An input-only window of our own on Qt's connection: client messages sent to it and its
// property changes come back to us, and to nobody else.
class X11EventHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = X11Connection::connection();
        ASSERT_NE(c, nullptr);
        window = xcb_generate_id(c);
        const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, X11Connection::root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        atom = X11Connection::atom("QUILLBAY_HUB_TEST");
        xcb_flush(c);
    }
    void TearDown() override
    {
        if (c) {
            xcb_destroy_window(c, window);
            xcb_flush(c);
        }
    }
    // Sent with the sent-event bit set, as every client message from another client is.
    void sendMessage(quint32 n)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom;
        event.data.data32[0] = n;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    void changeProperty()
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_STRING, 8, 2, "hi");
        xcb_flush(c);
    }
    // Ours among whatever else arrives.
    bool mine(const xcb_client_message_event_t& e) const { return e.window == window && e.type == atom; }
    bool mine(const xcb_property_notify_event_t& e) const { return e.window == window && e.atom == atom; }

    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t atom = 0;
    X11EventHub hub;
};

TEST_F(X11EventHubTest, EventsReachOnlyTheSubscribersOfTheirType)
{
    std::vector<quint32> messages;
    int properties = 0;
    const Subscription onMessage = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& e) {
        if (mine(e))
            messages.push_back(e.data.data32[0]);
    });
    const Subscription onProperty = hub.on<xcb_property_notify_event_t>(XCB_PROPERTY_NOTIFY, [&](const auto& e) {
        if (mine(e))
            ++properties;
    });

    sendMessage(7);
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); })) << "a sent event counts by its type";
    EXPECT_EQ(messages, (std::vector<quint32>{7}));
    EXPECT_EQ(properties, 0);

    // Both arrive in order: once the second message is in, the property change before it is too.
    changeProperty();
    sendMessage(8);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(properties, 1);
    EXPECT_EQ(messages, (std::vector<quint32>{7, 8}));
}

// The lifetime traps: a listener that goes away from inside its own callback, one that ends
// another's subscription before its turn, and one that subscribes a new listener mid-event.
TEST_F(X11EventHubTest, SubscriptionsEndedOrMadeInsideACallback)
{
    struct Listener {
        int seen = 0;
        Subscription subscription;
    };
    auto selfDestroying = std::make_unique<Listener>();
    int selfDestroyingCalls = 0;
    selfDestroying->subscription = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& e) {
        if (!mine(e))
            return;
        ++selfDestroyingCalls;
        selfDestroying.reset(); // its own subscription with it
    });

    Subscription victim;
    int victimCalls = 0;
    Subscription killer = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& e) {
        if (mine(e))
            victim.reset();
    });
    victim = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& e) {
        if (mine(e))
            ++victimCalls;
    });

    Subscription newcomer;
    std::vector<quint32> newcomerSaw;
    std::vector<quint32> last;
    const Subscription recruiter = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& e) {
        if (!mine(e))
            return;
        last.push_back(e.data.data32[0]);
        if (!newcomer)
            newcomer = hub.on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [&](const auto& m) {
                if (mine(m))
                    newcomerSaw.push_back(m.data.data32[0]);
            });
    });

    sendMessage(1);
    sendMessage(2);
    ASSERT_TRUE(waitUntil([&] { return last.size() == 2; }));
    EXPECT_EQ(selfDestroyingCalls, 1) << "gone with its listener";
    EXPECT_EQ(selfDestroying, nullptr);
    EXPECT_EQ(victimCalls, 0) << "ended before its turn came";
    EXPECT_FALSE(victim);
    EXPECT_EQ(newcomerSaw, (std::vector<quint32>{2})) << "a new subscriber starts with the next event";
}

TEST_F(X11EventHubTest, SubscriptionMayOutliveItsHub)
{
    auto shortLived = std::make_unique<X11EventHub>();
    Subscription s = shortLived->on<xcb_client_message_event_t>(XCB_CLIENT_MESSAGE, [](const auto&) {});
    Subscription claim = shortLived->claimPresses([](quint32, quint16) { return true; });
    shortLived.reset();
    s.reset(); // and `claim` at the end of the scope: neither touches the hub that is gone
    EXPECT_FALSE(s);
}

// Two hot-key services, each on a hub of its own, in one process: each hub knows only its own
// service's chords, and only the service whose chord was pressed gave the keyboard back.
TEST_F(X11EventHubTest, TwoHubsKeepTheirOwnPressesAndKeyboardReturns)
{
    X11EventHub otherHub;
    FakeClock clock;
    X11HotKeyService service(hub, clock);
    X11HotKeyService other(otherHub, clock);
    std::vector<quint32> fired, otherFired;
    service.installHandler([&](quint32 id) { fired.push_back(id); });
    other.installHandler([&](quint32 id) { otherFired.push_back(id); });
    ASSERT_NE(service.registerChord(1, KeyChord{Qt::Key_E, Qt::MetaModifier}), 0u);
    ASSERT_NE(other.registerChord(2, KeyChord{Qt::Key_R, Qt::MetaModifier}), 0u);

    const struct {
        const char* name;
        quint32 keycode;
        bool ours, theirs;
    } cases[] = {{"Super+E", 26, true, false}, {"Super+R", 27, false, true}, {"Super+T", 28, false, false}};
    for (const auto& row : cases) {
        EXPECT_EQ(hub.ownsPress(row.keycode, 0x40), row.ours) << row.name;
        EXPECT_EQ(otherHub.ownsPress(row.keycode, 0x40), row.theirs) << row.name;
    }

    const auto never = Clock::TimePoint();
    ASSERT_EQ(runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+e")}).status(), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, (std::vector<quint32>{1}));
    EXPECT_TRUE(otherFired.empty());
    EXPECT_NE(service.lastKeyboardReturn(), never);
    EXPECT_EQ(other.lastKeyboardReturn(), never) << "its chord was not pressed";

    // A service gone takes its claim with it.
    {
        X11HotKeyService third(otherHub, clock);
        ASSERT_NE(third.registerChord(3, KeyChord{Qt::Key_T, Qt::MetaModifier}), 0u);
        EXPECT_TRUE(otherHub.ownsPress(28, 0x40));
    }
    EXPECT_FALSE(otherHub.ownsPress(28, 0x40));
}

} // namespace
