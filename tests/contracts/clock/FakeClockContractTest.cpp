// The Clock contract over the fake clock that the unit tests step by hand.
#include "ClockContract.h"

#include "fakes/FakeClock.h"

namespace {

struct FakeClockDriver {
    FakeClock fake;
    Clock::Ms slack{0};

    Clock& clock() { return fake; }
    void pass(Clock::Ms by) { fake.advance(by); }
    bool waitFor(const std::function<bool()>& condition)
    {
        for (int step = 0; step < 10'000; ++step) {
            if (condition())
                return true;
            fake.advance(1ms);
        }
        return condition();
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ClockContract, FakeClockDriver);
