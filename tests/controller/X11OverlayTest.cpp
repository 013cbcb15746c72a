// The overlay on a real X server (scripts/headless-session), next to a focused GTK window:
// placement as xwininfo sees it, focus left alone, dismissal by input elsewhere, clicks on the
// card reaching the card. The controller's own timers run on a FakeClock so that the grace and
// the fade are stepped, not waited for; X events still flow through Qt's event loop.

#include "ControllerStubs.h"
#include "RunProcess.h"
#include "fakes/FakeClock.h"
#include "fakes/FakePasteboard.h"
#include "overlay/CardContent.h"
#include "overlay/Metrics.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayView.h"
#include "platform/linux/DevicePixels.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11HotKeyService.h"
#include "platform/linux/X11InputMonitor.h"
#include "platform/linux/X11Panel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int deadlineMs = 5000;

QString run(const QString& program, const QStringList& args)
{
    return QString::fromUtf8(runProcess(program, args, {.timeoutMs = deadlineMs}).output).trimmed();
}

QString xdotool(const QStringList& args)
{
    return run(QStringLiteral("xdotool"), args);
}

struct WinInfo {
    QRect geometry;
    bool viewable = false;
};

std::optional<WinInfo> xwininfo(quint32 window, const QStringList& extra = {})
{
    const QString out = run(QStringLiteral("xwininfo"), extra + QStringList{QStringLiteral("-id"), QString::number(window)});
    auto number = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1\\s+(-?\\d+)").arg(QRegularExpression::escape(QLatin1String(label))));
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    if (!out.contains(QLatin1String("Map State")))
        return std::nullopt;
    return WinInfo{QRect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                         number("Height:")),
                   out.contains(QLatin1String("IsViewable"))};
}

double dpr()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// Qt's logical rectangle as X device pixels.
QRect device(const QRect& logical)
{
    const double r = dpr();
    return QRect(qRound(logical.x() * r), qRound(logical.y() * r), qRound(logical.width() * r),
                 qRound(logical.height() * r));
}

QRect deviceFrame(const QRectF& core)
{
    return device(X11Panel::windowGeometry(core));
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The GTK window with its entry focused and "hello world" selected, for the whole program.
class Gtk {
public:
    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/textfixture.py"), QStringLiteral("--focus"),
                       QStringLiteral("entry"), QStringLiteral("--text"), QStringLiteral("hello world")});
        QString out;
        const bool ready = QTest::qWaitFor(
            [&] {
                out += QString::fromUtf8(process.readAllStandardOutput());
                return out.contains(QLatin1String("READY pid=")) || process.state() == QProcess::NotRunning;
            },
            15000);
        const auto m = QRegularExpression(QStringLiteral("SELRECT (\\d+) (\\d+) (\\d+) (\\d+)")).match(out);
        if (!ready || !m.hasMatch())
            return false;
        selection = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        window = xdotool({QStringLiteral("getactivewindow")});
        const QString shell = xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
        auto field = [&](const char* name) {
            return QRegularExpression(QStringLiteral("%1=(\\d+)").arg(QLatin1String(name))).match(shell).captured(1).toInt();
        };
        frame = QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
        return !window.isEmpty() && frame.width() > 0;
    }
    ~Gtk()
    {
        process.terminate();
        if (!process.waitForFinished(deadlineMs))
            process.kill();
        process.waitForFinished();
    }

    QProcess process;
    QRect selection; // device pixels, y down
    QRect frame;     // the window, device pixels
    QString window;  // its X id as xdotool prints it
};

Gtk* gtk = nullptr;

// The fixture's selection in core coordinates.
Selection fixtureSelection()
{
    const double r = dpr();
    Selection s;
    s.text = QStringLiteral("hello world");
    s.rect = QRectF(gtk->selection.x() / r, gtk->selection.y() / r, gtk->selection.width() / r, gtk->selection.height() / r);
    return s;
}

class X11OverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gtk = new Gtk;
        ASSERT_TRUE(gtk->start()) << "the GTK fixture did not come up";
    }
    static void TearDownTestSuite()
    {
        delete gtk;
        gtk = nullptr;
    }

    X11OverlayTest()
        : controller(desktop, screens, workspace, pasteboard, clock,
                     [this](OverlayModel&) {
                         auto c = std::make_unique<StubContent>();
                         content = c.get();
                         return c;
                     },
                     [this](const OverlayModel&, double) { return measured; })
    {
    }

    // The fixture's selection in core coordinates.
    static Selection selected() { return fixtureSelection(); }

    // Waits until the panel's window is mapped exactly at the panel's frame.
    ::testing::AssertionResult mappedAtFrame()
    {
        std::optional<WinInfo> info;
        // Where a compositor runs, the window holds the card's shadow around it.
        const QRect expected = device(X11Panel::windowGeometry(desktop.panel().frame()).marginsAdded(desktop.x11Panel().margins()));
        const bool ok = QTest::qWaitFor(
            [&] {
                const quint32 id = desktop.x11Panel().windowId();
                info = id ? xwininfo(id) : std::nullopt;
                return info && info->viewable && info->geometry == expected;
            },
            deadlineMs);
        if (ok)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected " << describe(expected).toStdString() << ", window "
                                             << (info ? describe(info->geometry).toStdString() : "absent")
                                             << (info && info->viewable ? " mapped" : " unmapped");
    }

    bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, deadlineMs); }

    // A point of the GTK window well below the card, in device pixels.
    static QStringList elsewhere()
    {
        return {QString::number(gtk->frame.center().x()), QString::number(gtk->frame.bottom() - 20)};
    }

    void showCard()
    {
        controller.showLoading(selected());
        clock.flush();
        ASSERT_TRUE(mappedAtFrame());
        clock.advance(1s); // past the grace
    }

    X11EventHub events;
    X11Desktop desktop{events};
    QtScreens screens;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    StubContent* content = nullptr;
    double measured = 40;
    OverlayController controller;
};

TEST_F(X11OverlayTest, LoadingCardIsMappedAtItsFrameAndFocusStaysWithTheUsersWindow)
{
    const QString focus = xdotool({QStringLiteral("getwindowfocus")});
    ASSERT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);

    controller.showLoading(selected());
    clock.flush();
    ASSERT_TRUE(mappedAtFrame());
    RecordProperty("devicePixelRatio", QString::number(dpr()).toStdString());
    RecordProperty("window", describe(xwininfo(desktop.x11Panel().windowId())->geometry).toStdString());
    const QRectF frame = desktop.panel().frame();
    const QRectF sel = *selected().rect;
    EXPECT_NEAR(frame.x(), sel.x() - 9, 1e-9);
    EXPECT_NEAR(frame.height(), sel.height() + 12, 1e-9);
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);
    EXPECT_EQ(xdotool({QStringLiteral("getwindowfocus")}), focus);
    EXPECT_TRUE(waitUntil([&] { return content->paints > 0; }));

    const bool expectCompositor = qEnvironmentVariableIntValue("QUILLBAY_EXPECT_COMPOSITOR") == 1;
    EXPECT_EQ(desktop.panel().compositing(), expectCompositor);
    EXPECT_EQ(content->compositing, expectCompositor);
    const QString shape = run(QStringLiteral("xwininfo"), {QStringLiteral("-shape"), QStringLiteral("-id"),
                                                           QString::number(desktop.x11Panel().windowId())});
    // Without a compositor the content's outline becomes the window's shape.
    EXPECT_EQ(shape.contains(QLatin1String("No window shape defined")), expectCompositor) << shape.toStdString();
    // With one, the shadow's margin is declared as frame extents, so the compositor adds no
    // shadow of its own around it.
    const QString extents = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(desktop.x11Panel().windowId()),
                                                          QStringLiteral("_GTK_FRAME_EXTENTS")});
    const int m = int(std::lround(PanelContent::compositedMargin * dpr()));
    EXPECT_EQ(extents.contains(QStringLiteral("= %1, %1, %1, %1").arg(m)), expectCompositor) << extents.toStdString();

    measured = 120; // the result grows the card downward, animated, ending exactly at its frame
    controller.showResult(Translation{QStringLiteral("привет, мир"), QStringLiteral("en"), QStringLiteral("ru")});
    EXPECT_EQ(desktop.panel().frame().height(), 120);
    ASSERT_TRUE(mappedAtFrame());
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);

    controller.hide();
    clock.advance(280ms);
    const quint32 id = desktop.x11Panel().windowId();
    EXPECT_EQ(id, 0u) << "unmapped after the fade";
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);
}

TEST_F(X11OverlayTest, ClickElsewhereHides)
{
    showCard();
    const quint32 id = desktop.x11Panel().windowId();
    xdotool(QStringList{QStringLiteral("mousemove")} + elsewhere() + QStringList{QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return !controller.isShown(); }));
    EXPECT_FALSE(desktop.inputMonitor().running());
    clock.advance(280ms);
    EXPECT_TRUE(waitUntil([&] {
        const auto info = xwininfo(id);
        return info && !info->viewable;
    }));
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);
}

TEST_F(X11OverlayTest, KeyPressElsewhereHides)
{
    showCard();
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    ASSERT_TRUE(waitUntil([&] { return !controller.isShown(); }));
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);
}

// Raw events arrive in order, so the last press proves the earlier ones were read and dropped.
TEST_F(X11OverlayTest, MonitorDropsModifierPressesAndReportsTheRest)
{
    std::vector<InputEvent> events;
    ASSERT_TRUE(desktop.inputMonitor().start([&](const InputEvent& e) { events.push_back(e); }));
    xdotool({QStringLiteral("key"), QStringLiteral("shift"), QStringLiteral("ctrl"), QStringLiteral("super"),
             QStringLiteral("Right")});
    xdotool(QStringList{QStringLiteral("mousemove")} + elsewhere() +
            QStringList{QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("click"), QStringLiteral("5")});
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 3; })) << events.size();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, InputEvent::Kind::key);
    EXPECT_EQ(events[1].kind, InputEvent::Kind::click);
    EXPECT_EQ(events[2].kind, InputEvent::Kind::scroll);
    EXPECT_EQ(std::abs(events[2].dx) + std::abs(events[2].dy), 2);

    // Stopped, it reports nothing; a new monitor then sees only what came after.
    desktop.inputMonitor().stop();
    xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    std::vector<InputEvent> later;
    ASSERT_TRUE(desktop.inputMonitor().start([&](const InputEvent& e) { later.push_back(e); }));
    xdotool({QStringLiteral("key"), QStringLiteral("Left")});
    ASSERT_TRUE(waitUntil([&] { return !later.empty(); }));
    EXPECT_EQ(events.size(), 3u);
    desktop.inputMonitor().stop();
}

// Super+E while a card is shown belongs to the hot key (which hides the card itself); were it
// also input elsewhere, the card would be gone before the trigger and a new request would start.
TEST_F(X11OverlayTest, MonitorLeavesOurHotKeyAlone)
{
    X11HotKeyService hotKeys(events, clock);
    int fired = 0;
    hotKeys.installHandler([&](quint32) { ++fired; });
    ASSERT_NE(hotKeys.registerChord(1, KeyChord{Qt::Key_E, Qt::MetaModifier}), 0u);
    std::vector<InputEvent> events;
    ASSERT_TRUE(desktop.inputMonitor().start([&](const InputEvent& e) { events.push_back(e); }));
    xdotool({QStringLiteral("key"), QStringLiteral("super+e"), QStringLiteral("Right")});
    ASSERT_TRUE(waitUntil([&] { return fired == 1 && !events.empty(); }));
    EXPECT_EQ(events.size(), 1u) << "only Right";
    desktop.inputMonitor().stop();
}

TEST_F(X11OverlayTest, ClickOnTheCardReachesTheCardAndCopies)
{
    showCard();
    controller.showResult(Translation{QStringLiteral("привет, мир"), QStringLiteral("en"), QStringLiteral("ru")});
    ASSERT_TRUE(mappedAtFrame());
    const quint32 id = desktop.x11Panel().windowId();
    const QRect card = deviceFrame(desktop.panel().frame());
    xdotool({QStringLiteral("mousemove"), QString::number(card.center().x()), QString::number(card.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return !content->presses.empty(); }));
    EXPECT_EQ(pasteboard.text(), QStringLiteral("привет, мир"));
    EXPECT_TRUE(controller.model().copied());
    EXPECT_TRUE(controller.isShown()) << "the monitor left the press to the card";
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);

    clock.advance(550ms);
    EXPECT_FALSE(controller.isShown());
    clock.advance(280ms);
    EXPECT_TRUE(waitUntil([&] {
        const auto info = xwininfo(id);
        return info && !info->viewable;
    }));
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), gtk->window);
}

// A wheel notch over the card scrolls the card and leaves it shown; one elsewhere closes it.
TEST_F(X11OverlayTest, WheelOverTheCardScrollsItAndElsewhereCloses)
{
    showCard();
    controller.showResult(Translation{QStringLiteral("привет, мир"), QStringLiteral("en"), QStringLiteral("ru")});
    ASSERT_TRUE(mappedAtFrame());
    const QRect card = deviceFrame(desktop.panel().frame());
    xdotool({QStringLiteral("mousemove"), QString::number(card.center().x()), QString::number(card.center().y()),
             QStringLiteral("click"), QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("4")});
    ASSERT_TRUE(waitUntil([&] { return content->wheels.size() >= 2; })) << content->wheels.size();
    EXPECT_GT(content->wheels[0], 0) << "wheel down moves towards the end";
    EXPECT_LT(content->wheels[1], 0);
    EXPECT_TRUE(controller.isShown()) << "a notch over the card is not input elsewhere";
    EXPECT_TRUE(content->presses.empty()) << "and not a click";

    xdotool(QStringList{QStringLiteral("mousemove")} + elsewhere() + QStringList{QStringLiteral("click"), QStringLiteral("5")});
    ASSERT_TRUE(waitUntil([&] { return !controller.isShown(); }));
    EXPECT_EQ(content->wheels.size(), 2u);
}

TEST_F(X11OverlayTest, IgnoredMouseFallsThroughToTheWindowBelow)
{
    showCard();
    const quint32 id = desktop.x11Panel().windowId();
    ASSERT_NE(id, 0u);
    controller.hide();
    if (!desktop.panel().compositing()) {
        // Without a compositor there is no fade to click through: the card is gone at once.
        EXPECT_EQ(desktop.x11Panel().windowId(), 0u);
        return;
    }
    // Fading: still mapped, clicks pass through.
    const QRect card = deviceFrame(desktop.panel().frame());
    ASSERT_EQ(desktop.x11Panel().windowId(), id);
    xdotool({QStringLiteral("mousemove"), QString::number(card.center().x()), QString::number(card.center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    // The pointer is over the card, yet the window under it is the one below.
    const QString under = xdotool({QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    const quint32 window = QRegularExpression(QStringLiteral("WINDOW=(\\d+)")).match(under).captured(1).toUInt();
    EXPECT_NE(window, 0u) << under.toStdString();
    EXPECT_NE(window, id) << under.toStdString();
    // and the card saw no press.
    EXPECT_TRUE(content->presses.empty());
}

} // namespace

namespace {

// The real card view, counting its paints so a test can wait for each frame.
class CountingView final : public PanelContent {
public:
    CountingView(OverlayModel& model, Clock& clock, view::Scheme scheme) : view(model, clock)
    {
        view.scheme = scheme;
        view.invalidate = [this] {
            if (invalidate)
                invalidate();
        };
    }
    void paint(QPainter& painter, const QSizeF& size) override
    {
        view.paint(painter, size);
        ++paints;
    }
    void press(const QPointF& p) override { view.press(p); }
    QPainterPath outline(const QSizeF& size) const override { return view.outline(size); }
    void wheel(const QPointF& p, double dy) override { view.wheel(p, dy); }
    void setCompositing(bool c) override { view.setCompositing(c); }

    OverlayView view;
    int paints = 0;
};

class X11CardFramesTest : public ::testing::TestWithParam<view::Scheme> {
protected:
    static void SetUpTestSuite()
    {
        gtk = new Gtk;
        ASSERT_TRUE(gtk->start()) << "the GTK fixture did not come up";
    }
    static void TearDownTestSuite()
    {
        delete gtk;
        gtk = nullptr;
    }

    X11CardFramesTest()
        : controller(desktop, screens, workspace, pasteboard, clock,
                     [this](OverlayModel& m) {
                         auto c = std::make_unique<CountingView>(m, clock, GetParam());
                         content = c.get();
                         return c;
                     },
                     [this](const OverlayModel& m, double width) {
                         return measureContent ? CardContent::measure(m, width, view::Context{}) : measured;
                     })
    {
    }

    // Grabs a rectangle of the screen (Qt's logical coordinates) as the X server shows it.
    static QImage grab(const QRect& logical)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, logical.x(), logical.y(), logical.width(), logical.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Waits until the panel's window has reached the panel's frame.
    bool settled()
    {
        const QRect expected = DevicePixels::toDevice(QRectF(X11Panel::windowGeometry(desktop.panel().frame()).marginsAdded(
                                                      desktop.x11Panel().margins())))
                                   .toRect();
        return QTest::qWaitFor(
            [&] {
                const quint32 id = desktop.x11Panel().windowId();
                const auto info = id ? xwininfo(id) : std::nullopt;
                return info && info->viewable && (info->geometry.topLeft() - expected.topLeft()).manhattanLength() <= 2
                       && std::abs(info->geometry.height() - expected.height()) <= 2;
            },
            deadlineMs);
    }

    // Waits for the next paint, then reads the card's pixels back from the screen.
    QImage nextFrame(int after)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return content->paints > after; }, deadlineMs)) << "no frame painted";
        QCoreApplication::processEvents();
        const QRect card = X11Panel::windowGeometry(desktop.panel().frame());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, card.x(), card.y(), card.width(), card.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Pixels of a frame that only the card's background may cover: a band along the top inside
    // the border, and the corners just inside the outline.
    std::vector<QRgb> backgroundPixels(const QImage& frame)
    {
        std::vector<QRgb> out;
        const double r = frame.devicePixelRatio();
        const QSizeF size(frame.width() / r, frame.height() / r);
        const QPainterPath outline = content->outline(size);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QPointF p((x + 0.5) / r, (y + 0.5) / r);
                const bool band = p.y() >= 2 && p.y() <= 5 && p.x() >= 12 && p.x() <= size.width() - 12;
                const bool corner = (p.x() < 6 || p.x() > size.width() - 6) && (p.y() < 6 || p.y() > size.height() - 6);
                // Deep inside the corner's curve, clear of the border line.
                const bool inside = outline.contains(p) && outline.contains(p + QPointF(p.x() < 6 ? -2 : 2, p.y() < 6 ? -2 : 2));
                if (band || (corner && inside))
                    out.push_back(frame.pixel(x, y));
            }
        return out;
    }

    X11EventHub events;
    X11Desktop desktop{events};
    QtScreens screens;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    CountingView* content = nullptr;
    double measured = 40;
    bool measureContent = false; // fit the card to its real content instead of `measured`
    OverlayController controller;
};

// WCAG's relative luminance and contrast ratio of two pixels.
double luminance(QRgb c)
{
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text's contrast as the screen shows it, from the pixels of its box (card coordinates): the
// background is the box's commonest pixel, the ink the pixel that stands out from it most.
double textContrast(const QImage& frame, const QRectF& box)
{
    const double r = frame.devicePixelRatio();
    const QRect px = QRectF(box.x() * r, box.y() * r, box.width() * r, box.height() * r).toAlignedRect() & frame.rect();
    QHash<QRgb, int> counts;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            ++counts[frame.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), background = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return best;
}

// The top-centre card takes the appearance's colours, as the in-place card does: a light card on
// a light desktop, a dark one on a dark desktop, its text in the scheme's ink.
TEST_P(X11CardFramesTest, TopCentreCardTakesTheAppearancesColours)
{
    const bool dark = GetParam() == view::Scheme::dark;
    measureContent = true;
    Selection away = fixtureSelection();
    away.rect.reset(); // no position: the card hangs from the top of the screen
    controller.showLoading(away);
    controller.showResult(Translation{QStringLiteral("Good tools stay out of the way."), QStringLiteral("ru"), QStringLiteral("en")});
    clock.flush();
    clock.advance(1s);
    ASSERT_EQ(controller.model().style(), Style::notch);
    ASSERT_TRUE(settled());
    // The compositor shows a frame a moment after its paint: watch the screen settle.
    QImage frame;
    double background = 0;
    auto meanBackground = [&] {
        const QRect card = X11Panel::windowGeometry(desktop.panel().frame());
        frame = grab(card);
        frame.setDevicePixelRatio(dpr());
        const double r = frame.devicePixelRatio();
        // Inside the body, below the ears and the text: between the body's sides, at its bottom.
        const QImage band = frame.copy(QRectF((Metrics::ear + 20) * r, (card.height() - 8) * r, (card.width() - 2 * Metrics::ear - 40) * r, 3 * r).toRect());
        double sum = 0;
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                sum += qGray(band.pixel(x, y));
        background = sum / std::max(1, band.width() * band.height());
        return dark ? background < 60 : background > 225;
    };
    (void)QTest::qWaitFor(meanBackground, deadlineMs);
    EXPECT_TRUE(dark ? background < 60 : background > 225) << "the card's background is " << background;
    const view::Layout l = view::layout(content->view.body(), QSizeF(X11Panel::windowGeometry(desktop.panel().frame()).size()),
                                        content->view.context);
    ASSERT_TRUE(l.box.find(QStringLiteral("text")));
    EXPECT_GE(textContrast(frame, l.box.find(QStringLiteral("text"))->frame), 7.0) << "the translation in the scheme's ink";
}

// The footer's small texts ("RU → EN", "click to copy", "✓ Copied") stand out at least 4.5:1 from
// the card they are on, measured from the screen, in both styles and both schemes.
TEST_P(X11CardFramesTest, FooterTextsStandOutFromTheCard)
{
    measureContent = true;
    for (const bool inPlace : {true, false})
        for (const bool copied : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (inPlace ? "in place" : "top centre") << (copied ? ", copied" : ""));
            Selection sel = fixtureSelection();
            if (!inPlace)
                sel.rect.reset();
            controller.hideNow();
            controller.showLoading(sel);
            controller.showResult(Translation{QStringLiteral("Hello world, and good morning"), QStringLiteral("ru"), QStringLiteral("en")});
            controller.model().setCopied(copied);
            clock.flush();
            clock.advance(1s);
            ASSERT_TRUE(settled());
            const int painted = content->paints;
            content->invalidate();
            clock.advance(1s);
            QImage frame = nextFrame(painted);
            const view::Layout l = view::layout(content->view.body(), QSizeF(X11Panel::windowGeometry(desktop.panel().frame()).size()),
                                                content->view.context);
            for (const char* tag : {"footer.pair", "footer.label"}) {
                const view::Box* box = l.box.find(QString::fromLatin1(tag));
                ASSERT_TRUE(box) << tag;
                double ratio = 0;
                // A compositor shows the frame a moment after its paint.
                (void)QTest::qWaitFor(
                    [&] {
                        frame = grab(X11Panel::windowGeometry(desktop.panel().frame()));
                        frame.setDevicePixelRatio(dpr());
                        ratio = textContrast(frame, box->frame);
                        return ratio >= 4.5;
                    },
                    deadlineMs);
                EXPECT_GE(ratio, 4.5) << tag;
            }
        }
}

// Without a compositor a translucent pixel shows black: no frame of the card's entrance or exit
// may have a pixel darker than its opaque background where only the background is.
TEST_P(X11CardFramesTest, WithoutCompositorNoFrameIsDarkerThanTheBackground)
{
    if (X11Panel::compositorRuns())
        GTEST_SKIP() << "a compositor blends the fading frames";
    const int background = GetParam() == view::Scheme::dark ? int(0.14 * 255 + 0.5) : int(0.985 * 255 + 0.5);
    const int borderLowest = background / 2; // the border line darkens, black does far more
    int frames = 0;
    auto check = [&](const QImage& frame, const char* when) {
        ++frames;
        int darkest = 255;
        for (const QRgb px : backgroundPixels(frame))
            darkest = std::min({darkest, qRed(px), qGreen(px), qBlue(px)});
        EXPECT_GE(darkest, std::min(background - 3, borderLowest)) << when << " frame " << frames;
    };
    controller.showLoading(fixtureSelection());
    check(nextFrame(0), "first");
    clock.flush(); // shown = true: the entrance begins
    for (int i = 0; i < 8 && desktop.x11Panel().windowId(); ++i) {
        const int painted = content->paints;
        clock.advance(40ms);
        check(nextFrame(painted), "entrance");
    }
    controller.hide();
    for (int i = 0; i < 8 && desktop.x11Panel().windowId(); ++i) {
        const int painted = content->paints;
        clock.advance(40ms);
        if (desktop.x11Panel().windowId())
            check(nextFrame(painted), "exit");
    }
    EXPECT_EQ(desktop.x11Panel().windowId(), 0u) << "gone after the exit";
    EXPECT_GE(frames, 2);
}

// A long translation in a card that scrolls: wheel notches over it scroll the visible text and
// the card stays.
TEST_P(X11CardFramesTest, WheelOverALongCardScrollsItsVisibleText)
{
    controller.showLoading(fixtureSelection());
    clock.flush();
    clock.advance(1s);
    measured = 5000; // taller than the screen: the card scrolls
    QString text;
    for (int i = 1; i <= 80; ++i)
        text += QStringLiteral("Line %1 of a long translation.\n").arg(i);
    controller.showResult(Translation{text, QStringLiteral("en"), QStringLiteral("ru")});
    clock.advance(1s);
    ASSERT_TRUE(controller.model().scrolls());
    ASSERT_TRUE(settled());
    const QRect card = X11Panel::windowGeometry(desktop.panel().frame());
    const QImage before = nextFrame(0);
    const QRect device = DevicePixels::toDevice(QRectF(card)).toRect();
    const int painted = content->paints;
    xdotool({QStringLiteral("mousemove"), QString::number(device.center().x()), QString::number(device.center().y()),
             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("5")});
    nextFrame(painted);
    // A compositor shows the new frame a moment after it is painted: watch the screen.
    qint64 changed = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QImage after = grab(card);
            if (after.size() != before.size())
                return false;
            changed = 0;
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x)
                    changed += before.pixel(x, y) != after.pixel(x, y);
            return changed > before.width() * before.height() / 50;
        },
        deadlineMs);
    EXPECT_GT(changed, before.width() * before.height() / 50) << "the visible text moved";
    EXPECT_TRUE(controller.isShown());
    EXPECT_TRUE(desktop.x11Panel().windowId() != 0);
}

// Where a compositor runs, the card casts a soft shadow onto what lies below it.
TEST_P(X11CardFramesTest, WithCompositorTheCardCastsAShadow)
{
    if (!X11Panel::compositorRuns())
        GTEST_SKIP() << "no compositor: a border instead, checked off screen";
    controller.showLoading(fixtureSelection());
    clock.flush();
    clock.advance(1s);
    ASSERT_TRUE(settled());
    nextFrame(0);
    const QRect card = X11Panel::windowGeometry(desktop.panel().frame());
    // Below the card's middle: just under its edge, and well past the shadow.
    auto mean = [](const QImage& img) {
        double sum = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                sum += qGray(img.pixel(x, y));
        return sum / (img.width() * img.height());
    };
    // The compositor draws a moment after the paint: watch the screen.
    double near = 0, far = 0;
    (void)QTest::qWaitFor(
        [&] {
            near = mean(grab(QRect(card.center().x() - 20, card.bottom() + 3, 40, 2)));
            far = mean(grab(QRect(card.center().x() - 20, card.bottom() + 40, 40, 2)));
            return near < far - 6;
        },
        deadlineMs);
    EXPECT_LT(near, far - 6) << "just under the card " << near << ", past its shadow " << far;
}

INSTANTIATE_TEST_SUITE_P(Schemes, X11CardFramesTest, ::testing::Values(view::Scheme::light, view::Scheme::dark));

} // namespace
