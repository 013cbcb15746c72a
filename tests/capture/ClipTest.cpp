/*
 * Runs the clipboard copy and paste logic against fakes on a clock advanced by hand, so waits can
 * be checked to the millisecond. A test fills the fake pasteboard and installs a key handler that
 * plays the application, scheduling its copy or fetch on the same clock. It then starts the
 * coroutine through one of two small wrappers and advances the clock until the result appears.
 * Finally it compares the text, the key presses and the pasteboard's content and events. The front
 * application and its accessibility tree are tied together by pid 4242.
 */
#include "CaptureFakes.h"
#include "capture/Clip.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeClock.h"
#include "fakes/MemoryLog.h"
#include "fakes/FakeKeySender.h"
#include "fakes/FakePasteboard.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Item = Pasteboard::Item;
using Key = KeySender::Key;

namespace {

// Awaits the task and stores its value where the test can see it. A QCoro task starts running at
// once and goes on after the returned object is dropped, so callers need not keep it. The target
// must outlive the coroutine, and it stays empty until the task has finished.
template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<T>* out)
{
    T value = co_await std::move(task);
    *out = value;
}

// Like keep, for tasks whose value is of no interest or that have none: it tells just that the
// task has ended.
template <typename T>
QCoro::Task<void> mark(QCoro::Task<T> task, bool* done)
{
    co_await std::move(task);
    *done = true;
}

// What an item looks like after Clip has put it back: its own formats plus two marks. Tests
// compare with this for a restored clipboard and with the bare item for one that was not touched.
Item marked(Item item)
{
    item.insert(Clip::transient, QByteArray());
    item.insert(Clip::managerHint, "secret");
    return item;
}

// Members are built in the order declared, so the fakes exist before ax and clip take references
// to them. Tests steer the accessibility side by changing focusedNode and appNode, which the fake
// API shares through pointers.
class ClipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The front application (pid 4242) has a plain text area focused.
        putGeditInFront(workspace);
        focusedNode = FakeAccessibility::node(QStringLiteral("AXTextArea"));
        appNode = FakeAccessibility::node(QStringLiteral("AXApplication"));
        appNode->focus = focusedNode;
        api.apps[4242] = appNode;
    }

    // The fake application copies `text` `after` the chord.
    void appCopies(const QString& text, Clock::Ms after = 5ms)
    {
        // Replaces any earlier handler. The text is captured by value because the handler, and the
        // scheduled copy within it, run after this function has returned. Other keys are ignored,
        // so a paste does not set off a copy.
        keys.onPress = [this, text, after](Key key, bool) {
            if (key == Key::C)
                clock.schedule(after, [this, text] { board.copyFromApp({Item{{QStringLiteral("text/plain"), text.toUtf8()}}}); });
        };
    }

    // Runs copySelection() to its end; `elapsed` is how long it took on the fake clock.
    std::optional<QString> copy(Clock::Ms* elapsed = nullptr)
    {
        // The outer optional says whether the coroutine has finished, the inner one whether it
        // found text. A finished copy without text is therefore not mistaken for one still
        // running.
        std::optional<std::optional<QString>> result;
        const auto start = clock.now();
        keep(clip.copySelection(), &result);
        // Steps of 1 ms stop at the very millisecond the result appears, which makes the elapsed
        // time exact. The limit of 1000 steps is well above the longest copy timed here, 430 ms.
        for (int i = 0; i < 1000 && !result; ++i)
            clock.advance(1ms);
        EXPECT_TRUE(result) << "copySelection did not finish";
        if (elapsed)
            *elapsed = std::chrono::duration_cast<Clock::Ms>(clock.now() - start);
        return result ? *result : std::nullopt;
    }

    FakePasteboard board;
    FakeKeySender keys;
    FakeClock clock;
    FakeWorkspace workspace;
    FakeAccessibility api;
    FakeScreens screens{{captureScreen()}};
    MemoryLog log;
    AX ax{api, screens, clock, log};
    Clip clip{board, keys, clock, workspace, ax};
    FakeAccessibility::NodePtr appNode, focusedNode;
};

// Two items, one with two formats, must both come back complete. The copied text is returned
// without the blanks and line break around it.
TEST_F(ClipTest, CopyRestoresEveryItemMarkedTransient)
{
    const Item text{{QStringLiteral("text/plain"), "old"}, {QStringLiteral("text/html"), "<b>old</b>"}};
    // The length is given because the bytes contain a zero, at which a plain C string would end
    // after four.
    const Item image{{QStringLiteral("image/png"), QByteArray("\x89PNG\0\xff", 6)}};
    board.copyFromApp({text, image});
    appCopies(QStringLiteral("  the selection\n"));
    Clock::Ms elapsed;
    EXPECT_EQ(copy(&elapsed), QStringLiteral("the selection"));
    EXPECT_EQ(board.items, (QList<Item>{marked(text), marked(image)}));
    // The change lands within the first step: 20 ms of polling, then 30 ms.
    EXPECT_EQ(elapsed, 50ms);
    // The fields are the key, whether Shift goes with it, and whether the user's modifiers were
    // still held at that moment.
    EXPECT_EQ(keys.presses, (std::vector<FakeKeySender::Press>{{Key::C, false, false}}));
}

// With no old content there is nothing to write back, but the copied word must not stay behind.
// The last event is therefore a clear.
TEST_F(ClipTest, EmptyClipboardIsClearedAgain)
{
    appCopies(QStringLiteral("word"));
    EXPECT_EQ(copy(), QStringLiteral("word"));
    EXPECT_TRUE(board.items.isEmpty());
    EXPECT_EQ(board.events.last(), QStringLiteral("clear"));
}

TEST_F(ClipTest, PollingWindow)
{
    struct Case {
        const char* name;
        Clock::Ms copyAfter;
        std::optional<QString> result;
    };
    // Twenty polls of 20 ms make 400 ms. A copy landing at 400 ms is seen by the last poll, and
    // the further 30 ms give 430 ms in total. One landing at 401 ms comes too late, and the call
    // ends at 400 ms.
    const Case cases[] = {
        {"on the 20th poll", 400ms, QStringLiteral("late")},
        {"after the 20th poll", 401ms, std::nullopt},
    };
    for (const Case& c : cases) {
        board.copyFromApp({Item{{QStringLiteral("text/plain"), "old"}}});
        // The user's own copy is dropped from the list, so the events compared below are Clip's
        // alone.
        board.events.clear();
        appCopies(QStringLiteral("late"), c.copyAfter);
        Clock::Ms elapsed;
        EXPECT_EQ(copy(&elapsed), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(elapsed, 430ms) << c.name;
            EXPECT_EQ(board.text(), QStringLiteral("old")) << c.name;
        } else {
            // Nothing copied within 400 ms: the clipboard was not touched.
            EXPECT_EQ(elapsed, 400ms) << c.name;
            EXPECT_EQ(board.events, (QStringList{QStringLiteral("pause"), QStringLiteral("snapshot")})) << c.name;
            clock.advance(10ms); // the late copy lands
        }
    }
}

// Tells two outcomes apart: text that is empty after trimming is an empty string, while a copy
// without any text format is no value at all.
TEST_F(ClipTest, CopiedWhiteSpaceIsEmptyAndNoTextIsAbsent)
{
    appCopies(QStringLiteral(" "));
    EXPECT_EQ(copy(), QString());
    // Copies during the key press itself, without the clock, and offers an image with no text
    // beside it.
    keys.onPress = [this](Key, bool) { board.copyFromApp({Item{{QStringLiteral("image/png"), "png"}}}); };
    board.copyFromApp({Item{{QStringLiteral("text/plain"), "mine"}}});
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_EQ(board.text(), QStringLiteral("mine"));
}

// A file manager copies the selected files, not text: nothing is taken, and the user's clipboard
// comes back as it was.
TEST_F(ClipTest, ACopyOfFilesIsNoText)
{
    const QByteArray path = "/root/Documents/report.odt";
    struct Case {
        const char* name;
        Item copied;
        std::optional<QString> result;
    };
    // The first three are known by their formats, although each also has plain text. The next two
    // are known by the text alone. The mask is four UTF-8 bullets. The last three resemble paths
    // or addresses but are ordinary text and must come through unchanged.
    const Case cases[] = {
        {"Nautilus's targets", Item{{QStringLiteral("x-special/gnome-copied-files"), "copy\nfile://" + path},
                                    {QStringLiteral("text/uri-list"), "file://" + path + "\r\n"},
                                    {QStringLiteral("text/plain"), path}},
         QString()},
        {"a URI list alone", Item{{QStringLiteral("text/uri-list"), "file://" + path}, {QStringLiteral("text/plain"), "report"}}, QString()},
        {"KDE's cut mark", Item{{QStringLiteral("application/x-kde-cutselection"), "1"}, {QStringLiteral("text/plain"), "report"}}, QString()},
        {"paths as text only", Item{{QStringLiteral("text/plain"), path + "\n/root/Documents/b c.txt"}}, QString()},
        {"file URIs as text only", Item{{QStringLiteral("text/plain"), "file://" + path}}, QString()},
        {"a password's mask", Item{{QStringLiteral("text/plain"), "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"}}, QString()},
        {"a sentence about a path", Item{{QStringLiteral("text/plain"), "/etc/hosts maps the names of hosts"}}, QStringLiteral("/etc/hosts maps the names of hosts")},
        {"a web address", Item{{QStringLiteral("text/plain"), "https://example.org/a"}}, QStringLiteral("https://example.org/a")},
        {"a single slash", Item{{QStringLiteral("text/plain"), "/"}}, QStringLiteral("/")},
    };
    const Item mine{{QStringLiteral("text/plain"), "mine"}, {QStringLiteral("text/html"), "<i>mine</i>"}};
    for (const Case& c : cases) {
        board.copyFromApp({mine});
        // The item is copied into the handler and again into the scheduled call, which runs later.
        keys.onPress = [this, item = c.copied](Key key, bool) {
            if (key == Key::C)
                clock.schedule(5ms, [this, item] { board.copyFromApp({item}); });
        };
        EXPECT_EQ(copy(), c.result) << c.name;
        // Holds for every case, also where the copied content was turned down: refusing the text
        // does not skip the restore.
        EXPECT_EQ(board.items, QList<Item>{marked(mine)}) << c.name;
    }
}

TEST(ClipFileList, FormatsAndTextTellFilesFromText)
{
    // Format names are compared without regard to case, and one file format is enough whatever the
    // text says.
    EXPECT_TRUE(Clip::isFileList({QStringLiteral("TEXT/URI-LIST")}, QStringLiteral("x")));
    // With no telling format the lines decide. Both are file URIs, and the line break at the end
    // does not count as a line of other text.
    EXPECT_TRUE(Clip::isFileList({}, QStringLiteral("file:///tmp/a\nfile:///tmp/b\n")));
    EXPECT_TRUE(Clip::isFileList({}, QStringLiteral("~/notes.txt")));
    EXPECT_FALSE(Clip::isFileList({}, QString()));
    // One line that is no file turns the whole into text, even though the first line is a file
    // URI.
    EXPECT_FALSE(Clip::isFileList({QStringLiteral("text/html")}, QStringLiteral("file:///tmp/a\nand a line of text")));
    // A leading slash is not enough: the words after it make this a sentence.
    EXPECT_FALSE(Clip::isFileList({}, QStringLiteral("/ is the root of every path")));
}

// The pause has to come before the snapshot in both directions, copy and paste, and once per call.
TEST_F(ClipTest, PauseOncePerCallBeforeTheSnapshot)
{
    appCopies(QStringLiteral("x"));
    copy();
    EXPECT_EQ(board.pauses, 1);
    EXPECT_EQ(board.events.mid(0, 2), (QStringList{QStringLiteral("pause"), QStringLiteral("snapshot")}));

    board.events.clear();
    bool done = false;
    mark(clip.paste(QStringLiteral("y")), &done);
    // Nobody fetches the offered text here, so the paste waits its full 3000 ms before it
    // restores. 3100 ms lets it finish.
    clock.advance(3100ms);
    EXPECT_TRUE(done);
    // The event list was cleared above but this counter was not: one pause from the copy and one
    // from the paste.
    EXPECT_EQ(board.pauses, 2);
    EXPECT_EQ(board.events.mid(0, 2), (QStringList{QStringLiteral("pause"), QStringLiteral("snapshot")}));
}

TEST_F(ClipTest, NoChordWhenTheClipboardCannotBeKept)
{
    struct Case {
        const char* name;
        bool responsive;
        Item content;
    };
    // Two reasons to leave the clipboard alone: its owner does not answer, so it cannot be saved,
    // or its content is marked as a password manager's secret.
    const Case cases[] = {
        {"hung owner", false, Item{{QStringLiteral("text/plain"), "mine"}}},
        {"secret content", true, Item{{QStringLiteral("text/plain"), "pw"}, {Clip::managerHint, "secret"}}},
    };
    for (const Case& c : cases) {
        board.copyFromApp({c.content});
        board.responsive = c.responsive;
        appCopies(QStringLiteral("x"));
        EXPECT_EQ(copy(), std::nullopt) << c.name;
        EXPECT_TRUE(keys.presses.empty()) << c.name;
        // Compared with the bare item: the marks of a restore would show that the clipboard had
        // been rewritten.
        EXPECT_EQ(board.items, QList<Item>{c.content}) << c.name;
    }
    // Paste over a hung owner would wipe the clipboard too.
    board.copyFromApp({Item{{QStringLiteral("text/plain"), "mine"}}});
    board.responsive = false;
    bool done = false;
    mark(clip.paste(QStringLiteral("y")), &done);
    // Holds without the clock moving at all, so the paste gives up at once and does not wait for a
    // fetch.
    EXPECT_TRUE(done);
    EXPECT_TRUE(keys.presses.empty());
}

// After the first copy the restored item has the manager hint itself, the same mark that makes a
// foreign clipboard off limits. The second copy must still go ahead, and restoring twice leaves
// the same marks as restoring once.
TEST_F(ClipTest, OurOwnRestoreDoesNotCountAsSecret)
{
    board.copyFromApp({Item{{QStringLiteral("text/plain"), "mine"}}});
    appCopies(QStringLiteral("one"));
    EXPECT_EQ(copy(), QStringLiteral("one"));
    appCopies(QStringLiteral("two"));
    EXPECT_EQ(copy(), QStringLiteral("two"));
    EXPECT_EQ(board.items, QList<Item>{marked(Item{{QStringLiteral("text/plain"), "mine"}})});
}

// Here the secret arrives through the chord, so the key has been pressed and the clipboard
// replaced by the time it is recognised. The text is dropped, and the old content still has to be
// put back.
TEST_F(ClipTest, WhatTheCopyYieldsMarkedSecretIsDroppedAndTheClipboardRestored)
{
    struct Case {
        const char* name;
        Item copied;
    };
    const Case cases[] = {
        {"password manager hint", Item{{QStringLiteral("text/plain"), "hunter2"}, {Clip::managerHint, "secret"}}},
        {"concealed type", Item{{QStringLiteral("text/plain"), "hunter2"}, {QStringLiteral("application/x-nspasteboard-concealed-type"), ""}}},
    };
    for (const Case& c : cases) {
        const Item mine{{QStringLiteral("text/plain"), "mine"}};
        board.copyFromApp({mine});
        keys.onPress = [this, item = c.copied](Key key, bool) {
            if (key == Key::C)
                clock.schedule(5ms, [this, item] { board.copyFromApp({item}); });
        };
        EXPECT_EQ(copy(), std::nullopt) << c.name;
        EXPECT_EQ(board.items, QList<Item>{marked(mine)}) << c.name;
    }
}

// PRIMARY is tried before anything else. When it has text, the clipboard is not even paused or
// saved, as the empty event list shows.
TEST_F(ClipTest, PrimaryFirstWithoutAnyKey)
{
    board.primary = QStringLiteral(" chosen \n");
    EXPECT_EQ(copy(), QStringLiteral("chosen"));
    EXPECT_TRUE(keys.presses.empty());
    EXPECT_TRUE(board.events.isEmpty());

    // Nothing is left of this after trimming, so it counts as no selection and the copy goes on to
    // the chord.
    board.primary = QStringLiteral("   ");
    appCopies(QStringLiteral("by chord"));
    EXPECT_EQ(copy(), QStringLiteral("by chord"));
}

// Both sources would deliver the text, PRIMARY and the chord. The role of the focused element is
// what stops them, so it has to be checked before either is used.
TEST_F(ClipTest, PasswordFieldStopsEveryPath)
{
    focusedNode->role = QStringLiteral("AXSecureTextField");
    board.primary = QStringLiteral("typed secret");
    appCopies(QStringLiteral("typed secret"));
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(keys.presses.empty());
}

// QtWebEngine (Falkon) puts one object character in PRIMARY for a selected input: no text, so the
// copy chord reads the input's own text.
TEST_F(ClipTest, ObjectCharactersAreNoText)
{
    board.primary = QStringLiteral("\uFFFC");
    appCopies(QStringLiteral("Good morning"));
    EXPECT_EQ(copy(), QStringLiteral("Good morning"));
    EXPECT_EQ(keys.presses.size(), 1u);
    // Object characters are taken out and the rest is trimmed: the a and the b remain, joined.
    board.primary = QStringLiteral(" a\uFFFCb ");
    EXPECT_EQ(copy(), QStringLiteral("ab"));
    board.primary.reset();
    // The same cleaning applies to what the chord brings. The copy did yield text, so the result
    // is an empty string and not an absent one.
    appCopies(QStringLiteral("\uFFFC\n"));
    EXPECT_EQ(copy(), QString());
}

// A mask ends the copy altogether. Falling through to the chord, as blank text does, would press a
// key in what is probably a password field.
TEST_F(ClipTest, APasswordsMaskInPrimaryIsNeverTaken)
{
    for (const QString& mask : {QStringLiteral("\u2022\u2022\u2022\u2022"), QStringLiteral("\u25CF\u25CF"),
                                QStringLiteral("\u2217\u2217\u2217"), QStringLiteral("*******")}) {
        board.primary = mask;
        appCopies(QStringLiteral("by chord"));
        EXPECT_EQ(copy(), std::nullopt) << mask.toStdString();
        EXPECT_TRUE(keys.presses.empty()) << mask.toStdString();
    }
    // An asterisk among other characters is ordinary text; the masks above are one sign repeated.
    board.primary = QStringLiteral("5 * 3");
    EXPECT_EQ(copy(), QStringLiteral("5 * 3"));
}

// Runs a copy and a paste for each kind of front application. What decides is the class, the
// process, the role of the focused element and whether it reports selected characters.
TEST_F(ClipTest, TerminalsGetNoChordUnlessTheyReportASelection)
{
    struct Case {
        const char* name;
        QString identifier;
        ProcessFacts process;
        std::optional<QString> role; // absent: no accessible focus (xterm, mlterm)
        qint64 selected;             // characters the focused element reports selected
        std::optional<bool> copyShift; // absent: no copy chord at all
        std::optional<bool> pasteShift;
    };
    const QString terminal = QStringLiteral("AXTerminal");
    const QString area = QStringLiteral("AXTextArea");
    // In kate the process has a pseudo-terminal, but the focus is in a text area, so it gets the
    // plain chords. Konsole with five characters selected gets C with Shift, as plain Ctrl+C would
    // interrupt the running program; with none selected it gets no key. No terminal gets a paste
    // chord. In the last case a reported selection does not help, because the class is on no list.
    const Case cases[] = {
        {"editor", "Gedit", {"gedit", false}, area, 4, false, false},
        {"editor with a terminal panel", "kate", {"kate", true}, area, 4, false, false},
        {"Konsole, nothing selected", "konsole", {"konsole", true}, terminal, 0, std::nullopt, std::nullopt},
        {"Konsole with a selection", "konsole", {"konsole", true}, terminal, 5, true, std::nullopt},
        {"VTE, nothing selected", "Xfce4-terminal", {"xfce4-terminal", true}, terminal, 0, std::nullopt, std::nullopt},
        {"VTE with a selection", "Gnome-terminal", {"gnome-terminal-", true}, terminal, 5, true, std::nullopt},
        {"unknown terminal widget with a selection", "SomeNewTerm", {"somenewterm", false}, terminal, 5, true, std::nullopt},
        {"VTE without accessibility", "Tilix", {"tilix", true}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"xterm", "XTerm", {"xterm", true}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"xterm -class MyTerm", "MyTerm", {"xterm", true}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"mlterm", "mlterm", {"mlterm", true}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"urxvt", "URxvt", {"urxvt", true}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"QTerminal's filler", "qterminal", {"qterminal", true}, QStringLiteral("AXFiller"), 0, std::nullopt, std::nullopt},
        {"a terminal by its class only", "Alacritty", {"alacritty", false}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"a terminal by its process only", "Org.unknown.Term", {"foot", false}, std::nullopt, 0, std::nullopt, std::nullopt},
        {"an Electron terminal, its pseudo-terminals in a helper", "Hyper", {"hyper", false}, std::nullopt, 0, std::nullopt,
         std::nullopt},
        {"a terminal known by its pseudo-terminal only", "Newterm", {"newterm", true}, QStringLiteral("AXUnknown"), 0,
         std::nullopt, std::nullopt},
        {"a class on no list with a selection", "MyTerm", {"xterm", true}, terminal, 5, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.front = RunningApp{4242, c.identifier};
        workspace.processes[4242] = c.process;
        if (c.role) {
            // The node is shared by all cases, so role, focus and selection are set anew each
            // time.
            focusedNode->role = *c.role;
            appNode->focus = focusedNode;
        } else {
            appNode->focus = nullptr;
        }
        focusedNode->selection = AXRange{0, c.selected};
        keys.presses.clear();
        appCopies(QStringLiteral("x"));
        // The fake application would answer any C chord with "x", so a missing result means that
        // no chord was pressed.
        const std::optional<QString> copied = copy();
        if (c.copyShift) {
            EXPECT_EQ(copied, QStringLiteral("x"));
            EXPECT_EQ(keys.presses, (std::vector<FakeKeySender::Press>{{Key::C, *c.copyShift, false}}));
        } else {
            EXPECT_EQ(copied, std::nullopt);
            EXPECT_TRUE(keys.presses.empty());
        }
        keys.presses.clear();
        std::optional<bool> pasted;
        keep(clip.paste(QStringLiteral("y")), &pasted);
        // Long enough for a paste that nobody fetches, which takes 3000 ms.
        clock.advance(3100ms);
        EXPECT_TRUE(pasted);
        // The fallback is the opposite of the expected value, so a paste that did not finish fails
        // here as well.
        EXPECT_EQ(pasted.value_or(!c.pasteShift), c.pasteShift.has_value());
        if (c.pasteShift)
            EXPECT_EQ(keys.presses, (std::vector<FakeKeySender::Press>{{Key::V, *c.pasteShift, false}}));
        else
            EXPECT_TRUE(keys.presses.empty());
    }
    // Nothing in front, or ourselves in front: the chord would land nowhere useful.
    for (const auto& front : {std::optional<RunningApp>(), std::optional<RunningApp>(RunningApp{ownPid(), {}})}) {
        workspace.front = front;
        keys.presses.clear();
        EXPECT_EQ(copy(), std::nullopt);
        EXPECT_TRUE(keys.presses.empty());
    }
}

// Reading PRIMARY sends nothing to the application, so the rule against chords in terminals does
// not apply, even with no selection reported.
TEST_F(ClipTest, PrimaryOfATerminalIsReadWithoutAnyChord)
{
    workspace.front = RunningApp{4242, QStringLiteral("konsole")};
    workspace.processes[4242] = {QStringLiteral("konsole"), true};
    focusedNode->role = QStringLiteral("AXTerminal");
    board.primary = QStringLiteral("ls -l\n");
    EXPECT_EQ(copy(), QStringLiteral("ls -l"));
    EXPECT_TRUE(keys.presses.empty());
}

// A place is taken at the time of the read and checked again by the paste through a callback.
// Moving the window keeps the place valid; another window, application or focused field does not,
// and nor does having no window in front.
TEST_F(ClipTest, PastesOnlyWhereTheSelectionWasRead)
{
    struct Case {
        const char* name;
        // What changes after the read: while the translation is out, or while the user still
        // holds the hot key's modifier just before the chord.
        std::function<void()> change;
        bool duringModifierWait;
        bool pasted;
    };
    const auto otherElement = FakeAccessibility::node(QStringLiteral("AXTextField"));
    const Case cases[] = {
        {"nothing changed", [] {}, false, true},
        {"the window moved", [this] { workspace.window->frame = QRectF(0, 0, 600, 400); }, false, true},
        {"another window of the same application",
         [this] { workspace.window->id = 8; }, false, false},
        {"another application", [this] {
             workspace.window = FrontWindow{9, 99, QRectF(0, 0, 10, 10)};
             workspace.front = RunningApp{99, QStringLiteral("Other")};
         }, false, false},
        {"no window in front", [this] { workspace.window.reset(); }, false, false},
        {"another field of the same window", [this, otherElement] {
             appNode->focus = otherElement;
         }, false, false},
        {"another window while the modifier was held",
         [this] { workspace.window->id = 8; }, true, false},
    };
    const Item mine{{QStringLiteral("text/plain"), "mine"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.front = RunningApp{4242, QStringLiteral("Gedit")};
        workspace.window = FrontWindow{7, 4242, QRectF(100, 100, 600, 400)};
        appNode->focus = focusedNode;
        board.copyFromApp({mine});
        // A new sender forgets the presses, the handler and the held modifiers of the case before.
        keys = FakeKeySender();
        const std::optional<Clip::Place> at = clip.place(4242);
        EXPECT_TRUE(at);
        if (!at)
            continue;
        const auto stillThere = [this, at] { return clip.stillAt(*at); };
        if (c.duringModifierWait) {
            // The modifiers look held for the first two checks. These come 20 ms apart, so the
            // change at 10 ms falls into the wait, after the paste has begun.
            keys.heldChecks = 2;
            clock.schedule(10ms, [&c] { c.change(); });
        } else {
            c.change();
        }
        std::optional<bool> pasted;
        const auto start = clock.now();
        keep(clip.paste(QStringLiteral("y"), stillThere), &pasted);
        for (int i = 0; i < 3200 && !pasted; ++i)
            clock.advance(1ms);
        EXPECT_TRUE(pasted);
        EXPECT_EQ(pasted.value_or(!c.pasted), c.pasted);
        // A place that is gone means no key at all, not a chord sent to whatever is in front now.
        EXPECT_EQ(keys.presses.size(), c.pasted ? 1u : 0u);
        if (!c.pasted && c.duringModifierWait) {
            // No wait for a fetch that never comes: restored once the modifier came up.
            EXPECT_LE(clock.now() - start, 60ms);
        }
        // Three outcomes in two forms. A completed paste and one given up during the wait had
        // already put their text on the clipboard, so the old item comes back marked. One refused
        // at the start has not touched it, and the item stays bare.
        EXPECT_EQ(board.items, (c.pasted || c.duringModifierWait ? QList<Item>{marked(mine)} : QList<Item>{mine}));
    }
    // A selection read from a process that does not have the front window has no place to paste.
    EXPECT_FALSE(clip.place(99));
}

TEST_F(ClipTest, WaitsForTheUsersModifiersThenReleasesWhatIsStillHeld)
{
    struct Case {
        const char* name;
        int heldChecks;
        Clock::Ms pressedAt;
        bool released;
    };
    // Three checks of 20 ms each explain the press at 60 ms. With -1 the modifiers stay down for
    // good: after 500 ms they are released on the user's behalf and the key is pressed anyway.
    const Case cases[] = {
        {"none held", 0, 0ms, false},
        {"let go after 60 ms", 3, 60ms, false},
        {"never let go", -1, 500ms, true},
    };
    for (const Case& c : cases) {
        keys = FakeKeySender();
        keys.heldChecks = c.heldChecks;
        std::optional<Clock::TimePoint> pressedAt;
        const auto start = clock.now();
        // Refers to locals of this round. The sender is replaced at the start of the next one, so
        // the handler does not outlive them while in use.
        keys.onPress = [&](Key, bool) { pressedAt = clock.now(); };
        bool done = false;
        mark(clip.press(Key::C, Clip::Chord::control), &done);
        clock.advance(600ms);
        ASSERT_TRUE(done && pressedAt) << c.name;
        EXPECT_EQ(*pressedAt - start, c.pressedAt) << c.name;
        EXPECT_EQ(keys.released, c.released) << c.name;
        // Must hold in every case: a modifier still down would turn the chord into a different
        // shortcut.
        EXPECT_FALSE(keys.presses.at(0).modifiersHeld) << c.name;
    }
}

TEST_F(ClipTest, PasteOffersTheExactTextAndRestoresAfterTheFetch)
{
    const Item mine{{QStringLiteral("text/plain"), "mine"}, {QStringLiteral("image/png"), "png"}};
    struct Case {
        const char* name;
        std::optional<Clock::Ms> fetchAt;
        bool userCopies;
        Clock::Ms restoredAt;
    };
    // The restore follows 500 ms after the fetch but no later than 3000 ms after the start: 10
    // gives 510, 2000 gives 2500, and 2900 would give 3400 and is cut to 3000. In the last case
    // the user's own copy wins, nothing is restored, and its time is not looked at.
    const Case cases[] = {
        {"fetched at once", 10ms, false, 510ms},
        {"slow target", 2000ms, false, 2500ms},
        {"fetched late", 2900ms, false, 3000ms},
        {"never fetched", std::nullopt, false, 3000ms},
        {"user copied meanwhile", 10ms, true, 0ms},
    };
    for (const Case& c : cases) {
        board.copyFromApp({mine});
        board.events.clear();
        std::optional<QList<Item>> offered;
        const auto start = clock.now();
        keys.onPress = [&](Key key, bool) {
            ASSERT_EQ(key, Key::V);
            // Taken at the moment of the chord, because the pasteboard holds the old content again
            // by the end.
            offered = board.items;
            if (c.fetchAt)
                clock.schedule(*c.fetchAt, [&] { board.readBy(QStringLiteral("text/plain")); });
            if (c.userCopies)
                clock.schedule(100ms, [&] { board.copyFromApp({Item{{QStringLiteral("text/plain"), "new"}}}); });
        };
        std::optional<Clock::TimePoint> restored;
        bool done = false;
        mark(clip.paste(QStringLiteral(" line one\nline two\n")), &done);
        for (int i = 0; i < 3200 && !done; ++i) {
            clock.advance(1ms);
            // Notes the first millisecond at which the restore shows. Putting up the text to paste
            // is not recorded as a write, or the time would be near 0 in every case.
            if (!restored && board.events.count(QStringLiteral("write")) > 0)
                restored = clock.now();
        }
        ASSERT_TRUE(done) << c.name;
        ASSERT_TRUE(offered) << c.name;
        // The text is offered with its blanks and line breaks intact, whereas copied text is
        // trimmed.
        EXPECT_EQ(offered->value(0).value(QStringLiteral("text/plain")), " line one\nline two\n") << c.name;
        EXPECT_TRUE(offered->value(0).contains(Clip::transient)) << c.name;
        if (c.userCopies) {
            EXPECT_FALSE(restored) << c.name;
            EXPECT_EQ(board.text(), QStringLiteral("new")) << c.name;
        } else {
            ASSERT_TRUE(restored) << c.name;
            EXPECT_EQ(*restored - start, c.restoredAt) << c.name;
            EXPECT_EQ(board.items, QList<Item>{marked(mine)}) << c.name;
        }
    }
}

}

namespace {

// If the pasteboard will not take the new text, a chord would paste the old clipboard over the
// user's selection. No key is pressed, and the old content is written back with its marks.
TEST_F(ClipTest, RefusedOfferMeansNoPasteChord)
{
    const Item mine{{QStringLiteral("text/plain"), "mine"}};
    board.copyFromApp({mine});
    board.refuseOffer = true;
    bool done = false;
    mark(clip.paste(QStringLiteral("translation")), &done);
    clock.advance(3100ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(keys.presses.empty());
    EXPECT_EQ(board.items, QList<Item>{marked(mine)});
}

}
