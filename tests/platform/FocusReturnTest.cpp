// The wait for the focus to come back after our hot key's grab, as the accessibility providers
// run it, on a stepped clock.
#include "platform/FocusReturn.h"

#include "fakes/FakeClock.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Answer = std::shared_ptr<int>;

// Takes the task by value so that it lives in this coroutine's frame while suspended. The callers
// drop the returned task, and the coroutine still runs on, so `out` and `done` must outlive it.
QCoro::Task<> keep(QCoro::Task<Answer> task, Answer* out, bool* done)
{
    *out = co_await std::move(task);
    *done = true;
}

TEST(FocusReturn, AsksAgainUntilTheFocusArrivesForAShortWhileAfterTheKeyboardCameBack)
{
    struct Case {
        const char* name;
        Clock::Ms returnedAgo;
        std::optional<Clock::Ms> arrives; // when the application has its focus again
        bool announced;                   // and the provider sees it arrive
        Clock::Ms deadline;               // of the read, from now
        bool answered;
        Clock::Ms took;
    };
    // The expected times fit questions 4 ms apart: a focus that comes unannounced at 10 ms is
    // missed at 8 and found at 12. An announcement or the read's deadline ends the wait between
    // steps, as at 6 ms and 10 ms.
    const Case cases[] = {
        {"long after the keyboard came back: the first answer stands", 250ms, 1ms, true, 500ms, false, 0ms},
        {"the focus arrives unannounced: found at the next step", 0ms, 10ms, false, 500ms, true, 12ms},
        {"the focus arrives announced: found at once", 0ms, 1ms, true, 500ms, true, 1ms},
        {"announced between two steps, late in the window", 200ms, 6ms, true, 500ms, true, 6ms},
        {"it never arrives: nothing after the wait", 0ms, std::nullopt, false, 500ms, false, 40ms},
        {"nor before the read's deadline", 0ms, 30ms, true, 10ms, false, 10ms},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        FocusReturn<Answer> wait(clock);
        const Clock::TimePoint start = clock.now();
        wait.keyboardReturned(start - c.returnedAgo);
        Answer focus;
        if (c.arrives)
            clock.schedule(*c.arrives, [&] {
                // Set before the announcement, so that a question prompted by it finds the focus.
                focus = std::make_shared<int>(1);
                if (c.announced)
                    wait.focusGained();
            });
        int asked = 0;
        Answer result;
        bool done = false;
        keep(wait.again(Answer(), [&] { return ++asked, focus; }, start + c.deadline), &result, &done);
        // Steps of 1 ms that stop once the read is done make the elapsed time exact; the bound of
        // 200 keeps a read that never ends from hanging the test.
        for (int i = 0; i < 200 && !done; ++i)
            clock.advance(1ms);
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(bool(result), c.answered) << c.name;
        EXPECT_EQ(clock.now() - start, c.took) << c.name;
        // Ten steps of 4 ms fill the 40 ms wait, with one question to spare.
        EXPECT_LE(asked, 11) << c.name << ": a question every step at most";
    }
}

TEST(FocusReturn, AFirstAnswerIsNeverAskedAgainAndAGoneWaitEndsEmpty)
{
    FakeClock clock;
    auto wait = std::make_unique<FocusReturn<Answer>>(clock);
    wait->keyboardReturned(clock.now());
    int asked = 0;
    Answer result;
    bool done = false;
    keep(wait->again(std::make_shared<int>(1), [&] { return ++asked, Answer(); }, clock.now() + 500ms), &result, &done);
    // The clock has not moved: a first answer that holds something comes back without any wait.
    EXPECT_TRUE(done && result && asked == 0);

    done = false;
    keep(wait->again(Answer(), [&] { return ++asked, std::make_shared<int>(2); }, clock.now() + 500ms), &result, &done);
    EXPECT_FALSE(done);
    wait.reset(); // the provider goes away while a read waits
    clock.advance(10ms);
    EXPECT_TRUE(done);
    // `result` still held the first read's answer, so an empty one shows that the ended wait wrote
    // its own.
    EXPECT_FALSE(result);
    EXPECT_EQ(asked, 0);

    // Or just after it saw the focus arrive, before the read has gone on.
    wait = std::make_unique<FocusReturn<Answer>>(clock);
    wait->keyboardReturned(clock.now());
    done = false;
    keep(wait->again(Answer(), [&] { return ++asked, std::make_shared<int>(3); }, clock.now() + 500ms), &result, &done);
    // The count of zero below also shows that the announcement does not ask from within this call.
    wait->focusGained();
    wait.reset();
    clock.flush();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    EXPECT_EQ(asked, 0);
}

} // namespace
