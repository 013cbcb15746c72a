// One row of the scale table (tests/controller/scale-row.sh sets the desktop up): a GTK window
// with 18 pt text selected, read through the real accessibility reader, and the card shown by
// the real X11 panel. Read back from the X server in device pixels: the card's text must start
// within 2 logical pixels of where the selected text starts, and be drawn at its size.

#include "ControllerStubs.h"
#include "capture/AX.h"
#include "fakes/FakeClock.h"
#include "fakes/MemoryLog.h"
#include "overlay/CardContent.h"
#include "overlay/Metrics.h"
#include "overlay/OverlayController.h"
#include "platform/Clock.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/DevicePixels.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Panel.h"
#include "platform/linux/X11Workspace.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace {

constexpr int deadlineMs = 5000;
constexpr double fontPoints = 18;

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

int field(const QString& text, const QString& name)
{
    return QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(name)).match(text).captured(1).toInt();
}

QRect windowGeometry(const QString& id)
{
    const QString shell = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    return QRect(field(shell, QStringLiteral("X")), field(shell, QStringLiteral("Y")), field(shell, QStringLiteral("WIDTH")),
                 field(shell, QStringLiteral("HEIGHT")));
}

// The font resolution GTK draws with, read from the X resources independently of the program.
double resourceDpi()
{
    const auto m = QRegularExpression(QStringLiteral("Xft\\.dpi:\\s*([0-9.]+)"))
                       .match(run(QStringLiteral("xrdb"), {QStringLiteral("-query")}));
    return m.hasMatch() ? m.captured(1).toDouble() : 96;
}

TEST(ScaleTest, CardTextStartsWhereTheSelectedTextStartsAtItsSize)
{
    const QString row = qEnvironmentVariable("QUILLBAY_SCALE_ROW", QStringLiteral("?"));
    RecordProperty("row", row.toStdString());

    // The GTK window, or the Qt one for the qt-* rows.
    const bool qt = qEnvironmentVariable("QUILLBAY_TEST_FIXTURE") == QLatin1String("qt");
    QProcess gtk;
    gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (qt)
        gtk.start(QStringLiteral(QT_TEXT_FIXTURE), {});
    else
        gtk.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/textfixture.py"), QStringLiteral("--focus"),
                   QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("hello world"),
                   QStringLiteral("--select"), QStringLiteral("6:11"), QStringLiteral("--font-size"),
                   QString::number(fontPoints)});
    QString out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += QString::fromUtf8(gtk.readAllStandardOutput());
            return out.contains(QLatin1String("READY pid=")) || gtk.state() == QProcess::NotRunning;
        },
        15000))
        << out.toStdString();
    const auto sel = QRegularExpression(QStringLiteral("SELRECT (\\d+) (\\d+) (\\d+) (\\d+)")).match(out);
    ASSERT_TRUE(sel.hasMatch()) << out.toStdString();
    const qint32 pid = QRegularExpression(QStringLiteral("READY pid=(\\d+)")).match(out).captured(1).toInt();
    // The GTK fixture prints GTK's own units: device pixels divided by GDK_SCALE.
    const int gdkScale = qt ? 1 : std::max(1, qEnvironmentVariableIntValue("GDK_SCALE"));
    const double fixtureRatio = QRegularExpression(QStringLiteral("dpr=([0-9.]+)")).match(out).captured(1).toDouble();
    QRect selection(sel.captured(1).toInt() * gdkScale, sel.captured(2).toInt() * gdkScale,
                    sel.captured(3).toInt() * gdkScale, sel.captured(4).toInt() * gdkScale);

    const QString window = run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    if (qEnvironmentVariableIsSet("QUILLBAY_TEST_RIGHT_SCREEN")) {
        // Onto the right-hand screen; the selection moves with its window.
        const QRect before = windowGeometry(window);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("700"),
                                        QStringLiteral("200")});
        QRect after;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (after = windowGeometry(window)).x() >= 640; }, deadlineMs));
        QTest::qWait(200); // GTK takes the new position from its configure event
        selection.translate((after.topLeft() - before.topLeft()));
    }
    ASSERT_EQ(QGuiApplication::screens().size(), qEnvironmentVariableIsSet("QUILLBAY_TEST_RIGHT_SCREEN") ? 2 : 1);

    if (!qt) {
        EXPECT_EQ(DevicePixels::applicationScale(pid).coordinates, gdkScale) << "GTK's own scale, read from its process";
    }
    AtspiAccessibility api;
    QtScreens screens;
    QtClock readClock;
    MemoryLog log;
    AX ax(api, screens, readClock, log);
    Selection read;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<Selection> r = QCoro::waitFor(ax.read(pid));
            if (r && r->rect)
                read = *r;
            return r && r->rect;
        },
        deadlineMs))
        << "no selection read";
    EXPECT_EQ(read.text, QStringLiteral("world"));

    // The shell keeps a rectangle only inside the front window's frame (4 pixels to spare): both
    // come from device pixels by the ratio of their own screen, the right-hand one's too.
    X11EventHub events;
    const X11Workspace x11Workspace(events);
    std::optional<FrontWindow> front;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (front = x11Workspace.frontWindow()) && front->frame; }, deadlineMs));
    EXPECT_TRUE(front->frame->adjusted(-4, -4, 4, 4).contains(*read.rect))
        << row.toStdString() << ": frame " << front->frame->x() << "," << front->frame->y() << " "
        << front->frame->width() << "x" << front->frame->height() << ", selection " << read.rect->x() << ","
        << read.rect->y() << " " << read.rect->width() << "x" << read.rect->height();

    X11Desktop desktop(events);
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    OverlayController controller(desktop, screens, workspace, pasteboard, clock,
                                 [](OverlayModel&) { return std::make_unique<StubContent>(); },
                                 [](const OverlayModel&, double) { return 40.0; });
    controller.showLoading(read);
    clock.flush();

    // The card's window as the X server has it, and the ratio of the screen it is on.
    QRect card;
    const QRect expected = DevicePixels::toDevice(QRectF(X11Panel::windowGeometry(desktop.panel().frame()))).toRect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const quint32 id = desktop.x11Panel().windowId();
            if (!id)
                return false;
            card = windowGeometry(QString::number(id));
            // At fractional ratios the server's pixel edges round either way.
            return std::abs(card.left() - expected.left()) <= 1 && std::abs(card.top() - expected.top()) <= 1
                   && std::abs(card.right() - expected.right()) <= 1 && std::abs(card.bottom() - expected.bottom()) <= 1;
        },
        deadlineMs))
        << "window " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();
    const QScreen* screen = QGuiApplication::screenAt(X11Panel::windowGeometry(desktop.panel().frame()).center());
    ASSERT_TRUE(screen);
    const double ratio = screen->devicePixelRatio();
    RecordProperty("ratio", QString::number(ratio).toStdString());

    const QPointF textStart = QPointF(card.topLeft()) + QPointF(Metrics::padH, Metrics::padV) * ratio;
    EXPECT_LE(std::abs(textStart.x() - selection.x()) / ratio, 2.0)
        << row.toStdString() << ": text at x " << textStart.x() << ", selection at " << selection.x();
    EXPECT_LE(std::abs(textStart.y() - selection.y()) / ratio, 2.0)
        << row.toStdString() << ": text at y " << textStart.y() << ", selection at " << selection.y();
    EXPECT_NEAR(card.height() / ratio, selection.height() / ratio + 2 * Metrics::padV, 2.0);

    // GTK draws the points at the desktop's font resolution, times its own scale; Qt at its
    // logical 96 dpi, times its pixel ratio.
    const double selectedPixels = qt ? fontPoints * 96 / 72 * fixtureRatio : fontPoints * resourceDpi() / 72 * gdkScale;
    EXPECT_NEAR(controller.model().fontSize() * ratio, selectedPixels, 0.5)
        << row.toStdString() << ": card text " << controller.model().fontSize() << " logical at ratio " << ratio;

    controller.hideNow();
    gtk.terminate();
    gtk.waitForFinished(deadlineMs);
}

// Over a selection of three lines the card's text keeps the selected lines' pitch, so that a
// translation of as many lines covers them and no more, and the card covers the selection's
// whole rectangle.
TEST(ScaleTest, CardOverAMultiLineSelectionKeepsItsLinePitchAndCoversIt)
{
    if (qEnvironmentVariable("QUILLBAY_TEST_FIXTURE") == QLatin1String("qt")
        || qEnvironmentVariableIsSet("QUILLBAY_TEST_RIGHT_SCREEN"))
        GTEST_SKIP() << "the GTK rows on one screen";
    const QString row = qEnvironmentVariable("QUILLBAY_SCALE_ROW", QStringLiteral("?"));
    const QString text = QStringLiteral("The first line of the text\nthe second line, a little longer\nand the third");
    QProcess gtk;
    gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gtk.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/textfixture.py"), QStringLiteral("--focus"),
               QStringLiteral("readonly"), QStringLiteral("--text"), text, QStringLiteral("--select"),
               QStringLiteral("all"), QStringLiteral("--font-size"), QString::number(fontPoints)});
    QString out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += QString::fromUtf8(gtk.readAllStandardOutput());
            return out.contains(QLatin1String("READY pid=")) || gtk.state() == QProcess::NotRunning;
        },
        15000))
        << out.toStdString();
    const auto sel = QRegularExpression(QStringLiteral("SELRECT (\\d+) (\\d+) (\\d+) (\\d+)")).match(out);
    ASSERT_TRUE(sel.hasMatch()) << out.toStdString();
    const qint32 pid = QRegularExpression(QStringLiteral("READY pid=(\\d+)")).match(out).captured(1).toInt();
    const int gdkScale = std::max(1, qEnvironmentVariableIntValue("GDK_SCALE"));
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // From the first line's top to the third line's bottom: three pitches, in logical pixels.
    const double fixturePitch = sel.captured(4).toInt() * gdkScale / ratio / 3;

    AtspiAccessibility api;
    QtScreens screens;
    QtClock readClock;
    MemoryLog log;
    AX ax(api, screens, readClock, log);
    Selection read;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<Selection> r = QCoro::waitFor(ax.read(pid));
            if (r && r->rect)
                read = *r;
            return r && r->rect;
        },
        deadlineMs))
        << "no selection read";
    ASSERT_TRUE(read.linePitch) << row.toStdString() << ": no line pitch read";
    EXPECT_NEAR(*read.linePitch, fixturePitch, 1.0) << row.toStdString();

    X11EventHub events;
    X11Desktop desktop(events);
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    OverlayController controller(desktop, screens, workspace, pasteboard, clock,
                                 [](OverlayModel&) { return std::make_unique<StubContent>(); },
                                 [](const OverlayModel& m, double width) { return CardContent::measure(m, width, view::Context{}); });
    controller.showLoading(read);
    clock.flush();
    EXPECT_DOUBLE_EQ(controller.model().linePitch(), *read.linePitch);
    controller.showResult(Translation{QStringLiteral("Die erste Zeile\ndie zweite Zeile\nund die dritte"), QStringLiteral("en"),
                                      QStringLiteral("de")});
    clock.advance(std::chrono::seconds(1));
    // Three lines of translation over three lines of the selection: they take the same height,
    // the footer below them.
    const CardState state = CardState::of(controller.model());
    const view::Layout l = view::layout(CardContent(state).body(), desktop.panel().frame().size());
    const view::Box* textBox = l.box.find(QStringLiteral("text"));
    ASSERT_TRUE(textBox);
    EXPECT_LE(textBox->frame.height(), read.rect->height() + 1)
        << row.toStdString() << ": text " << textBox->frame.height() << " over a selection of " << read.rect->height();
    EXPECT_GE(textBox->frame.height(), read.rect->height() - *read.linePitch * 0.5) << row.toStdString();

    // The card's window as the X server has it covers the selected rectangle whole.
    const QRect selected = DevicePixels::toDevice(*read.rect).toAlignedRect();
    QRect card;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const quint32 id = desktop.x11Panel().windowId();
            if (!id)
                return false;
            card = windowGeometry(QString::number(id));
            return card.contains(selected);
        },
        deadlineMs))
        << row.toStdString() << ": window " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height()
        << ", selection " << selected.x() << "," << selected.y() << " " << selected.width() << "x" << selected.height();

    controller.hideNow();
    gtk.terminate();
    gtk.waitForFinished(deadlineMs);
}

} // namespace
