/*
 * Exercises the self-test mode that the QUILLBAY_AUTOTEST variable selects: the delegate works on
 * a named running application, prints probe lines on a schedule and ends with a status code. A
 * test sets up the fake workspace, reader and overlay, calls start(), then moves the fake clock by
 * hand, so the sum of the advances is the time since the start. The results are read from the
 * printed lines and the recorded exit codes.
 */
#include "AppFixture.h"
#include "base/Graphemes.h"

using namespace std::chrono_literals;

namespace {

class AutotestTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        workspace.front = RunningApp{100, QStringLiteral("terminal")};
        // Two applications share the name, and the higher pid comes first in the list, so taking
        // the first match would give 300 and not the expected 200.
        workspace.apps = {RunningApp{300, QStringLiteral("gedit")}, RunningApp{200, QStringLiteral("gedit")}, *workspace.front};
        env.variables[QStringLiteral("QUILLBAY_AUTOTEST")] = QStringLiteral("gedit");
        // Access is refused so that the check for zero prompts means something: an ordinary launch
        // in this state asks.
        reader.granted = false;
    }
};

TEST_F(AutotestTest, UnknownApplicationPrintsAndEndsWithStatusOne)
{
    env.variables[QStringLiteral("QUILLBAY_AUTOTEST")] = QStringLiteral("nosuch");
    app->start();
    EXPECT_EQ(printed, QStringList{"AUTOTEST нет приложения nosuch"});
    EXPECT_EQ(exits, QList<int>{1});
    EXPECT_EQ(app->generation(), 0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(AutotestTest, RunsAgainstTheLowestPidAndProbesOnSchedule)
{
    reader.selection = sel(QStringLiteral("Hello"));
    app->start();

    EXPECT_EQ(reader.asks, 0); // no access prompt in the self-test
    EXPECT_EQ(reader.readPids, QList<qint32>{200});
    EXPECT_EQ(app->generation(), 1);
    EXPECT_FALSE(reader.woken.contains(200)); // the target is not woken by the self-test
    ASSERT_EQ(translator.requests.size(), 1u);
    overlay.shown = true;

    // Stopping at 149 ms and then adding 1 ms pins the first probe to exactly 150 ms.
    clock.advance(149ms);
    EXPECT_TRUE(printed.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(printed, QStringList{"AUTOTEST t=0.15 shown=true frame=(100.0, 200.0, 300.0, 40.0) phase=loading"});

    translator.requests[0].reply.resolve(Translation{QStringLiteral("Привет"), QStringLiteral("en"), QStringLiteral("ru")});
    overlay.phase = QStringLiteral("done(text: Привет, source: en, target: ru)");
    overlay.frame = QRectF(10.5, 20, 64, 22.25);
    // 150 + 1350 = 1500 ms, the second probe; the next 1500 ms reach the third at 3.0 s.
    clock.advance(1350ms);
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(printed[1], "AUTOTEST t=1.5 shown=true frame=(10.5, 20.0, 64.0, 22.25) phase=done(text: Привет, source: en, target: ru)");
    clock.advance(1500ms);
    ASSERT_EQ(printed.size(), 3);
    EXPECT_TRUE(printed[2].startsWith("AUTOTEST t=3.0 shown=true"));

    workspace.front = RunningApp{100, QStringLiteral("terminal")};
    // The card is hidden and the front line printed at 3000 + 400 = 3400 ms; the exit follows 400
    // ms later, at 3800 ms.
    clock.advance(399ms);
    EXPECT_EQ(printed.size(), 3);
    clock.advance(1ms);
    EXPECT_EQ(overlay.calls.last(), "hide");
    ASSERT_EQ(printed.size(), 4);
    EXPECT_EQ(printed[3], "AUTOTEST front before=terminal after=terminal");
    EXPECT_TRUE(exits.isEmpty());
    clock.advance(399ms);
    EXPECT_TRUE(exits.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(AutotestTest, ReportsAFrontApplicationThatChanged)
{
    workspace.front.reset();
    reader.selection = sel(QStringLiteral("Hello"));
    app->start();
    workspace.front = RunningApp{300, QStringLiteral("gedit")};
    // One jump of 3400 ms also covers the three probes, so only the last line is compared.
    clock.advance(3400ms);
    EXPECT_EQ(printed.last(), "AUTOTEST front before=- after=gedit");
}

TEST_F(AutotestTest, LongProbeIsCutToFourHundredCharacters)
{
    reader.selection = sel(QStringLiteral("Hello"));
    app->start();
    // Each flag is two code units and one character: the cut counts characters.
    QString flags;
    for (int i = 0; i < 500; ++i)
        flags += QStringLiteral("🇩🇪");
    overlay.phase = QStringLiteral("done(text: %1, source: de, target: ru)").arg(flags);
    clock.advance(150ms);
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(Graphemes::count(printed[0]), 400);
    // Ending on a whole flag shows that the cut does not split a character.
    EXPECT_TRUE(printed[0].endsWith(QStringLiteral("🇩🇪")));
    EXPECT_TRUE(printed[0].startsWith("AUTOTEST t=0.15 "));
}

TEST_F(AutotestTest, TheHotKeyStaysLiveDuringTheTest)
{
    reader.selection = sel(QStringLiteral("Hello"));
    app->start();
    overlay.shown = true;
    press();
    EXPECT_EQ(overlay.calls.last(), "hide");
}

} // namespace
