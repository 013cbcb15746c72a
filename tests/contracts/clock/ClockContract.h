#pragma once

#include "platform/Clock.h"

#include <coroutine>
#include <exception>
#include <gtest/gtest.h>
#include <type_traits>
#include <vector>

using namespace std::chrono_literals;

// The program's clock is a time line of its own: an instant of std::chrono::steady_clock (which
// stops while the machine sleeps) neither converts to one of ours nor compares with it.
static_assert(!std::is_convertible_v<std::chrono::steady_clock::time_point, Clock::TimePoint>);
static_assert(!std::is_constructible_v<Clock::TimePoint, std::chrono::steady_clock::time_point>);
template <class A, class B>
concept Subtractable = requires(A a, B b) { a - b; };
static_assert(!Subtractable<Clock::TimePoint, std::chrono::steady_clock::time_point>);
static_assert(Subtractable<Clock::TimePoint, Clock::TimePoint>);

// What every Clock must do, run over the fake and over QtClock. A Driver owns the clock and
// knows how to let time go by:
//   Clock& clock();
//   void pass(Clock::Ms);                  lets that much time go by, the loop running
//   bool waitFor(std::function<bool()>);   lets time go by until the condition holds
//   Clock::Ms slack;                        how early a timer may fire (QTimer counts whole ms)
template <class Driver>
class ClockContract : public ::testing::Test {
protected:
    Clock& clock() { return driver.clock(); }
    Driver driver;
};

// A coroutine that starts at once and that nobody awaits.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

inline Detached sleepThenMark(Clock& clock, Clock::Ms delay, Clock::TimePoint* woke)
{
    co_await clock.sleep(delay);
    *woke = clock.now();
}

TYPED_TEST_SUITE_P(ClockContract);

TYPED_TEST_P(ClockContract, NowNeverGoesBackAndCountsTheTimeThatPassed)
{
    Clock& clock = this->clock();
    const Clock::TimePoint start = clock.now();
    Clock::TimePoint last = start;
    for (int i = 0; i < 5; ++i) {
        this->driver.pass(2ms);
        const Clock::TimePoint t = clock.now();
        EXPECT_GE(t, last) << "read " << i;
        last = t;
    }
    EXPECT_GE(last - start, 10ms);
}

TYPED_TEST_P(ClockContract, ScheduleRunsOnceOnALaterTurnInOrderOfDueTime)
{
    Clock& clock = this->clock();
    const Clock::TimePoint start = clock.now();
    std::vector<int> ran;
    Clock::TimePoint laterAt{};
    const Clock::TimerId now = clock.schedule(0ms, [&] { ran.push_back(0); });
    const Clock::TimerId later = clock.schedule(30ms, [&] {
        ran.push_back(30);
        laterAt = clock.now();
    });
    const Clock::TimerId sooner = clock.schedule(10ms, [&] { ran.push_back(10); });
    EXPECT_TRUE(ran.empty()) << "a timer of no delay ran inside schedule()";
    EXPECT_NE(now, 0u);
    EXPECT_NE(later, now);
    EXPECT_NE(sooner, later);
    ASSERT_TRUE(this->driver.waitFor([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 10, 30}));
    EXPECT_GE(laterAt - start, 30ms - this->driver.slack);
    this->driver.pass(40ms);
    EXPECT_EQ(ran.size(), 3u) << "a timer ran twice";
}

TYPED_TEST_P(ClockContract, CancelStopsATimerAndOnceFiredOrTwiceDoesNothing)
{
    Clock& clock = this->clock();
    int fired = 0, cancelled = 0, other = 0;
    Clock::TimerId self = 0;
    const Clock::TimerId first = clock.schedule(0ms, [&] { ++fired; });
    self = clock.schedule(0ms, [&] {
        ++fired;
        clock.cancel(self); // from inside its own callback
    });
    const Clock::TimerId doomed = clock.schedule(5ms, [&] { ++cancelled; });
    clock.cancel(doomed);
    clock.cancel(doomed);
    ASSERT_TRUE(this->driver.waitFor([&] { return fired == 2; }));
    clock.cancel(first);
    clock.cancel(first);
    clock.cancel(self);
    clock.schedule(5ms, [&] { ++other; });
    clock.cancel(first); // an old id must not reach the newer timer
    ASSERT_TRUE(this->driver.waitFor([&] { return other == 1; }));
    this->driver.pass(10ms);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(other, 1);
}

TYPED_TEST_P(ClockContract, SleepResumesAfterItsDelayWithTheLoopRunning)
{
    Clock& clock = this->clock();
    const Clock::TimePoint start = clock.now();
    Clock::TimePoint woke{};
    bool ranMeanwhile = false;
    clock.schedule(0ms, [&] { ranMeanwhile = true; });
    sleepThenMark(clock, 20ms, &woke);
    EXPECT_EQ(woke, Clock::TimePoint{}) << "resumed inside the call";
    ASSERT_TRUE(this->driver.waitFor([&] { return woke != Clock::TimePoint{}; }));
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_GE(woke - start, 20ms - this->driver.slack);
}

REGISTER_TYPED_TEST_SUITE_P(ClockContract, NowNeverGoesBackAndCountsTheTimeThatPassed,
                            ScheduleRunsOnceOnALaterTurnInOrderOfDueTime, CancelStopsATimerAndOnceFiredOrTwiceDoesNothing,
                            SleepResumesAfterItsDelayWithTheLoopRunning);
