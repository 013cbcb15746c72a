#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <map>

// A clock that moves only when told. advance() runs every timer that falls due, in order of
// due time (then of scheduling), each with now() set to its due time (or later, for one that
// fell due during spend()); timers scheduled by a callback run in the same advance when they
// fall due within it. Left alone, it is a clock that stands still.
class FakeClock final : public Clock {
public:
    TimePoint now() const override { return current; }

    TimerId schedule(Ms delay, std::function<void()> fn) override
    {
        const TimerId id = ++lastId;
        pending.emplace(std::pair{current + std::max(delay, Ms(0)), id}, std::move(fn));
        return id;
    }

    void cancel(TimerId id) override
    {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->first.second == id) {
                pending.erase(it);
                return;
            }
        }
    }

    void advance(Ms by)
    {
        const TimePoint end = current + by;
        while (!pending.empty() && pending.begin()->first.first <= end) {
            auto node = pending.extract(pending.begin());
            current = std::max(current, node.key().first);
            node.mapped()();
        }
        current = std::max(current, end);
    }

    // Time passes and nothing runs, as inside a call that blocks the loop; what fell due runs
    // at the next advance() or flush().
    void spend(Ms by) { current += std::max(by, Ms(0)); }

    // Runs what is due now without moving time.
    void flush() { advance(Ms(0)); }

    size_t pendingCount() const { return pending.size(); }

private:
    TimePoint current{std::chrono::hours(1)};
    TimerId lastId = 0;
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> pending;
};
