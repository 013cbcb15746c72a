// The overlay on a real X server (scripts/headless-session), next to a focused GTK window:
// placement as xwininfo sees it, focus left alone, dismissal by input elsewhere, clicks on the
// card reaching the card. The controller's own timers run on a FakeClock so that the grace and
// the fade are stepped, not waited for; X events still flow through Qt's event loop.

#include "ControllerStubs.h"
#include "fakes/FakeClock.h"
#include "fakes/FakePasteboard.h"
#include "overlay/OverlayController.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11HotKeyService.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputMonitor.h"
#include "platform/linux/X11Panel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int deadlineMs = 5000;

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(deadlineMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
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
    return device(X11Panel::toQt(core));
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
    static Selection selected()
    {
        const double r = dpr();
        const double h = QGuiApplication::primaryScreen()->geometry().height();
        const QRectF logical(gtk->selection.x() / r, gtk->selection.y() / r, gtk->selection.width() / r,
                             gtk->selection.height() / r);
        Selection s;
        s.text = QStringLiteral("hello world");
        s.rect = QRectF(logical.x(), h - logical.y() - logical.height(), logical.width(), logical.height());
        return s;
    }

    // Waits until the panel's window is mapped exactly at the panel's frame.
    ::testing::AssertionResult mappedAtFrame()
    {
        std::optional<WinInfo> info;
        const QRect expected = deviceFrame(desktop.panel().frame());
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

    X11Desktop desktop;
    QtScreens screens;
    StubWorkspace workspace;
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
    X11HotKeyService hotKeys;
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

TEST_F(X11OverlayTest, IgnoredMouseFallsThroughToTheWindowBelow)
{
    showCard();
    controller.hide(); // fading: still mapped, clicks pass through
    const QRect card = deviceFrame(desktop.panel().frame());
    const quint32 id = desktop.x11Panel().windowId();
    ASSERT_NE(id, 0u);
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
