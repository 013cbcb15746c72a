// The clipboard against hostile and demanding owners on the real X server: a format that never
// answers, randomized rich clipboards that must come back byte for byte after a paste-back, and a
// real clipboard manager that must keep the user's data once this process is gone.
#include "CaptureRig.h"
#include "DesktopSupport.h"
#include "Fixture.h"
#include "capture/Clip.h"
#include "platform/linux/X11Connection.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <xcb/xcb.h>

#ifndef QUILLBAY_RAW_OWNER
#error "QUILLBAY_RAW_OWNER must be defined"
#endif
#ifndef QUILLBAY_HANDOVER_HELPER
#error "QUILLBAY_HANDOVER_HELPER must be defined"
#endif

namespace {

// Waits (bounded, serving our own selections meanwhile) until `process` printed a line starting
// with one of `prefixes`; returns that line, empty on time-out.
QByteArray waitForLine(QProcess& process, QByteArray& printed, const QList<QByteArray>& prefixes, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        printed += process.readAllStandardOutput();
        for (const QByteArray& line : printed.split('\n'))
            for (const QByteArray& prefix : prefixes)
                if (line.startsWith(prefix))
                    return line;
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// tests/capture/RawOwner.cpp: owns CLIPBOARD serving exact bytes; with a stalled target, it never
// answers that one and checks that this process's event loop answers its ping meanwhile.
class RawOwner {
public:
    // `how`: "--stall" (never answered) or "--stall-midway" (stops after its first chunk).
    explicit RawOwner(const Targets& targets, const QString& stalled = {}, const QString& how = QStringLiteral("--stall"))
    {
        QStringList arguments;
        if (!stalled.isEmpty())
            arguments << how << stalled;
        for (int i = 0; i < targets.size(); ++i) {
            QFile file(dir.filePath(QString::number(i)));
            file.open(QIODevice::WriteOnly);
            file.write(targets[i].second);
            arguments << QStringLiteral("--target") << targets[i].first << file.fileName();
        }
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Answered from the event loop: only a loop that keeps turning answers in time.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            printed += process.readAllStandardOutput();
            const qsizetype pings = printed.count("PING\n");
            for (; answered < pings; ++answered)
                process.write("PONG\n");
        });
        process.start(QStringLiteral(QUILLBAY_RAW_OWNER), arguments);
        ready = !waitForLine(process, printed, {"READY"}, 5000).isEmpty();
    }
    ~RawOwner()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QByteArray verdict(int timeoutMs) { return waitForLine(process, printed, {"RESPONSIVE", "UNRESPONSIVE"}, timeoutMs); }
    QByteArray output()
    {
        printed += process.readAllStandardOutput();
        return printed;
    }
    bool ready = false;

private:
    QTemporaryDir dir;
    QProcess process;
    QByteArray printed;
    qsizetype answered = 0;
};

QByteArray randomBytes(qsizetype size, QRandomGenerator& generator)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar ch : text) {
        bytes.append(char(ch.unicode() & 0xff));
        bytes.append(char(ch.unicode() >> 8));
    }
    return bytes;
}

xcb_window_t selectionOwner(const char* selection)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto close = qScopeGuard([c] { xcb_disconnect(c); });
    const X11Connection::Reply<xcb_intern_atom_reply_t> a(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(selection)), selection), nullptr));
    if (!a)
        return XCB_WINDOW_NONE;
    const X11Connection::Reply<xcb_get_selection_owner_reply_t> o(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr));
    return o ? o->owner : xcb_window_t(XCB_WINDOW_NONE);
}

// A target's bytes as the server carries them. xclip 0.13 re-encodes UTF-16 text/html as UTF-8
// on output; every other target is read with xclip, as a user would.
QByteArray rawOut(const QString& target)
{
    if (target != QStringLiteral("text/html"))
        return xclipOut(QStringLiteral("clipboard"), target);
    return runServing(QStringLiteral(QUILLBAY_RAW_OWNER), {QStringLiteral("--read"), target});
}

// Every target reads back with exactly its bytes, as a paste target would read it.
void expectExact(const Targets& targets, const std::string& where)
{
    for (const auto& [name, bytes] : targets) {
        const QByteArray back = rawOut(name);
        EXPECT_EQ(back.size(), bytes.size()) << where << ": " << name.toStdString();
        EXPECT_TRUE(back == bytes) << where << ": " << name.toStdString();
    }
}

class ClipboardReliability : public ::testing::Test, protected CaptureRig {};

TEST_F(ClipboardReliability, AFormatThatNeverAnswersMeansNoChordAndTheClipboardUntouched)
{
    struct Case {
        const char* name;
        const char* option;
    };
    const Case cases[] = {
        {"never answered", "--stall"},
        {"stops after its first chunk", "--stall-midway"},
    };
    for (const Case& c : cases) {
        Targets mine{{QStringLiteral("UTF8_STRING"), QByteArrayLiteral("mine")},
                     {QStringLiteral("text/plain"), QByteArrayLiteral("mine")}};
        Targets offered = mine;
        offered << qMakePair(QStringLiteral("image/png"), QByteArray(300 * 1024, 'p'));
        RawOwner owner(offered, QStringLiteral("image/png"), QString::fromLatin1(c.option));
        ASSERT_TRUE(owner.ready) << c.name;
        TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"),
                             QStringLiteral("copy me please"), QStringLiteral("--select"), QStringLiteral("0:7"),
                             QStringLiteral("--no-primary")});
        ASSERT_TRUE(fixture.ready()) << c.name;
        workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
        keys.presses.clear();

        EXPECT_EQ(copy(clip), std::nullopt) << c.name;
        EXPECT_TRUE(keys.presses.empty()) << c.name;
        EXPECT_TRUE(owner.output().contains("ASKED image/png")) << c.name;
        // While the image was pending, this process's event loop kept running: no freeze.
        EXPECT_EQ(owner.verdict(10000), "RESPONSIVE") << c.name;

        QCoro::waitFor(clip.paste(QStringLiteral("translated")));
        EXPECT_TRUE(keys.presses.empty()) << c.name;
        EXPECT_FALSE(owner.output().contains("LOST")) << c.name;
        expectExact(mine, std::string("after the stalled copy and paste: ") + c.name);
    }
}

// What the providers say while it is installed, from any thread (the clipboard engine logs from its own).
class CapturedLog {
public:
    explicit CapturedLog(const QString& rules)
    {
        QLoggingCategory::setFilterRules(rules);
        {
            std::lock_guard lock(mutex);
            current = this;
        }
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            std::lock_guard lock(mutex);
            if (current)
                current->lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
        });
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(previous);
        {
            std::lock_guard lock(mutex);
            current = nullptr;
        }
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

private:
    static inline std::mutex mutex;
    static inline CapturedLog* current = nullptr;
    QtMessageHandler previous = nullptr;
    QStringList lines;
};

// A user's bug report: with the clipboard's category on, the log says which target of which
// selection went unanswered, and for how long it was awaited; off (the default), nothing at all.
TEST_F(ClipboardReliability, TheClipboardCategorySaysWhichTargetNeverAnsweredAndOnlyWhenOn)
{
    const struct {
        const char* name;
        const char* rules;
        bool told;
    } cases[] = {
        {"off by default", "", false},
        {"every category of ours", "quillbay.*=true", true},
        {"the clipboard's alone", "quillbay.x11.clipboard=true", true},
        {"another provider's", "quillbay.tray=true", false},
    };
    const QString expected = QStringLiteral("quillbay.x11.clipboard: the owner of CLIPBOARD did not answer a request for image/png within 1000 ms");
    for (const auto& row : cases) {
        RawOwner owner({{QStringLiteral("UTF8_STRING"), QByteArrayLiteral("mine")}, {QStringLiteral("image/png"), QByteArray(64, 'p')}},
                       QStringLiteral("image/png"));
        ASSERT_TRUE(owner.ready) << row.name;
        CapturedLog log(QString::fromLatin1(row.rules));
        EXPECT_EQ(board.snapshot(), std::nullopt) << row.name;
        const QStringList lines = log.taken();
        if (row.told)
            EXPECT_TRUE(lines.contains(expected)) << row.name << ": " << lines.join(u'\n').toStdString();
        else
            EXPECT_TRUE(lines.filter(QStringLiteral("quillbay.")).isEmpty()) << row.name << ": " << lines.join(u'\n').toStdString();
    }
}

// What a rich copy leaves, up to six targets drawn at random: text, UTF-16 markup, a 5 MB image
// (sent incrementally), file links with raw UTF-8, an application's binary, and text ending in NUL.
Targets randomClipboard(QRandomGenerator& generator, const QByteArray& image)
{
    auto randomText = [&](int length) {
        static const char16_t pool[] = u"aZ 09\u00e9\u00f6\u20ac\u043f\u0444\u4e2d\u6587\n\t";
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar(pool[generator.bounded(int(std::size(pool)) - 1)]);
        return text;
    };
    Targets all;
    all << qMakePair(QStringLiteral("UTF8_STRING"), randomText(1 + generator.bounded(200)).toUtf8());
    all << qMakePair(QStringLiteral("text/html"),
                     QByteArray("\xff\xfe", 2) + utf16le(QStringLiteral("<b>") + randomText(1 + generator.bounded(100)) + QStringLiteral("</b>")));
    QByteArray png = image;
    for (int i = 0; i < 16; ++i)
        png[8 + generator.bounded(png.size() - 8)] = char(generator.bounded(256));
    all << qMakePair(QStringLiteral("image/png"), png);
    all << qMakePair(QStringLiteral("text/uri-list"),
                     (QStringLiteral("file:///tmp/") + randomText(1 + generator.bounded(20)).remove(u'\n') + QStringLiteral(".txt\r\n")).toUtf8());
    QByteArray binary = randomBytes(1 + generator.bounded(8192), generator);
    binary[0] = '\0';
    all << qMakePair(QStringLiteral("application/x-quillbay-blob"), binary);
    all << qMakePair(QStringLiteral("text/plain"), randomText(1 + generator.bounded(50)).toUtf8() + QByteArray(1, '\0'));

    Targets chosen;
    const int count = 1 + generator.bounded(6);
    while (chosen.size() < count) {
        const auto& t = all[generator.bounded(all.size())];
        if (!chosen.contains(t))
            chosen << t;
    }
    return chosen;
}

TEST_F(ClipboardReliability, PasteBackCyclesRestoreEveryTargetByteForByte)
{
    QRandomGenerator generator(20261219);
    const QByteArray image = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + randomBytes(5 * 1024 * 1024, generator);
    constexpr int cycles = 100;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::string where = "cycle " + std::to_string(cycle);
        const Targets targets = randomClipboard(generator, image);
        RawOwner owner(targets);
        ASSERT_TRUE(owner.ready) << where;

        // The paste-back, step by step, with a reader of our own as the paste target.
        const auto saved = QCoro::waitFor(Clip::Saved::take(board));
        ASSERT_TRUE(saved) << where;
        board.clear();
        bool fetched = false;
        const QString translation = QStringLiteral("перевод %1\n").arg(cycle);
        ASSERT_TRUE(board.offer(translation, {{Clip::transient, QByteArray()}, {Clip::managerHint, QByteArrayLiteral("secret")}},
                                [&fetched] { fetched = true; }))
            << where;
        EXPECT_EQ(QString::fromUtf8(xclipOut(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"))), translation) << where;
        waitUntil([&] { return fetched; }, 2000);
        EXPECT_TRUE(fetched) << where;
        saved->restore(board);

        expectExact(targets, where);
        const QList<QByteArray> listed = clipboardTargets();
        EXPECT_TRUE(listed.contains(Clip::transient.toUtf8())) << where;
        EXPECT_TRUE(listed.contains("x-kde-passwordManagerHint")) << where;
        EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), Clip::managerHint), "secret") << where;
        if (HasFailure())
            break;
    }
}

class Process {
public:
    Process(const QString& program, const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
    }
    ~Process()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
    QByteArray printed;
};

// Clipboard managers read many targets in one MULTIPLE request.
TEST_F(ClipboardReliability, SeveralTargetsInOneRequestComeBackExactly)
{
    const QByteArray text = QStringLiteral(u"h\u00e9llo").toUtf8();
    const QByteArray blob("\0\1\xff\0", 4);
    board.write({Pasteboard::Item{{QStringLiteral("UTF8_STRING"), text}, {QStringLiteral("application/x-quillbay-blob"), blob}}});
    QByteArray out = runServing(QStringLiteral(QUILLBAY_RAW_OWNER),
                                {QStringLiteral("--read-multiple"), QStringLiteral("UTF8_STRING"),
                                 QStringLiteral("text/x-not-there"), QStringLiteral("application/x-quillbay-blob")});
    QList<QPair<QByteArray, QByteArray>> got;
    while (!out.isEmpty()) {
        const qsizetype end = out.indexOf('\n');
        ASSERT_GT(end, 0) << out.toStdString();
        const QList<QByteArray> header = out.left(end).split(' ');
        ASSERT_EQ(header.size(), 2);
        const int size = header[1].toInt();
        got << qMakePair(header[0], size < 0 ? QByteArray("refused") : out.mid(end + 1, size));
        out = out.mid(end + 1 + std::max(size, 0));
    }
    EXPECT_EQ(got, (QList<QPair<QByteArray, QByteArray>>{
                       {"UTF8_STRING", text}, {"text/x-not-there", "refused"}, {"application/x-quillbay-blob", blob}}));
}

TEST_F(ClipboardReliability, WithoutAManagerTheHandOverReportsItAtOnce)
{
    ASSERT_EQ(selectionOwner("CLIPBOARD_MANAGER"), xcb_window_t(XCB_WINDOW_NONE));
    board.write({Pasteboard::Item{{QStringLiteral("text/plain"), QByteArrayLiteral("kept here")}}});
    EXPECT_FALSE(board.handOverToManager(5000));
    EXPECT_EQ(xclipOut(QStringLiteral("clipboard"), QStringLiteral("text/plain")), "kept here");
}

// xfsettingsd (Xfce's settings daemon) runs the desktop's clipboard manager.
TEST_F(ClipboardReliability, TheClipboardManagerKeepsTheRestoredDataWhenTheProcessIsKilled)
{
    Process manager(QStringLiteral("xfsettingsd"), {QStringLiteral("--disable-wm-check"), QStringLiteral("--replace")});
    waitUntil([&] { return selectionOwner("CLIPBOARD_MANAGER") != XCB_WINDOW_NONE; }, 15000);
    ASSERT_NE(selectionOwner("CLIPBOARD_MANAGER"), xcb_window_t(XCB_WINDOW_NONE));

    QRandomGenerator generator(7);
    const Targets targets{
        {QStringLiteral("UTF8_STRING"), QStringLiteral(u"h\u00e9llo w\u00f6rld").toUtf8()},
        {QStringLiteral("text/plain"), QByteArray("hello\0", 6)},
        {QStringLiteral("text/html"), QByteArray("\xff\xfe", 2) + utf16le(QStringLiteral(u"<i>h\u00e9llo</i>"))},
        {QStringLiteral("text/uri-list"), QStringLiteral(u"file:///tmp/\u00fcber.txt\r\n").toUtf8()},
        {QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG\r\n\x1a\n") + randomBytes(5 * 1024 * 1024, generator)},
        {QStringLiteral("application/x-quillbay-blob"), randomBytes(4096, generator)},
    };
    QTemporaryDir dir;
    QStringList arguments;
    for (int i = 0; i < targets.size(); ++i) {
        QFile file(dir.filePath(QString::number(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(targets[i].second);
        arguments << QStringLiteral("--target") << targets[i].first << file.fileName();
    }
    struct Case {
        const char* name;
        QStringList arguments;
        Targets expected;
    };
    const QString copied = QStringLiteral(u"copied from the card \u2713");
    const Case cases[] = {
        {"a restore", arguments, targets},
        {"the card's copy", {QStringLiteral("--text"), copied},
         {{QStringLiteral("UTF8_STRING"), copied.toUtf8()}, {QStringLiteral("text/plain;charset=utf-8"), copied.toUtf8()}}},
    };
    for (const Case& c : cases) {
        Process helper(QStringLiteral(QUILLBAY_HANDOVER_HELPER), c.arguments);
        EXPECT_EQ(waitForLine(helper.process, helper.printed, {"HANDED"}, 15000), "HANDED 1") << c.name;
        if (helper.process.state() != QProcess::NotRunning) // a pid of 0 is our whole process group
            ::kill(qint32(helper.process.processId()), SIGKILL);
        helper.process.waitForFinished(5000);

        // The manager serves CLIPBOARD once its owner is gone (xfsettingsd takes it at once after
        // the hand-over; others when the owner's window goes).
        waitUntil([&] { return selectionOwner("CLIPBOARD") != XCB_WINDOW_NONE; }, 15000);
        expectExact(c.expected, std::string("after kill -9 following ") + c.name);
    }
}

}

namespace {

// A manager reacts to ownership changes and takes the clipboard over after a hand-over: with one
// running, the paste still pastes the translation, not the user's clipboard, the user's clipboard
// still comes back, and later copies still run.
TEST_F(ClipboardReliability, PasteBackAndCopyWithTheClipboardManagerRunning)
{
    Process manager(QStringLiteral("xfsettingsd"), {QStringLiteral("--disable-wm-check"), QStringLiteral("--replace")});
    waitUntil([&] { return selectionOwner("CLIPBOARD_MANAGER") != XCB_WINDOW_NONE; }, 15000);
    ASSERT_NE(selectionOwner("CLIPBOARD_MANAGER"), xcb_window_t(XCB_WINDOW_NONE));
    const Targets mine{{QStringLiteral("UTF8_STRING"), QByteArrayLiteral("users own")},
                       {QStringLiteral("text/plain"), QByteArrayLiteral("users own")},
                       {QStringLiteral("application/x-quillbay-blob"), QByteArray("\0\1\2\xff", 4)}};
    for (int round = 0; round < 3; ++round) {
        const std::string where = "round " + std::to_string(round);
        RawOwner owner(mine);
        ASSERT_TRUE(owner.ready) << where;
        TextFixture fixture({QStringLiteral("--text"), QStringLiteral("hello world"), QStringLiteral("--select"), QStringLiteral("0:5")});
        ASSERT_TRUE(fixture.ready()) << where;
        workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};

        QCoro::waitFor(clip.paste(QStringLiteral("HOLA")));
        std::optional<QString> text;
        for (int i = 0; i < 5 && text != QStringLiteral("HOLA world"); ++i)
            text = fixture.nextText(2000);
        EXPECT_EQ(text, QStringLiteral("HOLA world")) << where;
        expectExact(mine, where);
    }
    // The manager now serves the restored clipboard, marked for managers as secret: that marker
    // is ours, and the next copies still run.
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--text"), QStringLiteral("copy me please"),
                         QStringLiteral("--select"), QStringLiteral("0:7"), QStringLiteral("--no-primary")});
    ASSERT_TRUE(fixture.ready());
    workspace.front = RunningApp{fixture.pid(), QStringLiteral("Textfixture")};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(copy(clip), QStringLiteral("copy me")) << "copy " << round;
        expectExact(mine, "after copy " + std::to_string(round));
    }
}

}
