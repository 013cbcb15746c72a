// The copy and paste paths against the real X server with a user clipboard of many targets
// owned by another process, the user's keyboard, and a real terminal.
#include "CaptureFakes.h"
#include "CaptureRig.h"
#include "DesktopSupport.h"
#include "Fixture.h"
#include "capture/AX.h"
#include "capture/Clip.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Workspace.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (auto& b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

// What a rich copy might leave: text in several spellings, markup, a large image (transferred
// incrementally), file links and applications' own bytes.
const Targets& userClipboard()
{
    static const Targets targets = [] {
        const QByteArray text = QStringLiteral(u"h\u00e9llo w\u00f6rld \u20ac \u043f\u0440\u0438\u0432\u0435\u0442\n  tail ").toUtf8();
        QByteArray binary = randomBytes(4096, 11);
        binary[0] = '\0';
        binary[1] = char(0xff);
        const QString wide = QStringLiteral(u"\ufeffh\u00e9llo");
        const QByteArray utf16(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);
        return Targets{
            {QStringLiteral("UTF8_STRING"), text},
            // Some applications end their text with NUL; Qt's conversion drops it.
            {QStringLiteral("text/plain"), text + QByteArray(1, '\0')},
            {QStringLiteral("text/plain;charset=utf-8"), text},
            {QStringLiteral("text/html"), QByteArrayLiteral("<meta charset=\"utf-8\"><b>h\xc3\xa9llo</b> <i>w\xc3\xb6rld</i>")},
            {QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG\r\n\x1a\n") + randomBytes(5 * 1024 * 1024, 7)},
            // Raw UTF-8 in a file name, as file managers write it; Qt's conversion percent-encodes it.
            {QStringLiteral("text/uri-list"), QByteArrayLiteral("file:///tmp/one.txt\r\nfile:///tmp/\xc3\xbc ber.txt\r\n")},
            {QStringLiteral("application/x-quillbay-test"), binary},
            // An office suite's and a file manager's own spellings.
            {QStringLiteral("text/plain;charset=utf-16"), utf16},
            {QStringLiteral("x-special/gnome-copied-files"), QByteArrayLiteral("copy\nfile:///tmp/one.txt")},
            {QStringLiteral("text/rtf"), QByteArrayLiteral("{\\rtf1 h\\'e9llo}")},
            {QStringLiteral("ATOM_WITHOUT_SLASH"), QByteArrayLiteral("plain bytes")},
        };
    }();
    return targets;
}

// Every original target comes back with its bytes, and the restore is marked for the managers.
void expectRestored(const Targets& targets, const char* where)
{
    for (const auto& [name, bytes] : targets) {
        const QByteArray back = xclipOut(QStringLiteral("clipboard"), name);
        EXPECT_EQ(back.size(), bytes.size()) << where << ": " << name.toStdString();
        EXPECT_TRUE(back == bytes) << where << ": " << name.toStdString();
    }
    const QList<QByteArray> listed = clipboardTargets();
    EXPECT_TRUE(listed.contains(Clip::transient.toUtf8())) << where;
    EXPECT_TRUE(listed.contains(Clip::managerHint.toUtf8())) << where;
    // Nothing else but what Qt adds to any clipboard it owns: a snapshot that kept the old
    // owner's meta targets or Qt's image conversions as data would offer them twice or more.
    QSet<QByteArray> allowed{"STRING", "TEXT", "text/x-moz-url", "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                             Clip::transient.toUtf8(), Clip::managerHint.toUtf8()};
    for (const auto& t : targets)
        allowed.insert(t.first.toUtf8());
    for (const QByteArray& name : listed)
        EXPECT_TRUE(allowed.contains(name)) << where << ": unexpected target " << name.toStdString();
    EXPECT_EQ(QSet<QByteArray>(listed.begin(), listed.end()).size(), listed.size()) << where << ": a target listed twice";
}

// Polls until no modifier key is down and the server's modifier state is clear.
bool keyboardComesUp(KeyboardState& keyboard)
{
    return waitUntil([&] { return keyboard.heldModifiers().isEmpty() && keyboard.modifierMask() == 0; }, 3000);
}

class ClipboardDesktop : public ::testing::Test, protected CaptureRig {
protected:
    KeyboardState keyboard;
};

TEST_F(ClipboardDesktop, CopyChordRestoresEveryTargetByteExact)
{
    ClipboardOwner owner(userClipboard());
    ASSERT_TRUE(owner.ready) << owner.output().toStdString();
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("copy me please"),
                         QStringLiteral("--select"), QStringLiteral("0:7"), QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    ASSERT_EQ(board.activeSelection(), std::nullopt);

    EXPECT_EQ(copy(clip), QStringLiteral("copy me"));
    EXPECT_EQ(keys.presses.size(), 1u);
    expectRestored(userClipboard(), "after the copy");
    // A second request: the user's content is now served by this program's own restore.
    EXPECT_EQ(copy(clip), QStringLiteral("copy me"));
    EXPECT_EQ(keys.presses.size(), 2u);
    expectRestored(userClipboard(), "after a second copy");
    EXPECT_TRUE(keyboardComesUp(keyboard)) << keyboard.heldModifiers().join(u' ').toStdString();
}

TEST_F(ClipboardDesktop, ChordsWorkWhileSuperIsHeld)
{
    // Super pressed before the copy (paste) starts, through XTest by another client or on the
    // keyboard itself, and let go while the chord waits for it or only after the call.
    using Source = UserKeyboard::Source;
    struct Case {
        const char* name;
        Source source;
        bool letGoDuringTheWait;
        bool paste;
    };
    const Case cases[] = {
        {"XTest, let go during the wait", Source::xtest, true, false},
        {"XTest, held throughout", Source::xtest, false, false},
        {"keyboard, let go during the wait", Source::keyboard, true, false},
        {"keyboard, held throughout", Source::keyboard, false, false},
        {"keyboard, held throughout a paste", Source::keyboard, false, true},
    };
    for (const Case& c : cases) {
        CountingKeys counted;
        Clip clipHere{board, counted, clock, workspace, ax};
        ClipboardOwner owner(userClipboard());
        ASSERT_TRUE(owner.ready) << c.name;
        TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"),
                             QStringLiteral("copy me please"), QStringLiteral("--select"), QStringLiteral("8:14"),
                             QStringLiteral("--no-primary")});
        ASSERT_TRUE(fixture.ready()) << c.name;
        workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};

        UserKeyboard user(c.source);
        ASSERT_TRUE(user.usable()) << c.name;
        const unsigned super = user.code("Super_L");
        user.press(super);
        ASSERT_TRUE(keyboard.heldModifiers().contains(QStringLiteral("Super_L"))) << c.name;
        // The chord waits about 500 ms for the modifiers; the first turn of the event loop
        // comes with its first step.
        if (c.letGoDuringTheWait)
            QTimer::singleShot(100, [&] { user.release(super); });

        if (c.paste) {
            QCoro::waitFor(clipHere.paste(QStringLiteral("PLEASE")));
            std::optional<QString> text;
            for (int i = 0; i < 5 && text != QStringLiteral("copy me PLEASE"); ++i)
                text = fixture.nextText(2000);
            EXPECT_EQ(text, QStringLiteral("copy me PLEASE")) << c.name;
        } else {
            EXPECT_EQ(copy(clipHere), QStringLiteral("please")) << c.name;
        }
        EXPECT_EQ(counted.presses.size(), 1u) << c.name;
        if (c.letGoDuringTheWait)
            EXPECT_EQ(counted.releases, 0) << c.name << ": the user let go in time, nothing to release";
        else
            EXPECT_EQ(counted.releases, 1) << c.name;
        if (!c.letGoDuringTheWait)
            user.release(super);
        EXPECT_TRUE(keyboardComesUp(keyboard)) << c.name << ": " << keyboard.heldModifiers().join(u' ').toStdString()
                                               << " mask " << keyboard.modifierMask();
        expectRestored(userClipboard(), c.name);
    }
}

TEST_F(ClipboardDesktop, CopyFromAnEmptyClipboardLeavesItEmpty)
{
    QGuiApplication::clipboard()->clear();
    waitUntil([&] { return xclipOut(QStringLiteral("clipboard"), QStringLiteral("TARGETS")) == "<none>"; });
    ASSERT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("TARGETS")), "<none>");
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("copy me please"),
                         QStringLiteral("--select"), QStringLiteral("0:7"), QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};

    EXPECT_EQ(copy(clip), QStringLiteral("copy me"));
    // The copied text does not stay behind on the user's clipboard.
    const QByteArray text = xclipOut(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"));
    EXPECT_FALSE(text.contains("copy me")) << text.toStdString();
    const QList<QByteArray> listed = clipboardTargets();
    EXPECT_FALSE(listed.contains("UTF8_STRING")) << QByteArray(listed.join(' ')).toStdString();
}

// An application that answers Control+C as a password manager does, its copy marked secret.
class SecretCopier {
public:
    explicit SecretCopier(const QList<QPair<QString, QString>>& marks)
    {
        QStringList arguments{QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/support/gtk/secretcopy.py"), QStringLiteral("--text"),
                              QStringLiteral("hunter2 secret")};
        for (const auto& [name, value] : marks)
            arguments << QStringLiteral("--mark") << name << value;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"), arguments);
        ready = waitUntil([&] { return output().contains("READY pid="); }, 15000);
    }
    ~SecretCopier()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QByteArray output()
    {
        process.waitForReadyRead(0);
        printed += process.readAllStandardOutput();
        return printed;
    }
    qint32 pid() const { return qint32(process.processId()); }
    bool ready = false;

private:
    QProcess process;
    QByteArray printed;
};

TEST_F(ClipboardDesktop, ACopyMarkedSecretIsNeitherReadNorKeptAndTheClipboardComesBack)
{
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> marks;
        bool secret;
    };
    const Case cases[] = {
        {"password manager hint", {{Clip::managerHint, QStringLiteral("secret")}}, true},
        {"concealed type", {{QStringLiteral("application/x-nspasteboard-concealed-type"), QStringLiteral("text/plain")}}, true},
        {"hint of another value", {{Clip::managerHint, QStringLiteral("public")}}, false},
    };
    for (const Case& c : cases) {
        ClipboardOwner owner(userClipboard());
        ASSERT_TRUE(owner.ready) << c.name;
        SecretCopier copier(c.marks);
        ASSERT_TRUE(copier.ready) << c.name;
        workspace.front = RunningApp{copier.pid(), QStringLiteral("Secretcopy")};

        const std::optional<QString> copied = copy(clip);
        EXPECT_TRUE(copier.output().contains("COPIED")) << c.name << ": the chord reached the application";
        if (c.secret) {
            EXPECT_EQ(copied, std::nullopt) << c.name;
            // Not even read into this process.
            EXPECT_FALSE(copier.output().contains("SERVED UTF8_STRING")) << c.name;
            EXPECT_FALSE(copier.output().contains("SERVED text/plain")) << c.name;
        } else {
            EXPECT_EQ(copied, QStringLiteral("hunter2 secret")) << c.name;
        }
        expectRestored(userClipboard(), c.name);
    }
}

TEST_F(ClipboardDesktop, PasteRestoresEveryTargetByteExact)
{
    ClipboardOwner owner(userClipboard());
    ASSERT_TRUE(owner.ready);
    TextFixture fixture({QStringLiteral("--text"), QStringLiteral("hello world"), QStringLiteral("--select"), QStringLiteral("0:5")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};

    QCoro::waitFor(clip.paste(QStringLiteral("H\u00d3LA\nthere")));
    EXPECT_EQ(keys.presses.size(), 1u);
    std::optional<QString> text;
    for (int i = 0; i < 5 && text != QStringLiteral("H\u00d3LA\nthere world"); ++i)
        text = fixture.nextText(2000);
    // A GTK entry is one line: it keeps the pasted line break as typed text, or drops it.
    EXPECT_TRUE(text == QStringLiteral("H\u00d3LA\nthere world") || text == QStringLiteral("H\u00d3LAthere world")
                || text == QStringLiteral("H\u00d3LA there world"))
        << (text ? text->toStdString() : "no change");
    expectRestored(userClipboard(), "after the paste");
    EXPECT_TRUE(keyboardComesUp(keyboard));
}

// A real xterm whose shell notes every interrupt. Control+C there interrupts the user's
// program, and xterm has no other copy chord: it must receive no key at all.
TEST_F(ClipboardDesktop, XtermReceivesNoKeyAndItsProgramNoInterrupt)
{
    QTemporaryDir dir;
    const QString started = dir.filePath(QStringLiteral("started"));
    const QString interrupts = dir.filePath(QStringLiteral("interrupts"));
    const Targets precious{{QStringLiteral("text/plain"), QByteArrayLiteral("precious")}};
    ClipboardOwner owner(precious);
    ASSERT_TRUE(owner.ready);

    QProcess xterm;
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-class"), QStringLiteral("XTerm"), QStringLiteral("-geometry"), QStringLiteral("60x8"),
                 QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("printf 'quillword here\\n'; trap 'echo INT >> \"$1\"' INT; : > \"$2\"; "
                                "while :; do sleep 0.1; done"),
                 QStringLiteral("sh"), interrupts, started});
    ASSERT_TRUE(xterm.waitForStarted());
    const auto stopXterm = qScopeGuard([&] {
        xterm.terminate();
        if (!xterm.waitForFinished(5000))
            xterm.kill();
    });
    QDeadlineTimer deadline(10000);
    waitUntil([&] { return QFile::exists(started); }, int(deadline.remainingTime()));
    ASSERT_TRUE(QFile::exists(started));
    const QByteArray window = runServing(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                                     QStringLiteral("--pid"), QString::number(xterm.processId())})
                                  .split('\n')
                                  .first();
    ASSERT_FALSE(window.isEmpty());
    runServing(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});

    // The desktop's own view of the frontmost application, as the product has it.
    X11EventHub events;
    X11Workspace desktop(events);
    waitUntil([&] { return desktop.frontmost() && desktop.frontmost()->pid == qint32(xterm.processId()); }, int(deadline.remainingTime()));
    ASSERT_TRUE(desktop.frontmost());
    EXPECT_EQ(desktop.frontmost()->identifier, QStringLiteral("XTerm"));
    Clip terminalClip{board, keys, clock, desktop, ax};

    // Nothing selected: nothing to read, and no chord to get it.
    EXPECT_EQ(copy(terminalClip), std::nullopt);
    // A word selected with the mouse is read from PRIMARY, still without a key.
    runServing(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(window),
                                           QStringLiteral("20"), QStringLiteral("8"), QStringLiteral("click"),
                                           QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
    waitUntil([&] { return xclipOut(QStringLiteral("primary"), QStringLiteral("UTF8_STRING")) == "quillword"; }, int(deadline.remainingTime()));
    EXPECT_EQ(copy(terminalClip), QStringLiteral("quillword"));
    QCoro::waitFor(terminalClip.paste(QStringLiteral("translated")));

    EXPECT_TRUE(keys.presses.empty());
    EXPECT_FALSE(QFile::exists(interrupts));
    EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("text/plain")), "precious");

    // The watch itself works: a real Control+C there is noticed.
    runServing(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
    waitUntil([&] { return QFile::exists(interrupts); });
    EXPECT_TRUE(QFile::exists(interrupts));
}

}
