#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Our hot key's grab takes the keyboard focus from the application for an instant, and the
// application takes it back a moment after the grab ends: a question about the focus asked just
// then meets none. This asks it again, in small steps and at once whenever the provider sees the
// focus arrive, for a short while. Time is the injected clock's; nothing here sleeps. `Answer`
// is what the question gives, false when it found nothing (an element handle). Main thread only.
template <typename Answer>
class FocusReturn {
public:
    // A question this soon after the keyboard came back asks again...
    static constexpr Clock::Ms window{250};
    // ...for this long at most, every `step` or as soon as the focus arrives.
    static constexpr Clock::Ms wait{40};
    static constexpr Clock::Ms step{4};

    explicit FocusReturn(Clock& clock) : clock_(clock) {}
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;
    ~FocusReturn() { *alive_ = false; }

    // Our hot key's grab gave the keyboard back at `at`.
    void keyboardReturned(Clock::TimePoint at) { returned_ = at; }
    // The provider saw the focus arrive somewhere: a question waiting for it asks again, on a turn
    // of the loop of its own (never inside the provider's event callback).
    void focusGained()
    {
        if (const std::shared_ptr<Wait> w = std::exchange(waiting_, nullptr))
            clock_.schedule(Clock::Ms(0), [w] { w->wake(true); });
    }
    // The keyboard came back a moment ago: an empty answer now may not be the last word.
    bool returning() const { return returned_ && clock_.now() - *returned_ < window; }

    // `first` is what `question` answered a moment ago. While it is empty and the focus is on its
    // way back, asks again until it answers, `wait` passes or `deadline` comes. Completes at once
    // otherwise.
    QCoro::Task<Answer> again(Answer first, std::function<Answer()> question, Clock::TimePoint deadline)
    {
        Answer answer = std::move(first);
        if (answer || !returning())
            co_return answer;
        const Clock::TimePoint stop = std::min(clock_.now() + wait, deadline);
        while (!answer && clock_.now() < stop) {
            const auto left = std::chrono::ceil<Clock::Ms>(stop - clock_.now());
            const bool alive = co_await Pause{*this, std::min(step, left), {}};
            if (!alive)
                co_return Answer();
            answer = question();
        }
        co_return answer;
    }

private:
    struct Wait {
        Clock& clock;
        std::coroutine_handle<> handle;
        Clock::TimerId timer = 0;
        std::shared_ptr<const bool> ownerAlive;
        bool done = false;
        void wake(bool early)
        {
            if (done)
                return;
            done = true;
            if (early)
                clock.cancel(timer);
            handle.resume();
        }
    };
    // Suspends until the focus arrives or `delay` passes; false when the owner went away meanwhile.
    struct Pause {
        FocusReturn& owner;
        Clock::Ms delay;
        std::shared_ptr<Wait> w;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            w = std::make_shared<Wait>(Wait{owner.clock_, h, 0, owner.alive_});
            w->timer = owner.clock_.schedule(delay, [w = w] { w->wake(false); });
            owner.waiting_ = w;
        }
        bool await_resume() const noexcept { return *w->ownerAlive; }
    };

    Clock& clock_;
    std::optional<Clock::TimePoint> returned_;
    std::shared_ptr<Wait> waiting_; // the question waiting, woken once
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
