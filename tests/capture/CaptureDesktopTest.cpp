// The real providers against a real GTK 3 window, X server, accessibility bus and clipboard.
#include "CaptureFakes.h"
#include "CaptureRig.h"
#include "DesktopSupport.h"
#include "Fixture.h"
#include "fakes/MemoryLog.h"
#include "capture/AX.h"
#include "capture/Clip.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/XTestKeySender.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryFile>
#include <QThread>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <map>
#include <xcb/xcb.h>

// Every method call libatspi sends, counted on its way out: the questions a read asks of the
// application (its direct connection is invisible to a bus monitor).
namespace calls {
// The two strings are copies, so an entry stays valid after libdbus frees the message. Offsets are
// filled in for GetRangeExtents and GetText; for other calls they stay 0.
struct Call {
    QByteArray member, path;
    int from = 0, to = 0; // a range's offsets, when the call has two
};
// Grows while recording is set. A test clears it before the read it wants to measure, so earlier
// calls do not count.
std::vector<Call> sent;
bool recording = false;
}

// This has the name of libdbus's own function, so the dynamic linker binds libatspi's calls here
// first. It notes the message and then hands the same arguments to the real function. The libdbus
// types are passed as void*, which needs none of its headers.
extern "C" int dbus_connection_send_with_reply(void* connection, void* message, void** pending, int timeout)
{
    using Send = int (*)(void*, void*, void**, int);
    // RTLD_NEXT searches the libraries after this object. RTLD_DEFAULT would find this very
    // function, and the call at the end would recurse without end.
    static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "dbus_connection_send_with_reply"));
    static const auto type = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "dbus_message_get_type"));
    static const auto member = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "dbus_message_get_member"));
    static const auto path = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "dbus_message_get_path"));
    static const auto destination = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "dbus_message_get_destination"));
    static const auto args = reinterpret_cast<int (*)(void*, void*, int, ...)>(dlsym(RTLD_DEFAULT, "dbus_message_get_args"));
    if (calls::recording && type && type(message) == 1 /* method call */) {
        const char* d = destination(message);
        // Calls to the bus daemon are housekeeping, not questions to an application. A message
        // without a destination is counted, because a direct connection between two programs needs
        // none.
        if (!d || qstrcmp(d, "org.freedesktop.DBus") != 0) {
            calls::Call c{member(message), path(message)};
            // Both methods take two 32-bit integers first. dbus_message_get_args reads pairs of
            // type code and address up to the closing 0, so any later argument of the call is left
            // alone. Reading does not use the message up, and it can still be sent.
            if (c.member == "GetRangeExtents" || c.member == "GetText")
                args(message, nullptr, int('i'), &c.from, int('i'), &c.to, 0);
            calls::sent.push_back(c);
        }
    }
    // Reached on every path: recording must not change what the application is asked or when.
    return real(connection, message, pending, timeout);
}

namespace {

// An xclip process owning CLIPBOARD with one target, until it is ended.
class XclipOwner {
public:
    // Returns once xclip serves the target and Qt has noticed the new owner, or when five seconds
    // have gone by. The results of the waits are not checked here, so a failure shows up in the
    // test's own expectations.
    XclipOwner(const QString& target, const QByteArray& bytes)
    {
        // Qt must see the new owner (and its time stamp) before it can take the clipboard back.
        bool seen = false;
        // Connected before xclip starts, so the change cannot slip by unseen. The lambda refers to
        // a local variable, which is why it is disconnected before the constructor returns.
        QMetaObject::Connection c = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&seen](QClipboard::Mode m) {
            seen = seen || m == QClipboard::Clipboard;
        });
        // The file has no name until it is opened, and xclip reads it by that name from another
        // process, so the bytes must be flushed out of Qt's buffer first.
        file.open();
        file.write(bytes);
        file.flush();
        // With -quiet xclip stays in the foreground. Otherwise it would fork, and the pid known
        // here would not be the one that owns the selection, which the tests stop and continue.
        process.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                               QStringLiteral("-t"), target, QStringLiteral("-i"), file.fileName()});
        process.waitForStarted();
        // Owned once a reader gets the bytes back.
        QDeadlineTimer deadline(5000);
        // Both waits share one deadline: if this one takes 2 s, the next has at most 3 s left.
        waitUntil([&] { return xclipOut(QStringLiteral("clipboard"), QStringLiteral("TARGETS")).indexOf(target.toUtf8()) >= 0; },
                  int(deadline.remainingTime()));
        waitUntil([&] { return seen; }, int(deadline.remainingTime()));
        QObject::disconnect(c);
    }
    ~XclipOwner()
    {
        // xclip ends when it loses the selection; a pid of 0 would signal every process of our group.
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(qint32(process.processId()), SIGCONT);
        // A stopped process acts on SIGTERM only once it is continued, hence the SIGCONT just
        // before. A test that ended early may have left xclip stopped.
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
    qint32 pid() const { return qint32(process.processId()); }
    // Declared before the process, and so destroyed after it: xclip is gone before its input file
    // is removed.
    QTemporaryFile file;
    QProcess process;
};

// Google Test builds a new object for each test, so every test starts with its own accessibility
// connection, reader and clipboard stack, and nothing remembered from the test before.
class CaptureDesktop : public ::testing::Test, protected CaptureRig {
protected:
    void SetUp() override { log.clear(); }

    // Repeats whole reads until one yields a selection and returns that one, without reading
    // again. It returns nothing when waitUntil gives up, so callers assert on the result before
    // using it.
    std::optional<Selection> readWhenReady(qint32 pid)
    {
        // The fixture is on the bus within a few hundred ms of READY at most.
        std::optional<Selection> s;
        waitUntil([&] { return (s = read(pid)).has_value(); });
        return s;
    }

};

// The range 6:10 of "alpha beta gamma" starts at the b and excludes its end, which gives "beta".
// The read-only view must give the same text but report that it cannot be edited.
TEST_F(CaptureDesktop, ReadsTheSelectionOfEachTextWidget)
{
    ASSERT_TRUE(ax.trusted());
    struct Case {
        const char* focus;
        bool editable;
    };
    const Case cases[] = {{"entry", true}, {"textview", true}, {"readonly", false}};
    // The fixture reports its rectangle in device pixels, the read in logical ones. At a ratio of
    // 2, a device x of 300 is expected as 150.
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    for (const Case& c : cases) {
        TextFixture fixture({QStringLiteral("--focus"), QString::fromLatin1(c.focus), QStringLiteral("--text"),
                             QStringLiteral("alpha beta gamma"), QStringLiteral("--select"), QStringLiteral("6:10"),
                             QStringLiteral("--font-size"), QStringLiteral("20")});
        ASSERT_TRUE(fixture.ready()) << c.focus;
        const auto s = readWhenReady(fixture.pid());
        ASSERT_TRUE(s) << c.focus;
        EXPECT_EQ(s->text, QStringLiteral("beta")) << c.focus;
        EXPECT_EQ(s->editable, c.editable) << c.focus;
        ASSERT_TRUE(s->fontSize) << c.focus;
        // The fixture's size is in points, 72 to the inch: 20 points at 96 dpi are 20 * 96 / 72 =
        // 26.67 pixels.
        EXPECT_NEAR(*s->fontSize, 20 * QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72, 0.01) << c.focus;
        ASSERT_TRUE(s->rect) << c.focus;
        const QRect device = fixture.selectionRect();
        const QRectF expected(device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio);
        EXPECT_NEAR(s->rect->x(), expected.x(), 2) << c.focus;
        EXPECT_NEAR(s->rect->y(), expected.y(), 2) << c.focus;
        EXPECT_NEAR(s->rect->width(), expected.width(), 2) << c.focus;
        EXPECT_NEAR(s->rect->height(), expected.height(), 2) << c.focus;
    }
}

// A read asks the application each question once, and the boxes of a long selection's first
// line only: GTK 3 answers range extents character by character (383 ms for 4800).
TEST_F(CaptureDesktop, ReadAsksEachQuestionOnceAndNoBoxOfALongSelectionsWhole)
{
    ASSERT_TRUE(ax.trusted());
    struct Case {
        const char* name;
        const char* focus;
        QString text;
    };
    // One sentence has 58 characters, so 100 copies make 5800, cut to 4800. The cut falls 44
    // characters into the 83rd copy, right after a space, which is why the text is compared
    // trimmed further down.
    const QString sentence = QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. ");
    const Case cases[] = {
        {"read-only text view", "readonly", QStringLiteral("Я купил айфон в эпсторе")},
        {"editable text view, 4800 characters", "textview", sentence.repeated(100).left(4800)},
        {"entry", "entry", QStringLiteral("alpha beta gamma")},
    };
    for (const Case& c : cases) {
        TextFixture fixture({QStringLiteral("--focus"), QString::fromLatin1(c.focus), QStringLiteral("--text"), c.text,
                             QStringLiteral("--select"), QStringLiteral("all")});
        ASSERT_TRUE(fixture.ready()) << c.name;
        // The polling here may ask the same thing many times while the fixture starts up. It
        // happens before recording, so the count covers the one read that follows.
        ASSERT_TRUE(readWhenReady(fixture.pid())) << c.name;
        calls::sent.clear();
        calls::recording = true;
        const auto s = read(fixture.pid());
        calls::recording = false;
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->text, c.text.trimmed()) << c.name;
        // Without this check the test would pass with nothing proven if the calls bypassed the
        // counting function: both loops below would have nothing to look at.
        EXPECT_FALSE(calls::sent.empty()) << c.name << ": no call was seen";
        // A question is a method on an object path, so the same method on two objects counts as
        // two questions. Offsets are not part of the key: two GetText calls with different ranges
        // on one object count as a repeat.
        std::map<std::pair<QByteArray, QByteArray>, int> asked;
        for (const calls::Call& call : calls::sent) {
            ++asked[{call.member, call.path}];
            // The limit holds for one call, whatever the widget. A box asked for all 4800
            // characters at once would fail here.
            if (call.member == "GetRangeExtents")
                EXPECT_LE(call.to - call.from, 200) << c.name;
        }
        // These two methods work on ranges and may be asked several times for one object. Every
        // other question must be asked exactly once.
        for (const auto& [question, times] : asked)
            if (question.first != "GetRangeExtents" && question.first != "GetAttributeRun")
                EXPECT_EQ(times, 1) << c.name << ": " << question.first.constData() << " of " << question.second.constData();
    }
}

// Checks both ways to the text: the accessibility read gives nothing, and the copy fallback gives
// nothing without pressing a key.
TEST_F(CaptureDesktop, PasswordEntryGivesNothingAndNoCopy)
{
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("password"), QStringLiteral("--text"), QStringLiteral("hunter2")});
    ASSERT_TRUE(fixture.ready());
    // Wait until the fixture is on the bus and its password entry focused.
    waitUntil([&] { return ax.focusedRole(fixture.pid()) == AXRole::secureTextField; });
    // The wait above drops its result, so the role is checked once more. If it were not yet the
    // password role, the expectations below could hold merely because the fixture was not up.
    EXPECT_EQ(ax.focusedRole(fixture.pid()), AXRole::secureTextField);
    EXPECT_FALSE(read(fixture.pid()));
    // The rig starts with the made-up pid 4242 in front. The copy has to see the fixture's real
    // process, or it would look for the focus of an application that is not there.
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(keys.presses.empty());
}

// The range 5:12 of "from primary" is the word "primary". The clipboard has an owner of its own
// during the copy, so its bytes afterwards show that it was left alone.
TEST_F(CaptureDesktop, PrimaryPathNeedsNoKeyAndLeavesTheClipboard)
{
    XclipOwner owner(QStringLiteral("text/plain"), "clipboard bytes");
    TextFixture fixture({QStringLiteral("--text"), QStringLiteral("from primary"), QStringLiteral("--select"), QStringLiteral("5:12")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    EXPECT_EQ(copy(), QStringLiteral("primary"));
    EXPECT_TRUE(keys.presses.empty());
    EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("text/plain")), "clipboard bytes");

    // PRIMARY owned by another client than the active window's is not taken.
    TextFixture other({QStringLiteral("--text"), QStringLiteral("not mine"), QStringLiteral("--no-primary"), QStringLiteral("--select"), QStringLiteral("none")});
    ASSERT_TRUE(other.ready());
    // Without -quiet xclip goes to the background and keeps owning PRIMARY after the shell has
    // ended. PRIMARY then has text, but from a client other than the one with the active window.
    runProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf stale | xclip -selection primary")}, {.timeoutMs = 3000});
    EXPECT_EQ(board.activeSelection(), std::nullopt);
}

// Covers the whole detour: save the clipboard, press the chord, read the copied text, put the old
// content back. With --no-primary the text cannot come by the shorter way.
TEST_F(CaptureDesktop, ChordCopiesAndRestoresTheClipboardByteExact)
{
    // Five MiB, 5,242,880 bytes. The fixed seed gives the same bytes on every run, and random
    // bytes include zeros and invalid UTF-8, so a truncation or a text conversion on the way would
    // show.
    QByteArray png(5 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (auto& b : png)
        b = char(generator.bounded(256));
    XclipOwner owner(QStringLiteral("image/png"), png);
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("copy me please"),
                         QStringLiteral("--select"), QStringLiteral("0:7"), QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    // Makes sure PRIMARY yields nothing, so that the text below can come from the chord alone.
    ASSERT_EQ(board.activeSelection(), std::nullopt);
    EXPECT_EQ(copy(), QStringLiteral("copy me"));
    ASSERT_EQ(keys.presses.size(), 1u);
    const QByteArray back = xclipOut(QStringLiteral("clipboard"), QStringLiteral("image/png"));
    EXPECT_EQ(back.size(), png.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 5 MiB arrays on a failure.
    // The sizes compared just before give a readable first hint.
    EXPECT_TRUE(back == png);
    // The restored clipboard also offers the transient mark as a target, next to the image.
    const QByteArray targets = xclipOut(QStringLiteral("clipboard"), QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains(Clip::transient.toUtf8())) << targets.toStdString();
}

// A stopped xclip still owns CLIPBOARD but answers no request, so its content cannot be saved.
// Pressing the chord would then replace something that could not be put back.
TEST_F(CaptureDesktop, HungOwnerMeansNoChordAndAnUntouchedClipboard)
{
    XclipOwner owner(QStringLiteral("text/plain"), "precious");
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("some text"),
                         QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    ::kill(owner.pid(), SIGSTOP);
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(keys.presses.empty());
    ::kill(owner.pid(), SIGCONT);
    // xclip has to run again before this, since it must answer the request itself. Its bytes still
    // being there shows that nobody took the selection from it.
    EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("text/plain")), "precious");
}

TEST_F(CaptureDesktop, NoKeyReachesAPlainTerminal)
{
    TextFixture fixture({QStringLiteral("--class"), QStringLiteral("XTerm"), QStringLiteral("--focus"), QStringLiteral("textview"),
                         QStringLiteral("--text"), QStringLiteral("ls -l"), QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    // The rig has process facts for pid 4242 alone, so for this pid it is the identifier that
    // speaks for a terminal.
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("XTerm")};
    EXPECT_EQ(copy(), std::nullopt);
    // Pasting is held to the same rule as copying. waitFor runs the event loop until the paste has
    // finished, so the check for presses below comes after it.
    QCoro::waitFor(clip.paste(QStringLiteral("pasted")));
    EXPECT_TRUE(keys.presses.empty());
    EXPECT_FALSE(fixture.nextText(300)); // the text never changed
}

// The range 0:5 covers "hello", so the typed-over text must read "HOLA world". The paste is
// awaited to its end, restore included, which is why the clipboard can be checked without another
// wait.
TEST_F(CaptureDesktop, PasteReplacesTheSelectionThenRestoresTheClipboard)
{
    XclipOwner owner(QStringLiteral("text/plain"), "old clipboard");
    TextFixture fixture({QStringLiteral("--text"), QStringLiteral("hello world"), QStringLiteral("--select"), QStringLiteral("0:5")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    QCoro::waitFor(clip.paste(QStringLiteral("HOLA")));
    ASSERT_EQ(keys.presses.size(), 1u);
    std::optional<QString> text;
    // Replacing a selection may be reported in steps, for example " world" after the deletion and
    // then "HOLA world". Up to five reports are taken, with up to 2 s for each.
    for (int i = 0; i < 5 && text != QStringLiteral("HOLA world"); ++i)
        text = fixture.nextText(2000);
    EXPECT_EQ(text, QStringLiteral("HOLA world"));
    EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("text/plain")), "old clipboard");
}

}

namespace {

// Sets the desktop's accessibility switch through Qt's session bus connection, as another program
// would. The call blocks until it is answered, but the change signal may reach the code under test
// later.
void setEnabledElsewhere(bool on)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Properties.Set takes its value as a variant. A bare bool would be sent with the wrong
    // signature, hence the QDBusVariant.
    m.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(on))});
    QDBusConnection::sessionBus().call(m);
}

// Polls because the change arrives as a signal while the loop runs. Returns false if the wanted
// state does not show up in waitUntil's time.
bool trustedWithin(AtspiAccessibility& api, bool wanted)
{
    return waitUntil([&] { return api.trusted() == wanted; });
}

} // namespace

TEST_F(CaptureDesktop, TrustFollowsTheSettingChangedByAnotherClient)
{
    ASSERT_TRUE(api.trusted());
    setEnabledElsewhere(false);
    EXPECT_TRUE(trustedWithin(api, false));
    // Asking grants at once: the very next question must see it, before any change signal.
    api.askTrust();
    // Asked once and without a wait, unlike the other checks: an answer that relied on the change
    // signal would still be false here.
    EXPECT_TRUE(api.trusted());
    setEnabledElsewhere(false);
    EXPECT_TRUE(trustedWithin(api, false));
    // Also leaves the setting on at the end, the state other tests assert before they read.
    setEnabledElsewhere(true);
    EXPECT_TRUE(trustedWithin(api, true));
}

TEST_F(CaptureDesktop, AnApplicationThatWentAwayIsNotAnsweredFromMemory)
{
    // Outlives the fixture, whose process ends with the inner block.
    qint32 gone = 0;
    {
        TextFixture first({QStringLiteral("--focus"), QStringLiteral("entry"), QStringLiteral("--text"), QStringLiteral("first words"),
                           QStringLiteral("--select"), QStringLiteral("all")});
        ASSERT_TRUE(first.ready());
        const auto s = readWhenReady(first.pid());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->text, QStringLiteral("first words"));
        gone = first.pid();
    }
    // Its bus name goes with the process; give the daemon a moment to drop it.
    waitUntil([&] { return !api.application(gone); });
    EXPECT_FALSE(api.application(gone));
    // A remembered element of the ended process must not bring back "first words".
    EXPECT_FALSE(read(gone));

    TextFixture second({QStringLiteral("--focus"), QStringLiteral("entry"), QStringLiteral("--text"), QStringLiteral("second words"),
                        QStringLiteral("--select"), QStringLiteral("all")});
    ASSERT_TRUE(second.ready());
    const auto s = readWhenReady(second.pid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("second words"));
    // Found once, then answered from memory, and still right.
    EXPECT_TRUE(api.application(second.pid()));
    EXPECT_EQ(read(second.pid())->text, QStringLiteral("second words"));
}

namespace {

// Another X client holding the whole keyboard, as a global hot key's grab does for an instant.
class KeyboardGrab {
public:
    // Opens a connection of its own, because a grab belongs to the client that makes it. While it
    // lasts, the X server tells the focused window that it has lost the focus.
    KeyboardGrab()
    {
        connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // Asynchronous modes keep keyboard and pointer events flowing. A synchronous grab would
        // freeze them until this client allowed more.
        auto cookie = xcb_grab_keyboard(connection, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
        const X11Connection::Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(connection, cookie, nullptr));
        // There may be no reply, and the server can refuse, for instance when another client
        // already holds the keyboard. The test asserts on this before going on.
        grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }
    ~KeyboardGrab()
    {
        // The request is merely queued by xcb, so it is flushed before the connection closes.
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        xcb_disconnect(connection);
    }
    bool grabbed = false;

private:
    xcb_connection_t* connection = nullptr;
};

} // namespace

TEST_F(CaptureDesktop, TheObjectFocusedLastAnswersWhileItsApplicationHasGivenUpTheFocus)
{
    ASSERT_TRUE(ax.trusted()); // listening to focus events from here on
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("entry"), QStringLiteral("--text"),
                         QStringLiteral("held words"), QStringLiteral("--select"), QStringLiteral("all")});
    ASSERT_TRUE(fixture.ready());
    ASSERT_TRUE(readWhenReady(fixture.pid()));

    // Fetched while the entry still has the focus, so its loss can be watched on this very
    // element.
    const AXElement entry = api.focusedElement(fixture.pid());
    ASSERT_TRUE(entry);
    KeyboardGrab grab;
    ASSERT_TRUE(grab.grabbed);
    // The application gives its focus up while another client holds the keyboard.
    waitUntil([&] { return !api.hasFocus(entry); });
    // If the application had kept its focus, the read below would succeed without using the
    // remembered object and prove nothing.
    ASSERT_FALSE(api.hasFocus(entry));

    const auto s = read(fixture.pid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("held words"));
    EXPECT_TRUE(s->editable);
    EXPECT_TRUE(s->rect);

    // Never on behalf of another application.
    EXPECT_FALSE(api.focusedElement(qint32(QCoreApplication::applicationPid()) + 100000));
}

TEST_F(CaptureDesktop, AFocusMovedWithinTheApplicationIsFollowed)
{
    ASSERT_TRUE(ax.trusted());
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("entry"), QStringLiteral("--text"),
                         QStringLiteral("entry words"), QStringLiteral("--select"), QStringLiteral("all")});
    ASSERT_TRUE(fixture.ready());
    const auto first = readWhenReady(fixture.pid());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, QStringLiteral("entry words"));
    EXPECT_EQ(read(fixture.pid())->text, QStringLiteral("entry words")); // answered from memory

    // Tab moves the focus on to the text view, which holds no selection.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")});
    std::optional<Selection> s;
    // Repeats the read until it gives nothing. A reader that stuck to the remembered entry would
    // return "entry words" every time, and the expectation below would fail when the wait runs
    // out.
    waitUntil([&] { return !(s = read(fixture.pid())); });
    EXPECT_FALSE(s) << "still read the entry that lost the focus";
}

// Font sizes as the toolkits write them: GTK and Qt in points without a unit, Chromium with one.
TEST(AtspiFontSize, ReadWithTheirUnits)
{
    struct Case {
        const char* value;
        std::optional<double> pixels; // at 96 dpi and a pixel ratio of 2
    };
    // Points are scaled by dpi / 72: 12 becomes 12 * 96 / 72 = 16. Pixels are divided by the ratio
    // instead: 15px becomes 7.5. Blanks around the number and the case of the unit do not matter.
    // Zero, negative numbers, other units and words give no size.
    const Case cases[] = {
        {"12", 16.0}, {"13.5pt", 18.0}, {"15pt", 20.0}, {"15px", 7.5}, {" 9 ", 12.0}, {"10PT", 40.0 / 3},
        {"", std::nullopt}, {"0", std::nullopt}, {"large", std::nullopt}, {"12em", std::nullopt}, {"-3", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto pixels = AtspiAccessibility::fontPixels(QString::fromLatin1(c.value), 96, 2);
        // Presence is compared first, as both values are dereferenced below.
        ASSERT_EQ(bool(pixels), bool(c.pixels)) << c.value;
        if (pixels)
            EXPECT_NEAR(*pixels, *c.pixels, 1e-9) << c.value;
    }
}

// A stopped application costs the read's deadline and one message at most, then the next path.
TEST_F(CaptureDesktop, AStoppedApplicationCostsTheDeadlineThenNothing)
{
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("alpha beta"),
                         QStringLiteral("--select"), QStringLiteral("0:5")});
    ASSERT_TRUE(fixture.ready());
    // Shows that the fixture answers before it is stopped, so the delay measured later comes from
    // the stop and not from a slow start.
    ASSERT_TRUE(readWhenReady(fixture.pid()));
    // A read that has not met it yet: nothing answers from memory.
    AtspiAccessibility freshApi;
    // Shares the clock, screens and log with the rig but has its own accessibility object, so what
    // the read above found is not known to it.
    AX fresh(freshApi, screens, clock, log);
    ::kill(fixture.pid(), SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    const auto s = QCoro::waitFor(fresh.read(fixture.pid()));
    // Taken before the fixture is continued and before any expectation, so it covers the read
    // alone.
    const qint64 elapsed = timer.elapsed();
    ::kill(fixture.pid(), SIGCONT);
    // The read may return nothing or a partial result, but it must not claim to have the whole
    // selection.
    EXPECT_FALSE(s && s->wholeSelection);
    // One message waits out its time-out (0.4 s); nothing after it waits again. Within the read's
    // deadline and that one message, which an unbounded reader (1.4 s here) overran.
    EXPECT_LT(elapsed, AX::readDeadline.count() + 400) << elapsed;
    std::fprintf(stderr, "stopped application: %lld ms\n", (long long)elapsed);
    // It answers again once it runs again.
    EXPECT_TRUE(readWhenReady(fixture.pid()));
}
