#pragma once

#include "platform/Clock.h"

#include <map>

// A clock that moves only when told. advance() runs every timer that falls due, in order of
// due time (then of scheduling), each with now() set to its due time; timers scheduled by a
// callback run in the same advance when they fall due within it.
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
            current = node.key().first;
            node.mapped()();
        }
        current = end;
    }

    // Runs what is due now without moving time.
    void flush() { advance(Ms(0)); }

    size_t pendingCount() const { return pending.size(); }

private:
    TimePoint current{std::chrono::hours(1)};
    TimerId lastId = 0;
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> pending;
};
