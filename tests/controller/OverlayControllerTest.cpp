/*
 * Drives an OverlayController against a fake desktop, screens, workspace, pasteboard and clock,
 * and checks where the card lands, when it shows and hides, and what a click does. A test asks for
 * a loading card, a result or a message, moves the clock by hand, then reads the outcome from the
 * frames the fake panel recorded, the model and the count of pending timers. The fixture builds
 * the controller on first use, and its content and measuring callbacks write back into the
 * fixture. The two tests of placement and notch widths build fresh fakes for each row instead.
 * Rectangles have y growing downward.
 */
#include "ControllerStubs.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FakePasteboard.h"
#include "overlay/OverlayController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The rectangle decides the placement: without one the loading card goes to the notch, with one on
// a screen it goes over the selection. The text is the same in each case because placement is
// judged from the rectangle and font size.
Selection selection(std::optional<QRectF> rect = std::nullopt, std::optional<double> fontSize = std::nullopt)
{
    Selection s;
    s.text = QStringLiteral("text");
    s.rect = rect;
    s.fontSize = fontSize;
    return s;
}

// Sits directly right of a 1512 x 982 primary screen: it starts at x 1512, and 382 + 600 = 982.
// The visible frame equals the whole frame, so no top bar is cut off here.
Screen secondScreen()
{
    Screen s;
    s.frame = s.visibleFrame = QRectF(1512, 382, 800, 600); // bottom edges in line
    return s;
}

// Screens of different pixel ratios: the primary one at `primary`, the second at `second`.
QList<Screen> mixedScreens(double primary, double second)
{
    Screen a = makeScreen(1512, 982), b = secondScreen();
    a.devicePixelRatio = primary;
    b.devicePixelRatio = second;
    return {a, b};
}

QString describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Compares each coordinate within 1e-9, since placements come from floating-point arithmetic. Both
// arguments are evaluated several times, so pass expressions without side effects. The macro ends
// in a stream, so the caller supplies the semicolon.
#define EXPECT_RECT(actual, expected)                                                                                  \
    EXPECT_TRUE(std::abs((actual).x() - (expected).x()) < 1e-9 && std::abs((actual).y() - (expected).y()) < 1e-9 &&   \
                std::abs((actual).width() - (expected).width()) < 1e-9 &&                                              \
                std::abs((actual).height() - (expected).height()) < 1e-9)                                              \
        << describe(actual).toStdString() << " != " << describe(expected).toStdString()

class ControllerTest : public ::testing::Test {
protected:
    // One 1512 x 982 screen is the default. The list may be replaced in a test before the card is
    // requested.
    ControllerTest() { screens.list = {makeScreen(1512, 982)}; }

    // Builds the controller on the first call, and again after made.reset(). A test that has
    // dropped the controller must therefore read panel(), workspace and clock directly, because
    // controller() or model() would quietly create a new one.
    OverlayController& controller()
    {
        if (!made) {
            made = std::make_unique<OverlayController>(
                desktop, screens, workspace, pasteboard, clock,
                [this](OverlayModel&) {
                    auto c = std::make_unique<StubContent>();
                    // Keeps a plain pointer before ownership passes on with the returned
                    // unique_ptr. It is good only while the controller lives, so do not use it
                    // after made.reset().
                    content = c.get();
                    return c;
                },
                [this](const OverlayModel&, double width) {
                    // Records the width the controller asks for and answers with whatever height
                    // the test has put in `measured`, so a test sets the content's height before
                    // calling showResult or showMessage.
                    widths.push_back(width);
                    return measured;
                });
        }
        return *made;
    }
    // Goes through controller(), so it also creates the controller when there is none.
    OverlayModel& model() { return controller().model(); }
    FakePanel& panel() { return desktop.fakePanel; }
    FakeInputMonitor& monitor() { return desktop.fakeMonitor; }

    // A loading card over a selection, presented and past the deferred shown = true.
    void showOver(QRectF rect, std::optional<double> fontSize = std::nullopt)
    {
        controller().showLoading(selection(rect, fontSize));
        clock.flush();
    }
    // Without a rectangle the card takes the notch style. The flush runs the deferred step, so the
    // model is already shown when this returns.
    void showAtNotch()
    {
        controller().showLoading(selection());
        clock.flush();
    }
    static Translation result(QString text = QStringLiteral("Привет"))
    {
        return Translation{std::move(text), QStringLiteral("en"), QStringLiteral("ru")};
    }

    // The fakes are declared before `made`, and members are destroyed in reverse order, so the
    // controller goes first and can still reach them from its destructor. Keep `made` last.
    FakeDesktop desktop;
    FakeScreens screens;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    StubContent* content = nullptr;
    double measured = 40;
    std::vector<double> widths;
    std::unique_ptr<OverlayController> made;
};

// The first controller() call does the construction, so `content` is null until then. Creating a
// controller must neither map the panel nor start the input monitor.
TEST_F(ControllerTest, NewControllerHostsContentInAHiddenPanel)
{
    controller();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(panel().content(), content);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(panel().ignoresMouse());
    EXPECT_FALSE(controller().isShown());
    EXPECT_FALSE(monitor().running());
}

// Placement of the loading card from the selection: style, font size, line estimate, frame.
TEST_F(ControllerTest, LoadingPlacementTable)
{
    // An empty `frame` means the row does not check the position. `fs` is compared for in-place
    // rows only, so the 15 in the notch rows has no effect.
    struct Case {
        const char* name;
        std::optional<QRectF> rect;
        std::optional<double> fontSize;
        QList<Screen> screens;
        Style style;
        double fs;
        qint64 lines;
        std::optional<QRectF> frame;
    };
    const QList<Screen> mac = {makeScreen(1512, 982)};
    const QList<Screen> tall = {makeScreen(1440, 2400)};
    // An in-place frame is the visible part of the selection, widened by 9 on each side and 6
    // above and below: 300 x 100 at x 100 becomes 318 x 112 at x 91. The width is at least 220 and
    // at most 900, or the screen width less 24 if that is smaller: 600 gives 576. The row under
    // the top bar keeps only y 24 to 32, so its height is 8 + 12 = 20.
    const Case cases[] = {
        {"no rectangle", std::nullopt, std::nullopt, mac, Style::notch, 15, 2, QRectF(756 - 107, 0, 214, 24)},
        {"off every screen", QRectF(5000, -4038, 100, 20), std::nullopt, mac, Style::notch, 15, 2, std::nullopt},
        {"20 high", QRectF(100, 462, 50, 20), std::nullopt, mac, Style::inPlace, 14.4, 1,
         QRectF(91, 462 - 6, 220, 32)},
        {"100 high", QRectF(100, 582, 300, 100), std::nullopt, mac, Style::inPlace, 15, 5,
         QRectF(91, 582 - 6, 318, 112)},
        {"1000 high at 12", QRectF(100, 1100, 300, 1000), 12.0, tall, Style::inPlace, 12, 10, std::nullopt},
        {"size 40", QRectF(100, 632, 300, 50), 40.0, mac, Style::inPlace, 28, 1, std::nullopt},
        {"size 8", QRectF(100, 632, 300, 50), 8.0, mac, Style::inPlace, 11, 3, std::nullopt},
        {"size NaN", QRectF(100, 662, 300, 20), std::nan(""), mac, Style::inPlace, 14.4, 1, std::nullopt},
        {"50 wide", QRectF(100, 662, 50, 20), std::nullopt, mac, Style::inPlace, 14.4, 1, QRectF(91, 656, 220, 32)},
        {"2000 wide on 1440", QRectF(0, 580, 2000, 20), std::nullopt, {makeScreen(1440, 900)}, Style::inPlace, 14.4, 1,
         QRectF(8, 574, 900, 32)},
        {"2000 wide on 600", QRectF(0, 580, 2000, 20), std::nullopt, {makeScreen(600, 900)}, Style::inPlace, 14.4, 1,
         QRectF(8, 574, 576, 32)},
        // Only the part on the visible frame counts: the top bar is cut off.
        {"under the top bar", QRectF(100, 2, 100, 30), std::nullopt, mac, Style::inPlace, 11, 1,
         QRectF(91, 24, 220, 20)},
        {"second screen", QRectF(1600, 662, 100, 20), std::nullopt,
         {makeScreen(1512, 982), secondScreen()}, Style::inPlace, 14.4, 1,
         QRectF(1591, 656, 220, 32)},
        // A reader's font size is at the primary screen's ratio; the card's screen rescales it.
        {"12 on a 1x screen beside a 2x one", QRectF(1600, 662, 100, 20), 12.0, mixedScreens(2, 1), Style::inPlace, 24, 1,
         std::nullopt},
        {"24 on a 2x screen beside a 1x one", QRectF(1600, 642, 100, 40), 24.0, mixedScreens(1, 2), Style::inPlace, 12, 2,
         std::nullopt},
        {"16 on the 2x primary", QRectF(100, 662, 100, 20), 16.0, mixedScreens(2, 1), Style::inPlace, 16, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each row keep frames.front() the first frame of this row's card, and no
        // timer or frame carries over from the row before.
        FakeDesktop d;
        FakeScreens s;
        s.list = c.screens;
        FakeWorkspace w;
        FakePasteboard p;
        FakeClock k;
        // A null content factory is accepted: placement needs only the measuring callback.
        OverlayController oc(d, s, w, p, k, nullptr, [](const OverlayModel&, double) { return 10.0; });
        oc.showLoading(selection(c.rect, c.fontSize));
        EXPECT_EQ(oc.model().style(), c.style);
        if (c.style == Style::inPlace) {
            // Without a usable reader size the font is 0.72 of the visible selection height, kept
            // within 11 to 15: 20 gives 14.4, 100 gives 15 and 8 gives 11. NaN counts as no size.
            // A reader's size is kept within 11 to 28 and rescaled by primary ratio over card
            // ratio: 12 with ratios 2 and 1 gives 24, and 24 with ratios 1 and 2 gives 12.
            EXPECT_NEAR(oc.model().fontSize(), c.fs, 1e-9);
        }
        EXPECT_EQ(oc.model().lines(), c.lines);
        // The first frame is the one to check because a notch card begins at the size of the
        // closed notch and then grows; its later frames are larger. That starting frame must not
        // be animated, or the panel would slide in from its old place.
        ASSERT_FALSE(d.fakePanel.frames.empty());
        EXPECT_FALSE(d.fakePanel.frames.front().animated);
        if (c.frame) {
            EXPECT_RECT(d.fakePanel.frames.front().frame, *c.frame);
        }
        EXPECT_TRUE(d.fakePanel.isVisible());
        if (c.style == Style::inPlace) {
            EXPECT_EQ(d.fakePanel.frames.size(), 1u) << "a loading card is not fitted";
        }
    }
}

TEST_F(ControllerTest, LoadingCardIsSelectionHeightPlus12AndNeverLowerAfterTheResult)
{
    showOver(QRectF(100, 542, 300, 40));
    EXPECT_EQ(panel().frame().height(), 52);
    // The top edge is remembered because a longer result may only extend the card downward while
    // there is room below.
    const double top = panel().frame().y();

    // 14.2 is far less than the loading card's 40 + 12 = 52, so the loading height acts as a floor
    // and the card does not shrink when a short result arrives.
    measured = 14.2; // a one-word translation
    controller().showResult(result(QStringLiteral("Да")));
    EXPECT_EQ(panel().frame().height(), 52);
    EXPECT_TRUE(panel().frames.back().animated);

    measured = 99.3; // grows downward, rounded up to a whole point, top edge kept
    controller().showResult(result());
    EXPECT_EQ(panel().frame().height(), 100);
    EXPECT_EQ(panel().frame().y(), top);
    EXPECT_EQ(panel().frame().width(), 318);
    EXPECT_EQ(widths.back(), 318) << "in place, the content is measured at the card's width";
    EXPECT_FALSE(model().scrolls());
}

TEST_F(ControllerTest, ClampTable)
{
    // The margin is 8 on the left, right and bottom, and none at the top. When a rectangle cannot
    // meet both sides, the right margin beats the left (1000 - 8 - 1200 = -208) and the top beats
    // the bottom (900 high in 800 stays at y 0). The order of the corrections in clamp decides
    // this.
    const QRectF bounds(0, 0, 1000, 800);
    const struct {
        const char* name;
        QRectF r, expected;
    } cases[] = {
        {"inside stays", QRectF(100, 650, 200, 50), QRectF(100, 650, 200, 50)},
        {"past the right edge ends 8 inside", QRectF(900, 650, 200, 50), QRectF(792, 650, 200, 50)},
        {"past the left edge starts 8 inside", QRectF(-50, 650, 200, 50), QRectF(8, 650, 200, 50)},
        {"too wide: the right margin wins", QRectF(0, 650, 1200, 50), QRectF(-208, 650, 1200, 50)},
        {"below the bottom is lifted to 8 above it", QRectF(100, 780, 200, 50), QRectF(100, 742, 200, 50)},
        {"above the top is lowered to the top", QRectF(100, -30, 200, 50), QRectF(100, 0, 200, 50)},
        {"too tall: the top edge wins", QRectF(100, -70, 200, 900), QRectF(100, 0, 200, 900)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_RECT(OverlayController::clamp(c.r, bounds), c.expected);
    }
}

TEST_F(ControllerTest, InPlaceCardIsClampedIntoTheVisibleFrame)
{
    // Unclamped, the card would be at (1441, 954) with its width raised from 58 to 220, past both
    // edges. Clamping moves it to (1284, 942).
    showOver(QRectF(1450, 960, 40, 20)); // near the bottom-right corner
    EXPECT_RECT(panel().frame(), QRectF(1512 - 220 - 8, 982 - 8 - 32, 220, 32));

    // At 400 high the card no longer fits below its old top edge, so here the top moves up to 982
    // - 8 - 400 = 574. Staying on the screen outranks keeping the top edge.
    measured = 400; // the grown card is clamped again
    controller().showResult(result());
    EXPECT_RECT(panel().frame(), QRectF(1512 - 220 - 8, 982 - 8 - 400, 220, 400));
}

TEST_F(ControllerTest, NotchCardWidths)
{
    // A card for a selection is 560 wide, or the screen width less 40 when that is smaller: 500
    // gives 460. A message is 400 wide even on a 300 wide screen, where it overhangs by 50 on each
    // side.
    const struct {
        const char* name;
        Screen screen;
        bool message;
        double width;
    } cases[] = {
        {"1512 wide", makeScreen(1512, 982), false, 560},
        {"500 wide", makeScreen(500, 800), false, 460},
        {"message", makeScreen(1512, 982), true, 400},
        {"message on a narrow screen", makeScreen(300, 800), true, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d;
        FakeScreens s;
        s.list = {c.screen};
        FakeWorkspace w;
        FakePasteboard p;
        FakeClock k;
        std::vector<double> asked;
        OverlayController oc(d, s, w, p, k, nullptr, [&](const OverlayModel&, double width) {
            asked.push_back(width);
            return 30.0;
        });
        if (c.message)
            oc.showMessage(QStringLiteral("m"), QStringLiteral("hourglass"));
        else
            oc.showLoading(selection());
        const QRectF f = d.fakePanel.frame();
        EXPECT_EQ(f.width(), c.width);
        // The content is measured 24 narrower than the card, so 560 asks for 536. Measuring at the
        // full card width would give too small a height for text that wraps.
        EXPECT_EQ(asked.back(), c.width - 24);
        EXPECT_EQ(f.height(), 30 + 24) << "content below the notch";
        // Half the screen's width is its centre only because these screens start at x 0.
        EXPECT_EQ(f.x() + f.width() / 2, c.screen.frame.width() / 2);
        EXPECT_EQ(f.y(), c.screen.frame.y()) << "hangs from the top edge";
        EXPECT_TRUE(d.fakePanel.frames.back().animated) << "grows out of the notch";
    }
}

TEST_F(ControllerTest, NotchScreenAndSize)
{
    // The third argument of makeScreen sets the notch height here, with 24 as the lower limit,
    // while the width stays 190.
    Screen plain = makeScreen(1920, 1080, 32);
    EXPECT_EQ(OverlayController::notchSize(plain), QSizeF(190, 32));
    EXPECT_EQ(OverlayController::notchSize(makeScreen(1920, 1080, 0)), QSizeF(190, 24)) << "at least 24 high";

    // The second screen has the taller notch, 38 against 32, so choosing by notch height instead
    // of list order would fail below. Both frames are moved together to keep the visible part in
    // place within the screen.
    Screen second = makeScreen(1512, 982, 38);
    second.frame.translate(1920, 0);
    second.visibleFrame.translate(1920, 0);

    EXPECT_EQ(OverlayController::notchScreen({plain, second}), plain) << "the primary screen";
    EXPECT_EQ(OverlayController::notchScreen({plain}), plain);
    EXPECT_EQ(OverlayController::notchScreen({}), std::nullopt);

    screens.list = {plain, second};
    showAtNotch();
    EXPECT_EQ(model().notchHeight(), 32);
    // The closed card is 24 wider than the 190 wide notch, which gives 214, and is centred at 1920
    // / 2 = 960.
    EXPECT_EQ(panel().frames.front().frame, QRectF(960 - 107, 0, 214, 32));
}

TEST_F(ControllerTest, TallContentScrollsAtThreeQuartersOfTheVisibleHeight)
{
    // The visible height is 982 less the 24 of the top bar, so the limit is 718.5. It is used as
    // it stands, without rounding to a whole point.
    const double maxH = 958 * 0.75;
    showAtNotch();
    measured = 2000;
    controller().showResult(result());
    EXPECT_TRUE(model().scrolls());
    EXPECT_EQ(panel().frame().height(), maxH);

    // Scrolling is decided anew for each result: the previous one scrolled, and this one must
    // clear the flag. Comparing before adding the notch, or rounding the limit down too far, would
    // change the answer near this boundary.
    measured = 693.2; // 694 with the rounding, 718 with the notch: fits
    controller().showResult(result());
    EXPECT_FALSE(model().scrolls());
    EXPECT_EQ(panel().frame().height(), 718);

    showOver(QRectF(100, 562, 300, 20));
    EXPECT_FALSE(model().scrolls()) << "a new card starts without scrolling";
    measured = 5000;
    controller().showResult(result());
    EXPECT_TRUE(model().scrolls());
    EXPECT_EQ(panel().frame().height(), maxH);
}

TEST_F(ControllerTest, PresentDefersShownByOneTurn)
{
    // Calls showLoading directly instead of showOver, because showOver flushes the clock and would
    // hide the state between presenting and showing. The panel and monitor are live at once; the
    // model's shown flag follows after the flush.
    controller().showLoading(selection(QRectF(100, 562, 100, 20)));
    EXPECT_TRUE(panel().isVisible());
    EXPECT_FALSE(panel().ignoresMouse());
    EXPECT_FALSE(model().shown());
    EXPECT_TRUE(monitor().running());
    clock.flush();
    EXPECT_TRUE(model().shown());
    EXPECT_TRUE(controller().isShown());
}

// A busy main thread keeps the deferred shown = true waiting: the card on screen still counts as
// shown, so the press that follows dismisses it instead of starting a second request.
TEST_F(ControllerTest, CardCountsAsShownFromTheMomentItIsPresented)
{
    const struct {
        const char* name;
        std::function<void(OverlayController&)> present;
    } rows[] = {
        {"in place", [](OverlayController& c) { c.showLoading(selection(QRectF(100, 562, 100, 20))); }},
        {"at the notch", [](OverlayController& c) { c.showLoading(selection()); }},
        {"message", [](OverlayController& c) { c.showMessage(QStringLiteral("m"), QStringLiteral("text.cursor")); }},
    };
    for (const auto& row : rows) {
        row.present(controller());
        EXPECT_FALSE(model().shown()) << row.name; // the views still enter one turn later
        EXPECT_TRUE(controller().isShown()) << row.name;
        // Hides while the deferred step is still pending. The advance that follows would run it,
        // so it must not turn the card back on.
        controller().hide(); // what the second press does
        EXPECT_FALSE(controller().isShown()) << row.name;
        clock.advance(1s);
        EXPECT_FALSE(controller().isShown()) << row.name;
        EXPECT_FALSE(panel().isVisible()) << row.name;
    }
}

TEST_F(ControllerTest, HideBeforeTheDeferredShowStillHides)
{
    controller().showLoading(selection(QRectF(100, 562, 100, 20)));
    controller().hide();
    clock.advance(1s);
    EXPECT_FALSE(controller().isShown());
    EXPECT_FALSE(panel().isVisible());

    controller().showLoading(selection(QRectF(100, 562, 100, 20)));
    // hideNow has to drop the deferred show as well: there is no fade afterwards that would unmap
    // a card shown late.
    controller().hideNow();
    clock.advance(1s);
    EXPECT_FALSE(controller().isShown()) << "a pending show must not resurrect a card hidden at once";
    EXPECT_FALSE(panel().isVisible());
}

// Input elsewhere within 0.25 s of presenting belongs to the gesture that asked for the card.
TEST_F(ControllerTest, InputElsewhereHidesAfterTheGrace)
{
    const struct {
        const char* name;
        InputEvent event;
    } cases[] = {
        {"click", {InputEvent::Kind::click}},
        {"key", {InputEvent::Kind::key}},
        {"scroll", {InputEvent::Kind::scroll, 0, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showOver(QRectF(100, 562, 100, 20));
        // The grace includes its end: an event at exactly 250 ms is ignored, and the same event 1
        // ms later hides the card.
        clock.advance(250ms);
        monitor().deliver(c.event);
        EXPECT_TRUE(controller().isShown()) << "at 0.25 s";
        clock.advance(1ms);
        monitor().deliver(c.event);
        EXPECT_FALSE(controller().isShown());
        EXPECT_FALSE(monitor().running());
        EXPECT_TRUE(panel().ignoresMouse());
        // Lets the 280 ms fade finish, so the next row starts from a hidden panel on the same
        // controller.
        clock.advance(1s);
    }
}

TEST_F(ControllerTest, SmallScrollsNeverHide)
{
    showOver(QRectF(100, 562, 100, 20));
    clock.advance(1s);
    // A scroll counts by the sum of its absolute deltas, and 2 is enough to hide: 1 + 0.5 = 1.5
    // and 1.99 are not, while -1 and 1 make 2. Signs do not cancel, and small scrolls are not
    // added up, as the first two would make 3.49 together.
    monitor().scroll(1.0, -0.5);
    monitor().scroll(0, 1.99);
    EXPECT_TRUE(controller().isShown());
    monitor().scroll(-1, 1);
    EXPECT_FALSE(controller().isShown());
}

TEST_F(ControllerTest, HideFadesThePanelAfter280ms)
{
    showOver(QRectF(100, 562, 100, 20));
    controller().hide();
    EXPECT_FALSE(controller().isShown());
    EXPECT_TRUE(panel().ignoresMouse());
    // The card stops counting as shown at once, but the panel stays mapped for 280 ms so the fade
    // can be seen. Mouse input already passes through during that time.
    clock.advance(279ms);
    EXPECT_TRUE(panel().isVisible()) << "still fading";
    clock.advance(1ms);
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(ControllerTest, ShownAgainWhileFadingStaysVisible)
{
    showOver(QRectF(100, 562, 100, 20));
    clock.advance(1s);
    controller().hide();
    clock.advance(100ms);
    showOver(QRectF(100, 562, 100, 20));
    // 100 + 180 = 280 ms after hide(). The new card must have cancelled the old unmap timer, or
    // the panel would vanish under it.
    clock.advance(180ms); // the old fade would fall due here
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(controller().isShown());
}

TEST_F(ControllerTest, NotchCardRetractsIntoTheNotchWhenHidden)
{
    showAtNotch();
    controller().showResult(result());
    controller().hide();
    EXPECT_TRUE(panel().frames.back().animated);
    // The card shrinks back to its opening frame, 214 x 24, so hiding mirrors the way it grew.
    EXPECT_RECT(panel().frame(), QRectF(756 - 107, 0, 214, 24));

    showOver(QRectF(100, 562, 100, 20));
    const size_t frames = panel().frames.size();
    controller().hide();
    EXPECT_EQ(panel().frames.size(), frames) << "an in-place card does not move when hidden";
}

TEST_F(ControllerTest, HideNowIsImmediateAndUnanimated)
{
    showAtNotch();
    std::vector<ModelAnimation::Curve> curves;
    // Records the animation in force at each model notification. Exactly one is expected, with no
    // curve, so the views drop the card in a single step.
    const Subscription observed = model().observe([&] { curves.push_back(model().animation().curve); });
    const size_t frames = panel().frames.size();
    controller().hideNow();
    EXPECT_FALSE(controller().isShown());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(panel().ignoresMouse());
    EXPECT_FALSE(monitor().running());
    // Unlike hide(), hideNow adds no frame: even a notch card does not retract first.
    EXPECT_EQ(panel().frames.size(), frames);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0], ModelAnimation::Curve::none);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ControllerTest, HideWhileHiddenOnlyCancelsAndRemovesMonitors)
{
    screens.list = {};
    controller().showMessage(QStringLiteral("m"), QStringLiteral("hourglass"));
    EXPECT_FALSE(panel().isVisible()) << "no screen: nothing shown";
    EXPECT_EQ(clock.pendingCount(), 1u) << "the scheduled hide";

    int writes = 0;
    const Subscription observed = model().observe([&] { ++writes; });
    const size_t frames = panel().frames.size();
    const bool ignores = panel().ignoresMouse();
    const int stops = monitor().stops;
    // Gives hide() something to stop even though no card was presented. It must still cancel
    // timers and stop the monitor, but leave the model, the frames and mouse handling alone, so
    // that a needless hide causes no redraw.
    monitor().start([](const InputEvent&) {}); // a monitor left behind
    controller().hide();
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_FALSE(monitor().running());
    EXPECT_EQ(monitor().stops, stops + 1);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(panel().frames.size(), frames);
    EXPECT_EQ(panel().ignoresMouse(), ignores);
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(ControllerTest, MessageWithoutScreenSchedulesAHideThatFindsNothing)
{
    screens.list = {};
    controller().showMessage(QStringLiteral("m"), QStringLiteral("hourglass"));
    // The model takes the message even though there is no screen to present it on, and the hide is
    // scheduled all the same. When it falls due it must cope with a panel that was never given a
    // frame.
    EXPECT_EQ(model().phase(), Phase::message(QStringLiteral("m"), QStringLiteral("hourglass")));
    clock.advance(2s);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(controller().isShown());
    EXPECT_TRUE(panel().frames.empty());
}

TEST_F(ControllerTest, MessageHidesAfterItsTimeAndASecondOneRestartsTheTimer)
{
    std::vector<ModelAnimation> phaseAnimations;
    const Subscription observed = model().observe([&] { phaseAnimations.push_back(model().animation()); });
    controller().showMessage(QStringLiteral("first"), QStringLiteral("hourglass"));
    clock.flush();
    EXPECT_EQ(model().style(), Style::notch) << "a message without a card goes to the notch";
    EXPECT_TRUE(controller().isShown());
    clock.advance(1000ms);
    controller().showMessage(QStringLiteral("second"), QStringLiteral("wifi.exclamationmark"), 1.8);
    // The second message's 1.8 s count from its own call, so the card lasts until 2800 ms after
    // the first. The check 1 ms earlier shows that the first timer did not cut it short.
    clock.advance(1799ms);
    EXPECT_TRUE(controller().isShown());
    EXPECT_EQ(model().phase(), Phase::message(QStringLiteral("second"), QStringLiteral("wifi.exclamationmark")));
    clock.advance(1ms);
    EXPECT_FALSE(controller().isShown());

    bool sawEaseOut = false;
    // The observer records every model change, not just the change of phase, so the test looks for
    // one 0.2 s ease-out among them instead of relying on its position.
    for (const ModelAnimation& a : phaseAnimations)
        sawEaseOut |= a.curve == ModelAnimation::Curve::easeOut && a.duration == 0.2;
    EXPECT_TRUE(sawEaseOut);
}

TEST_F(ControllerTest, MessageOverAnInPlaceCardStaysInPlace)
{
    showOver(QRectF(100, 562, 300, 20));
    const QRectF before = panel().frame();
    // A content height of 10 is below the loading card's 32, so the frame must not change. A
    // message takes over the card that is up, with its style and its place, instead of moving to
    // the notch.
    measured = 10;
    controller().showMessage(QStringLiteral("m"), QStringLiteral("exclamationmark.triangle"), 3);
    EXPECT_EQ(model().style(), Style::inPlace);
    EXPECT_EQ(panel().frame(), before);
    clock.advance(3s);
    EXPECT_FALSE(controller().isShown());
}

TEST_F(ControllerTest, ResultNeverPresentsADismissedCard)
{
    showAtNotch();
    controller().hide();
    clock.advance(1s);
    // A late result still reaches the model, but only a card that is up is fitted. Presenting here
    // would bring back a card the user has dismissed.
    controller().showResult(result());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(controller().isShown());
    EXPECT_TRUE(model().phase().translation());
    clock.advance(10s);
    EXPECT_EQ(clock.pendingCount(), 0u) << "no automatic hide for a result";
}

// The card draws only the head of a huge translation; the click copies every byte of it.
TEST_F(ControllerTest, ClickOnAHugeResultCopiesAllOfIt)
{
    showAtNotch();
    QString huge = QString(7'500'000, u'x');
    // Adds a right-to-left override and an escape character at the far end, so a copy that was
    // shortened or stripped of control characters would differ.
    huge += QStringLiteral("\u202Eend\x1b");
    controller().showResult(result(huge));
    ASSERT_TRUE(panel().click({20, 30}));
    EXPECT_EQ(pasteboard.text().value_or(QString()).size(), huge.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 7.5 million
    // characters.
    EXPECT_TRUE(pasteboard.text() == huge);
}

// The click handler runs inside the panel's own click dispatch and hides the panel from there.
TEST_F(ControllerTest, ClickOnAResultCopiesAndClosesFromInsideItsHandler)
{
    showAtNotch();
    controller().showResult(result(QStringLiteral("Привет, мир")));
    // The press reaches the content first and then the controller's click handling, which copies
    // the text. The card stays 550 ms so the copied state can be seen, then fades for 280 ms.
    ASSERT_TRUE(panel().click({20, 30}));
    ASSERT_EQ(content->presses.size(), 1u);
    EXPECT_EQ(content->presses[0], QPointF(20, 30));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("Привет, мир"));
    EXPECT_TRUE(model().copied());
    clock.advance(549ms);
    EXPECT_TRUE(controller().isShown());
    clock.advance(1ms);
    EXPECT_FALSE(controller().isShown());
    EXPECT_FALSE(panel().click()) << "a fading card lets clicks through";
    clock.advance(280ms);
    EXPECT_FALSE(panel().isVisible());
    // Still one write: the click made during the fade did not copy again.
    EXPECT_EQ(pasteboard.changeCount(), 1u);
    EXPECT_TRUE(model().copied()) << "until the next card";

    showOver(QRectF(100, 562, 100, 20));
    EXPECT_FALSE(model().copied());
}

TEST_F(ControllerTest, ClickOnALoadingOrMessageCardHidesAtOnce)
{
    // Only a result has something to copy, so these clicks leave the pasteboard untouched and skip
    // the 550 ms wait.
    showOver(QRectF(100, 562, 100, 20));
    ASSERT_TRUE(panel().click());
    EXPECT_FALSE(controller().isShown());
    EXPECT_TRUE(panel().ignoresMouse());
    clock.advance(1s);

    controller().showMessage(QStringLiteral("m"), QStringLiteral("text.cursor"));
    clock.flush();
    ASSERT_TRUE(panel().click());
    EXPECT_FALSE(controller().isShown());
    EXPECT_EQ(pasteboard.changeCount(), 0u);
    clock.advance(2s);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the message's timer went with the click";
}

TEST_F(ControllerTest, NewCardCancelsThePendingHide)
{
    controller().showMessage(QStringLiteral("m"), QStringLiteral("hourglass"));
    clock.flush();
    // The message's hide timer is still pending here. If it survived the new request, it would
    // close the loading card within the 5 s that follow.
    showOver(QRectF(100, 562, 100, 20));
    clock.advance(5s);
    EXPECT_TRUE(controller().isShown());
}

TEST_F(ControllerTest, ApplicationSwitchAndSpaceChangeHide)
{
    showOver(QRectF(100, 562, 100, 20));
    workspace.activate(RunningApp{42, QStringLiteral("other")});
    EXPECT_FALSE(controller().isShown());
    clock.advance(1s);
    showOver(QRectF(100, 562, 100, 20));
    workspace.switchSpace();
    EXPECT_FALSE(controller().isShown());

    // The space change has just started a fade, so its timer is pending at this point. The
    // destructor must cancel it, drop both workspace subscriptions and clear the panel's content
    // and click handler, since the fakes outlive the controller.
    made.reset();
    // The controller's subscriptions went with it.
    EXPECT_TRUE(workspace.activationObservers.empty());
    EXPECT_TRUE(workspace.spaceObservers.empty());
    workspace.activate(RunningApp{43, QStringLiteral("another")});
    workspace.switchSpace();
    EXPECT_EQ(panel().content(), nullptr);
    EXPECT_FALSE(panel().onClick);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Whoever owns the controller may drop it when the desktop changes, before the controller
// itself has heard of the change.
TEST_F(ControllerTest, AnotherObserverMayDestroyTheControllerInsideTheSwitch)
{
    int heard = 0;
    // Subscribed before the controller exists, so it is called first. Its callback destroys the
    // controller while the workspace is still delivering the change, and the delivery must then
    // skip the subscription that has gone.
    const Subscription before = workspace.observeActivation([&](std::optional<RunningApp>) {
        ++heard;
        made.reset();
    });
    showOver(QRectF(100, 562, 100, 20)); // subscribes after `before`: it is not called at all
    workspace.activate(RunningApp{42, QStringLiteral("other")});
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(made, nullptr);
    // The one observer left is `before`; the controller's own was removed during delivery.
    EXPECT_EQ(workspace.activationObservers.size(), 1u);

    // Builds a second controller, as the first was reset. This time the controller subscribes
    // before `after`, so it has already begun its fade when it is destroyed, and that timer must
    // go too.
    showOver(QRectF(100, 562, 100, 20)); // hides first, then goes
    const Subscription after = workspace.observeSpaceChange([&] { made.reset(); });
    workspace.switchSpace();
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(workspace.spaceObservers.size(), 1u);
    EXPECT_EQ(panel().content(), nullptr);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ControllerTest, WithoutAGlobalMonitorTheCardStillShowsAndClicksStillHide)
{
    // Makes the monitor refuse to start. Input elsewhere then cannot be seen, but a click on the
    // card arrives through the panel, so the card can still be dismissed.
    monitor().refuse = true;
    showOver(QRectF(100, 562, 100, 20));
    EXPECT_TRUE(controller().isShown());
    EXPECT_FALSE(monitor().running());
    ASSERT_TRUE(panel().click());
    EXPECT_FALSE(controller().isShown());
}

} // namespace

namespace {

// Without a compositor a fading card would show black: hiding unmaps the panel at once.
TEST_F(ControllerTest, WithoutCompositorHideUnmapsAtOnce)
{
    // Set before the card is requested. With no compositor hide() behaves like the end of the
    // fade: the panel is unmapped in the same call, and advancing by the usual 280 ms changes
    // nothing.
    panel().compositor = false;
    showOver(QRectF(100, 542, 300, 40));
    ASSERT_TRUE(panel().isVisible());
    controller().hide();
    EXPECT_FALSE(controller().isShown());
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(panel().ignoresMouse());
    EXPECT_FALSE(monitor().running());
    clock.advance(std::chrono::milliseconds(280)); // no fade left to run
    EXPECT_FALSE(panel().isVisible());
}

} // namespace
