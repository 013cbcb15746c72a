// The subscription type on its own: ending, moving, and ending from inside a notification.
#include "platform/Subscription.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

TEST(Subscription, EndsWhenDestroyedResetOrReplacedAndOnlyOnce)
{
    ObserverList<int> list;
    std::vector<int> seen;
    {
        // Lives only to the end of this block; the notification of 2 below must therefore leave no
        // trace in `seen`.
        const Subscription s = list.add([&](int v) { seen.push_back(v); });
        list.notify(1);
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty());
    list.notify(2);

    Subscription moved;
    {
        // The 10 added here, and the 20 further down, show in `seen` which subscription was
        // called.
        Subscription s = list.add([&](int v) { seen.push_back(10 + v); });
        // The emptied `s` is destroyed at the end of the block and must not end what `moved` now
        // holds: the 3 still arrives, as 13.
        moved = std::move(s);
        EXPECT_FALSE(s);
        EXPECT_TRUE(moved);
    }
    list.notify(3);
    // Had the old one stayed, the 4 would arrive as 14 as well as 24.
    moved = list.add([&](int v) { seen.push_back(20 + v); }); // the one it held ends
    list.notify(4);
    EXPECT_EQ(list.size(), 1u);
    moved.reset();
    // A second reset finds nothing to end and must do no harm.
    moved.reset();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(seen, (std::vector<int>{1, 13, 24}));
}

TEST(Subscription, InsideANotification)
{
    ObserverList<> list;
    std::vector<const char*> calls;
    // Declared ahead of the callbacks, which capture them by reference, and after the list, so
    // they are destroyed before it.
    Subscription first, second, added;
    first = list.add([&] {
        calls.push_back("first");
        second.reset();
        // The callback runs in both rounds; the check keeps the second from replacing the
        // subscription made in the first.
        if (!added)
            added = list.add([&] { calls.push_back("added"); });
    });
    second = list.add([&] { calls.push_back("second"); });
    list.notify();
    EXPECT_EQ(calls, (std::vector<const char*>{"first"})) << "an ended one is skipped, an added one waits";
    list.notify();
    EXPECT_EQ(calls, (std::vector<const char*>{"first", "first", "added"}));
}

TEST(Subscription, TheListMayGoInsideItsOwnNotificationAndBeOutlived)
{
    auto list = std::make_unique<ObserverList<>>();
    int after = 0;
    // Destroys the list while its own notify() is still going through the subscribers.
    Subscription destroyer = list->add([&] { list.reset(); });
    Subscription later = list->add([&] { ++after; });
    list->notify();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(after, 1) << "those subscribed when it started are still called";
    // Both handles now refer to a list that is gone, and ending them must still work.
    destroyer.reset();
    later.reset();
}

} // namespace
