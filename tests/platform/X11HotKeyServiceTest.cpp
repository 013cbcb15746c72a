/*
 * Drives the hot-key service with real key presses on a live X display: xdotool types, the service
 * sees the press through its event hub and calls the handler with the id the chord was registered
 * under. The fixture collects those ids in one list, so a test registers chords, types, waits for
 * the list to grow and compares it whole, order included. Other tests start separate client
 * processes to see which grabs are held or released, or follow a GTK window's focus while a key is
 * down. Time comes from a fake clock that the service shares with the test.
 */
#include "fakes/FakeClock.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"

#include "DesktopWait.h"

#include <gtest/gtest.h>

namespace {

// Where the tests below need raw numbers, E is keycode 26, R is keycode 27 and Super is modifier
// bit 0x40.
const KeyChord kSuperE{Qt::Key_E, Qt::MetaModifier};
const KeyChord kSuperR{Qt::Key_R, Qt::MetaModifier};

// Returns the exit status, 0 on success. All keys of one call are typed by one process in the
// order given, which the order checks below rely on.
int xdotool(const QStringList& args)
{
    return runProcess(QStringLiteral("xdotool"), args).status();
}

class X11HotKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each handled press appends the id given to registerChord, not the value that
        // registerChord returns.
        service.installHandler([this](quint32 id) { fired.push_back(id); });
    }
    void TearDown() override
    {
        // Never leave a key down for the next test.
        xdotool({QStringLiteral("keyup"), QStringLiteral("e"), QStringLiteral("super")});
    }

    // Declared before the service, which is built from the hub and the clock: members are
    // constructed in this order and destroyed in reverse, so both outlast it.
    X11EventHub events;
    FakeClock clock;
    X11HotKeyService service{events, clock};
    std::vector<quint32> fired;
};

TEST_F(X11HotKeyServiceTest, OneCallPerPressInOrder)
{
    ASSERT_NE(service.registerChord(1, kSuperE), 0u);
    ASSERT_NE(service.registerChord(2, kSuperR), 0u);
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+e"), QStringLiteral("super+r"),
                       QStringLiteral("super+e"), QStringLiteral("super+e")}), 0);
    // Waiting for at least four lets a surplus call that has already arrived fail the comparison
    // below, instead of making the wait time out.
    ASSERT_TRUE(waitUntil([&] { return fired.size() >= 4; }));
    EXPECT_EQ(fired, (std::vector<quint32>{1, 2, 1, 1}));
}

// The keyboard's return is stamped on the clock the service was given, at the press: the reader
// holds it against that same clock.
TEST_F(X11HotKeyServiceTest, KeyboardReturnIsStampedOnTheGivenClockAtEachPress)
{
    // A default-constructed time point stands for "never".
    EXPECT_EQ(service.lastKeyboardReturn(), Clock::TimePoint{}) << "no press yet";
    // The accessibility provider hears of each return this way.
    std::vector<Clock::TimePoint> told;
    Subscription observing = service.observeKeyboardReturn([&](Clock::TimePoint at) { told.push_back(at); });
    ASSERT_NE(service.registerChord(1, kSuperE), 0u);
    // Two steps, half a second and then two hours, show that the stamp moves with each press and
    // is not kept from the first.
    for (const auto step : {Clock::Ms(500), Clock::Ms(7200'000)}) {
        clock.spend(step);
        // The list keeps the earlier presses, so the wait has to look for growth past this size,
        // not for a non-empty list.
        const size_t before = fired.size();
        ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+e")}), 0);
        ASSERT_TRUE(waitUntil([&] { return fired.size() > before; }));
        EXPECT_EQ(service.lastKeyboardReturn(), clock.now()) << "after " << step.count() << " ms";
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), clock.now()) << "after " << step.count() << " ms";
    }
    observing.reset();
    const size_t heard = told.size();
    const size_t before = fired.size();
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+e")}), 0);
    // The hot key still fires without the observer. Only that makes the unchanged count below mean
    // something: the press was handled and nobody was told.
    ASSERT_TRUE(waitUntil([&] { return fired.size() > before; }));
    EXPECT_EQ(told.size(), heard) << "told after the subscription ended";
}

TEST_F(X11HotKeyServiceTest, LockVariantsFireAndOtherChordsDoNot)
{
    ASSERT_NE(service.registerChord(1, kSuperE), 0u);
    ASSERT_NE(service.registerChord(2, kSuperR), 0u);
    // CapsLock on, then NumLock on: the chord still fires; Super+Shift+E is another chord.
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("super+e"),
                       QStringLiteral("Num_Lock"), QStringLiteral("super+e"), QStringLiteral("Caps_Lock"),
                       QStringLiteral("super+e"), QStringLiteral("Num_Lock"), QStringLiteral("super+shift+e"),
                       QStringLiteral("super+r")}), 0);
    // Super+R comes last as a marker. Had Super+Shift+E fired, its 1 would stand before the 2 and
    // the list would read 1, 1, 1, 1, 2.
    ASSERT_TRUE(waitUntil([&] { return fired.size() >= 4; }));
    EXPECT_EQ(fired, (std::vector<quint32>{1, 1, 1, 2}));
}

TEST_F(X11HotKeyServiceTest, HeldKeyFiresOnceDespiteAutoRepeat)
{
    // This changes the repeat rate of the whole X server, not just of this test, so the last line
    // of the test puts the default back.
    ASSERT_EQ(runProcess(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"), QStringLiteral("50"), QStringLiteral("50")}).status(), 0);
    ASSERT_NE(service.registerChord(1, kSuperE), 0u);
    ASSERT_NE(service.registerChord(2, kSuperR), 0u);
    // Two keydowns without a keyup: both keys stay down until the later call releases them.
    ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("super"), QStringLiteral("keydown"), QStringLiteral("e")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    // The stimulus, not a readiness wait: held this long, E repeats about 20 times (50 ms delay, 50/s).
    QDeadlineTimer hold(500);
    waitUntil([&] { return hold.hasExpired(); }, 1000);
    // Super stays down throughout. R after the release marks the end of the hold, so any repeat
    // counted as a press would show up as an extra 1 before the 2.
    ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("e"), QStringLiteral("key"), QStringLiteral("r"),
                       QStringLiteral("e"), QStringLiteral("keyup"), QStringLiteral("super")}), 0);
    ASSERT_TRUE(waitUntil([&] { return fired.size() >= 3; }));
    EXPECT_EQ(fired, (std::vector<quint32>{1, 2, 1})) << "a new press after the release fires again";
    runProcess(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate")});
}

TEST_F(X11HotKeyServiceTest, ChordTakenByAnotherClientIsRefusedWhole)
{
    // Another client holds only the CapsLock variant: none of our four may stay grabbed.
    Child other(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("grab"), QStringLiteral("26"), QStringLiteral("66")});
    // Keycode 26 with modifiers 66, which is 0x42: Super (0x40) plus CapsLock (0x02). The grab has
    // to be in place before the service tries its own.
    ASSERT_TRUE(other.waitForLine(QStringLiteral("GRABBED")));
    // A refused chord returns 0, and it must leave no claim on the press behind either.
    EXPECT_EQ(service.registerChord(1, kSuperE), 0u);
    EXPECT_FALSE(service.ownsPress(26, 0x40));

    // Modifiers 64 is 0x40, Super alone. The first helper still holds only 0x42, so nothing but a
    // grab left over from the refused registration could stand in the way.
    Child third(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("grab"), QStringLiteral("26"), QStringLiteral("64")});
    ASSERT_TRUE(third.waitForLine(QStringLiteral("")));
    EXPECT_EQ(third.lines.value(0), QStringLiteral("GRABBED")) << "the plain variant was released again";

    // One refusal must not spoil the service for other chords.
    ASSERT_NE(service.registerChord(2, kSuperR), 0u);
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+r")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, (std::vector<quint32>{2}));
}

TEST_F(X11HotKeyServiceTest, UnregisteredChordNoLongerFires)
{
    // unregisterChord takes this returned value, not the id 1 that the handler receives.
    const auto e = service.registerChord(1, kSuperE);
    ASSERT_NE(e, 0u);
    ASSERT_NE(service.registerChord(2, kSuperR), 0u);
    service.unregisterChord(e);
    // Presses arrive in order: once R fired, the E before it has been seen and dropped.
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+e"), QStringLiteral("super+r")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, (std::vector<quint32>{2}));

    // Released for real: another client can take it now.
    Child other(QStringLiteral(QUILLBAY_PLATFORM_HELPER), {QStringLiteral("grab"), QStringLiteral("26"), QStringLiteral("64")});
    ASSERT_TRUE(other.waitForLine(QStringLiteral("")));
    EXPECT_EQ(other.lines.value(0), QStringLiteral("GRABBED"));
}

TEST_F(X11HotKeyServiceTest, SameChordTwiceStaysGrabbedUntilBothGo)
{
    // The same chord under two ids. Each registration has its own return value, so one can be
    // ended without the other.
    const auto first = service.registerChord(1, kSuperE);
    const auto second = service.registerChord(3, kSuperE);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    service.unregisterChord(first);
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("super+e")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    // Only the remaining registration answers. A chord dropped along with the first would leave
    // the list empty, and one still tied to it would add a 1.
    EXPECT_EQ(fired, (std::vector<quint32>{3}));
    service.unregisterChord(second);
    EXPECT_FALSE(service.ownsPress(26, 0x40));
}

TEST_F(X11HotKeyServiceTest, OwnsPressMatchesRegisteredChords)
{
    const auto e = service.registerChord(1, kSuperE);
    ASSERT_NE(e, 0u);
    // The state is a bit mask. With Super at 0x40, 0x02 adds CapsLock, 0x10 the modifier NumLock
    // usually sits on, and 0x100 the first mouse button; none of these changes the chord. Shift
    // (0x01) and Control (0x04) do. Keycode 26 + 256 = 282 has 26 in its low byte and must not
    // match, so the keycode has to be compared at full width.
    const struct {
        quint32 keycode;
        quint16 state;
        bool owned;
    } cases[] = {
        {26, 0x40, true}, {26, 0x42, true}, {26, 0x50, true}, {26, 0x52, true},
        {26, 0x140, true}, // a mouse button held too
        {26, 0x41, false}, {26, 0x44, false}, {26, 0x00, false}, {27, 0x40, false}, {26 + 256, 0x40, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service.ownsPress(c.keycode, c.state), c.owned) << c.keycode << " " << std::hex << c.state;
    service.unregisterChord(e);
    EXPECT_FALSE(service.ownsPress(26, 0x40));
}

// While the hot key is held, the focused GTK window must have its keyboard focus back, so that
// the queued action finds the focused text over AT-SPI.
TEST_F(X11HotKeyServiceTest, FocusedWindowKeepsFocusWhileTheKeyIsHeld)
{
    Child app(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUILLBAY_GTK_FOCUS)});
    ASSERT_TRUE(app.waitForLine(QStringLiteral("READY")));
    // The READY line carries the process id after its "=".
    const QString pid = app.line(QStringLiteral("READY")).section(QLatin1Char('='), 1);
    const ProcessRun window = runProcess(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
    ASSERT_EQ(window.status(), 0);
    ASSERT_EQ(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window.output.split('\n').first())}), 0);
    // The first "focus in" must be printed before the lines are counted below, or it would be
    // mistaken for the focus coming back.
    ASSERT_TRUE(waitUntil([&] { return app.lastLine() == QStringLiteral("focus in"); }));

    ASSERT_NE(service.registerChord(1, kSuperE), 0u);
    // Only lines printed from here on belong to the key press.
    const qsizetype before = app.lines.size();
    // E is left down on purpose: the focus has to return during the hold, not at the release.
    ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("super"), QStringLiteral("keydown"), QStringLiteral("e")}), 0);
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    // The grab took the focus away (focus out); giving the keyboard back returns it (focus in).
    EXPECT_TRUE(waitUntil([&] { return app.lines.mid(before) == QStringList{QStringLiteral("focus out"), QStringLiteral("focus in")}; }, 3000))
        << app.lines.mid(before).join(QLatin1Char('|')).toStdString();
    // The release comes after the focus check, so it cannot be what brought the focus back. If an
    // assertion ends the test earlier, TearDown lets the keys go.
    ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("e"), QStringLiteral("keyup"), QStringLiteral("super")}), 0);
}

} // namespace
