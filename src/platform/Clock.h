#pragma once

#include <QtGlobal>
#include <chrono>
#include <coroutine>
#include <functional>

// Time and one-shot timers of the main loop, injectable so that tests step time by hand.
// Callbacks run on the main thread, never inside schedule() itself.
class Clock {
public:
    // The time line of this program: steady, and counting the time the machine spent asleep
    // (CLOCK_BOOTTIME). Its instants are a type of their own, so that a stamp of another clock
    // (std::chrono::steady_clock stops during suspend) cannot be compared with one of ours.
    struct Source {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<Source>;
        static constexpr bool is_steady = true;
        static time_point now() noexcept;
    };

    using Ms = std::chrono::milliseconds;
    using TimePoint = Source::time_point;
    using TimerId = quint64;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Runs fn once, `delay` from now, on a later turn of the main loop. Returns a non-zero id.
    virtual TimerId schedule(Ms delay, std::function<void()> fn) = 0;
    // Cancelling an id that has fired or was cancelled already does nothing.
    virtual void cancel(TimerId id) = 0;

    // co_await clock.sleep(20ms): suspends the coroutine, the loop keeps running.
    struct Sleep {
        Clock* clock;
        Ms delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { clock->schedule(delay, [h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    Sleep sleep(Ms delay) { return Sleep{this, delay}; }
};

// QTimer-backed clock; now() is Source::now().
class QtClock final : public Clock {
public:
    TimePoint now() const override;
    TimerId schedule(Ms delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;
};
