/*
 * Checks what the workspace reports about applications, windows and processes against a live X
 * session. Small GTK programs serve as the applications; xdotool activates their windows and
 * switches desktops, and xwininfo and /proc give independent values to compare with. The queries
 * are polled until the window manager has caught up, while the observer tests collect
 * notifications and count them. Each test builds its own event hub first and the workspace on top
 * of it.
 */
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Workspace.h"

#include "DesktopWait.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <unistd.h>

// Lets GoogleTest print a readable value when a comparison fails. It is found by the argument's
// type, so it stays outside the unnamed namespace below, where that lookup would not see it.
void PrintTo(const RunningApp& app, std::ostream* os)
{
    *os << app.pid << " " << app.identifier.toStdString();
}

namespace {

// The process name as the kernel keeps it, cut to 15 characters and followed by a newline, which
// is trimmed. It is empty if the file can't be opened.
QString ownName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// A GTK window of its own, activated.
struct Fixture {
    // A constructor can't use the ASSERT macros, so a program that never gets ready leaves pid at
    // 0 and window empty. Tests must therefore check pid > 0 before they go on.
    Fixture()
        : app(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUILLBAY_GTK_FOCUS)})
    {
        if (!app.waitForLine(QStringLiteral("READY")))
            return;
        pid = app.line(QStringLiteral("READY")).section(QLatin1Char('='), 1).toInt();
        // The --sync option makes xdotool wait until the window exists. It prints one id per line,
        // and the first is taken.
        const QByteArray out = runProcess(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)}).output;
        window = QString::fromLatin1(out.split('\n').first());
    }
    // Returns once the window has become active, or false if xdotool fails.
    bool activate() const
    {
        return runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).status() == 0;
    }
    Child app;
    qint32 pid = 0;
    QString window;
};

TEST(X11Workspace, FrontmostRunningAndApplication)
{
    X11EventHub events;
    X11Workspace workspace(events);
    Fixture gtk;
    ASSERT_GT(gtk.pid, 0);
    ASSERT_TRUE(gtk.activate());
    ASSERT_TRUE(waitUntil([&] { return workspace.frontmost().has_value(); }));
    // An application with a window goes by the window's identifier here, not by its process name,
    // which is python3.
    EXPECT_EQ(workspace.frontmost(), (RunningApp{gtk.pid, QStringLiteral("Quillbay-fixture")}));

    EXPECT_EQ(workspace.running(QStringLiteral("Quillbay-fixture")), (QList<RunningApp>{{gtk.pid, QStringLiteral("Quillbay-fixture")}}));
    // By process name too, and this process is among its own kind.
    const QList<RunningApp> self = workspace.running(ownName());
    ASSERT_FALSE(self.isEmpty());
    EXPECT_TRUE(self.contains(RunningApp{qint32(::getpid()), ownName()}));
    // The result is ordered by ascending process id.
    EXPECT_TRUE(std::is_sorted(self.begin(), self.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
    // An unknown name and an empty one both give an empty list; the empty one must not match
    // everything.
    EXPECT_TRUE(workspace.running(QStringLiteral("no-such-program-here")).isEmpty());
    EXPECT_TRUE(workspace.running(QString()).isEmpty());

    EXPECT_EQ(workspace.application(gtk.pid), (RunningApp{gtk.pid, QStringLiteral("Quillbay-fixture")}));
    // This process is reported under its process name, unlike the GTK program above.
    EXPECT_EQ(workspace.application(::getpid()), (RunningApp{qint32(::getpid()), ownName()}));
    // 0x3fffffff is 1073741823, far above the highest process id Linux hands out (4194304), so no
    // process can have it.
    EXPECT_FALSE(workspace.application(0x3fffffff));
}

TEST(X11Workspace, OneNotificationPerSwitchAndSpaceChanges)
{
    X11EventHub events;
    X11Workspace workspace(events);
    std::vector<std::optional<RunningApp>> activated;
    int spaces = 0;
    // The callback may be given no application at all, which is why the wait below tests the
    // optional before reading its pid.
    const Subscription activations = workspace.observeActivation([&](std::optional<RunningApp> app) { activated.push_back(app); });
    const Subscription spaceChanges = workspace.observeSpaceChange([&] { ++spaces; });

    Fixture a, b;
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    ASSERT_TRUE(a.activate());
    ASSERT_TRUE(waitUntil([&] { return !activated.empty() && activated.back() && activated.back()->pid == a.pid; }));
    // Starting the two programs may have caused activations of its own. Counting begins from here,
    // with a known to be in front.
    activated.clear();
    ASSERT_TRUE(b.activate());
    // The switch to b must have been reported before a is activated again, or the two could run
    // together.
    ASSERT_TRUE(waitUntil([&] { return !activated.empty(); }));
    ASSERT_TRUE(a.activate());
    ASSERT_TRUE(waitUntil([&] { return activated.size() >= 2; }));
    // The pass through "no active window" between them is not a switch of its own.
    ASSERT_EQ(activated.size(), 2u);
    EXPECT_EQ(activated[0]->pid, b.pid);
    EXPECT_EQ(activated[1]->pid, a.pid);

    // Desktops count from 0, so this is the second one. Going back to 0 gives the second change
    // and leaves the session on its first desktop for later tests.
    ASSERT_EQ(runProcess(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")}).status(), 0);
    ASSERT_TRUE(waitUntil([&] { return spaces >= 1; }));
    ASSERT_EQ(runProcess(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")}).status(), 0);
    ASSERT_TRUE(waitUntil([&] { return spaces >= 2; }));
}

// A window id that no longer exists, as after the last window closed: no X error may end the
// program, and nothing is frontmost.
TEST(X11Workspace, StaleActiveWindowIsNoApplication)
{
    X11EventHub events;
    X11Workspace workspace(events);
    int notified = 0;
    const Subscription activations = workspace.observeActivation([&](std::optional<RunningApp>) { ++notified; });
    // Writes the root window property in which the window manager publishes the active window, as
    // one 32-bit value, so the workspace sees a change that leads to a missing window.
    ASSERT_EQ(runProcess(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                                                   QStringLiteral("32x"), QStringLiteral("-set"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                                                   QStringLiteral("0x3ffffff")}).status(), 0);
    // The change is still announced. The count has to rise before the queries below say anything
    // about the stale id.
    ASSERT_TRUE(waitUntil([&] { return notified >= 1; }));
    EXPECT_FALSE(workspace.frontmost());
    EXPECT_TRUE(workspace.running(QStringLiteral("Quillbay-fixture")).isEmpty());
}

TEST(X11Workspace, FrontWindowFrameAndWhatTheProcessHolds)
{
    X11EventHub events;
    X11Workspace workspace(events);
    Fixture gtk;
    ASSERT_GT(gtk.pid, 0);
    ASSERT_TRUE(gtk.activate());
    // Waits for this process's window in particular, since another one may still be in front right
    // after the activation.
    ASSERT_TRUE(waitUntil([&] { return workspace.frontWindow() && workspace.frontWindow()->pid == gtk.pid; }));
    const FrontWindow front = *workspace.frontWindow();
    // xdotool prints window ids in decimal, so the text converts directly.
    EXPECT_EQ(front.id, gtk.window.toULongLong());
    // The client area as the X server has it, in the core's coordinates.
    const ProcessRun shell = runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-id"), gtk.window});
    ASSERT_EQ(shell.status(), 0);
    // Reads one number from the xwininfo output: the line that starts with the name, then the text
    // after its first colon. "Width: 640" gives 640, and a name that isn't there gives -1.
    auto field = [&](const char* name) {
        for (const QByteArray& line : shell.output.split('\n'))
            if (line.trimmed().startsWith(name))
                return line.mid(line.indexOf(':') + 1).trimmed().toInt();
        return -1;
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const int w = field("Width"), h = field("Height");
    // xwininfo reports device pixels, while the frame is in logical ones: at a ratio of 2, x = 200
    // becomes 100.
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    ASSERT_TRUE(front.frame);
    EXPECT_EQ(*front.frame, QRectF(x / ratio, y / ratio, w / ratio, h / ratio));

    // This is the process name, not the identifier "Quillbay-fixture" that the application queries
    // return for the same pid.
    EXPECT_EQ(workspace.process(gtk.pid).name, QStringLiteral("python3"));
    EXPECT_FALSE(workspace.process(gtk.pid).hostsTerminal);
    // Holding a pseudo-terminal's master side is what every terminal emulator does.
    Child terminal(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QStringLiteral("import os, sys; m, s = os.openpty(); print('READY', flush=True); sys.stdin.read()")});
    // READY is printed after openpty, so the master side is open by now. The script then blocks
    // reading its input, which keeps it open during the check.
    ASSERT_TRUE(terminal.waitForLine(QStringLiteral("READY")));
    EXPECT_TRUE(workspace.process(qint32(terminal.process.processId())).hostsTerminal);
    // A process that doesn't exist hosts no terminal; the query answers false instead of failing.
    EXPECT_FALSE(workspace.process(999999999).hostsTerminal);
}

} // namespace
