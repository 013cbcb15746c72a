/*
 * Runs the selection reader against an in-memory accessibility tree and a clock that moves when
 * told to, and checks the text, editability, rectangle, font size and log lines it gives. A test
 * builds nodes, usually under the fixture's window, makes one the application's focus and reads by
 * process id; that read is a coroutine, stepped on the fake clock until it finishes. Reading a
 * node directly skips the focus search and answers at once. The fake provider records the
 * questions put to it, which is how tests prove that something was never asked. Tree, log and
 * recorded questions live as long as the fixture, so loops clear what an earlier round would leave
 * behind.
 */
#include "CaptureFakes.h"
#include "fakes/MemoryLog.h"
#include "capture/AX.h"
#include "fakes/FakeAccessibility.h"
#include "fakes/FakeClock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Lets plain code wait for a coroutine's result. The task is taken by value, so it lives in this
// coroutine's frame; `out` and `done` are plain pointers, which the caller must keep alive until
// `done` is set.
QCoro::Task<> keep(QCoro::Task<std::optional<Selection>> task, std::optional<Selection>* out, bool* done)
{
    *out = co_await std::move(task);
    *done = true;
}

// A whole read on the fake clock, time moving only while it waits.
std::optional<Selection> readOn(AX& ax, FakeClock& clock, qint32 pid, bool* finished = nullptr)
{
    std::optional<Selection> result;
    bool done = false;
    keep(ax.read(pid), &result, &done);
    // At most 2 s of fake time, so a read that never ends fails the test and does not hang it. The
    // 1 ms step is also the finest delay the timing tests can tell apart.
    for (int i = 0; i < 2000 && !done; ++i)
        clock.advance(1ms);
    if (finished)
        *finished = done;
    EXPECT_TRUE(done) << "the read did not finish";
    return result;
}

using Node = FakeAccessibility::NodePtr;
constexpr qint32 appPid = 4242;

// An application whose focused element is `focused`, inside a window.
class AXTest : public ::testing::Test {
public:
    void SetUp() override
    {
        log.clear();
        app = FakeAccessibility::node(QStringLiteral("AXApplication"));
        window = FakeAccessibility::node(QStringLiteral("AXWindow"));
        FakeAccessibility::adopt(app, window);
        api.apps[appPid] = app;
        // The window the application reports is an answer of its own, set besides the parent and
        // child links made above.
        app->window = window;
    }

    // A text element with `selected` selected at `location`, bounds and a font of `size`.
    Node textElement(const QString& role, const QString& selected, qint64 location = 0,
                     QRectF bounds = QRectF(100, 200, 80, 20), double size = 13)
    {
        Node n = FakeAccessibility::node(role);
        n->selectedText = selected;
        // The length is in UTF-16 units, as QString counts, not in graphemes.
        n->selection = AXRange{location, selected.size()};
        // The same box whatever range is asked: tests that care which characters are measured
        // replace this function.
        n->bounds = [bounds](AXRange) { return std::optional<QRectF>(bounds); };
        // No size for a range that covers no selected character, as with a caret; otherwise one
        // size for the whole text.
        n->font = [selected, size](AXRange r) { return selected.left(r.length).isEmpty() ? std::nullopt : std::optional<double>(size); };
        FakeAccessibility::adopt(window, n);
        return n;
    }

    // Sets what the application reports as focused. The element's own `focused` flag stays false,
    // and the refusal and combo box tests depend on that difference.
    void focus(const Node& n) { app->focus = n; }

    FakeAccessibility api;
    FakeScreens screens{{captureScreen()}};
    FakeClock clock;
    MemoryLog log;
    // Declared after the provider, screens, clock and log it is built on, which must exist first
    // and go last.
    AX ax{api, screens, clock, log};
    std::optional<Selection> read(qint32 pid) { return readOn(ax, clock, pid); }
    Node app, window;
};

TEST_F(AXTest, TrimsTheTextAndLogsTheRead)
{
    // The selection is 8 units long and 5 remain after trimming, the number logged below. The
    // rectangle is still the box of the untrimmed selection.
    focus(textElement(QStringLiteral("AXTextField"), QStringLiteral("  hello\n")));
    const auto s = read(appPid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("hello"));
    EXPECT_TRUE(s->editable);
    EXPECT_EQ(s->fontSize, 13.0);
    EXPECT_EQ(s->rect, QRectF(100, 200, 80, 20));
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("focused=AXTextField"),
                                       QStringLiteral("read role=AXTextField editable=true rect=true font=13.0 chars=5")}));
    // A read sets this timeout on the provider; waking an application sets 0.3.
    EXPECT_EQ(api.timeout, 0.4);
}

TEST_F(AXTest, LogLineCountsGraphemesAndPrintsTheShortestFontForm)
{
    const QString text = QStringLiteral("e\u0301") + QString(41, u'x'); // 42 graphemes, 43 code units
    focus(textElement(QStringLiteral("AXTextArea"), text, 0, QRectF(100, 200, 80, 20), 12.5));
    ASSERT_TRUE(read(appPid));
    EXPECT_EQ(log.lines().last(), QStringLiteral("read role=AXTextArea editable=true rect=true font=12.5 chars=42"));
    // Thai must not make every UTF-16 unit a character (Qt 6.4's boundary finder did).
    const QString thai = QStringLiteral("ก") + QStringLiteral("👍").repeated(20); // 21 graphemes, 41 code units
    focus(textElement(QStringLiteral("AXTextArea"), thai, 0, QRectF(100, 200, 80, 20), 12.5));
    ASSERT_TRUE(read(appPid));
    EXPECT_EQ(log.lines().last(), QStringLiteral("read role=AXTextArea editable=true rect=true font=12.5 chars=21"));
    // A whole number keeps its ".0", and other values get as many digits as it takes to read the
    // same double back, so 40/3 ends in 4 after a row of threes.
    EXPECT_EQ(AX::formatDouble(13), QStringLiteral("13.0"));
    EXPECT_EQ(AX::formatDouble(10 * 96 / 72.0), QStringLiteral("13.333333333333334"));
    EXPECT_EQ(AX::formatDouble(0), QStringLiteral("0.0"));
}

TEST_F(AXTest, WhiteSpaceOnlyGivesNothingAndNoReadLine)
{
    // The focus is logged before the text is looked at. The text trims to nothing and the read
    // stops there, so the "read" line is never written.
    focus(textElement(QStringLiteral("AXTextField"), QStringLiteral(" \n\t ")));
    EXPECT_FALSE(read(appPid));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("focused=AXTextField")});
}

// Nothing selected, or a selection whose text cannot be had: no read, and no box asked of a caret.
TEST_F(AXTest, AnEmptySelectionIsNoRead)
{
    // `text` separates an empty answer (a null QString) from no answer at all (nullopt); neither
    // gives a read. The box depends on the range alone: length 5 has it asked for, length 0 does
    // not.
    struct Case {
        const char* name;
        std::optional<QString> text;
        AXRange range;
        bool boxAsked;
    };
    const Case cases[] = {
        {"a range without its text", QString(), {3, 5}, true},
        {"no text at all", std::nullopt, {3, 5}, true},
        {"a caret", QString(), {3, 0}, false},
    };
    for (const Case& c : cases) {
        Node n = textElement(QStringLiteral("AXTextArea"), QString());
        // Text and range are set apart from each other here because the helper keeps them in step,
        // and these rows need them to disagree.
        n->selectedText = c.text;
        n->selection = c.range;
        focus(n);
        // The questions add up over reads: the box asked for in the first row would otherwise
        // count against the caret row.
        api.asked.clear();
        EXPECT_FALSE(read(appPid)) << c.name;
        EXPECT_EQ(api.asked.contains(QStringLiteral("bounds")), c.boxAsked) << c.name;
    }
}

TEST_F(AXTest, LongSelectionProbesTwoHundredCharactersAtIndexOneHundred)
{
    // Size 20 only at index 100 of the probe: any other index gives a different answer.
    const QString text(500, u'a');
    // The selection starts at 7, so a probe counted from the start of the element would ask for
    // {0, 200} and get 9.
    Node n = textElement(QStringLiteral("AXTextArea"), text, 7);
    n->font = [](AXRange r) { return r == AXRange{7, 200} ? std::optional<double>(20.0) : std::optional<double>(9.0); };
    focus(n);
    const auto s = read(appPid);
    ASSERT_TRUE(s);
    EXPECT_EQ(api.lastFontRange, (AXRange{7, 200}));
    EXPECT_EQ(s->fontSize, 20.0);
    // The provider reads the size of the probe's middle character.
    EXPECT_EQ(AccessibilityApi::middleOf(200), 100);
}

// Range extents cost a toolkit a box per character (GTK 3: 383 ms for 4800): a long selection is
// measured by a few boxes (its ends, the start of its second line) and the text object's edge,
// a short one by its whole box as before. The result is the whole selection's rectangle. Where the
// selection reaches a second line, the first characters of both lines give the line pitch too.
TEST_F(AXTest, ALongSelectionGetsTheRectangleOfItsWholeRangeFromAFewBoxes)
{
    // A paragraph wrapped at `width` characters of 8 × 18 pixels from (100, 300); the object's
    // frame has a margin of 4.
    struct Case {
        // `asked` is the exact list of ranges measured, in order. With `lineKnown` false the
        // provider cannot say where a line begins, so no second-line box can be asked for.
        const char* name;
        qint64 location, length;
        qint64 width;
        bool lineKnown;
        std::vector<AXRange> asked;
        QRectF rect;
        bool frameOff = false;    // the object's frame is not where its text is (GTK 4)
        bool endsWithBreak = false; // the selection's last character is a line break
    };
    const Case cases[] = {
        {"short: its whole box, and the first characters of its first two lines for the pitch and the font", 7, 200, 60, true, {{7, 1}, {60, 1}, {7, 200}}, QRectF(100, 300, 480, 72)},
        {"223 characters over four lines", 7, 223, 60, true, {{7, 1}, {60, 1}, {229, 1}}, QRectF(100, 300, 484, 72)},
        {"from a line's start to the middle of the fifth", 60, 250, 60, true, {{60, 1}, {120, 1}, {309, 1}}, QRectF(100, 318, 484, 90)},
        {"long on one unwrapped line", 7, 4800, 100000, true, {{7, 1}, {4806, 1}}, QRectF(156, 300, 38400, 18)},
        {"no line known: the frame's edges", 7, 223, 60, false, {{7, 1}, {229, 1}}, QRectF(96, 300, 488, 72)},
        {"a frame off the text: the boxes alone", 7, 223, 60, true, {{7, 1}, {60, 1}, {229, 1}}, QRectF(100, 300, 400, 72), true},
        {"a line break at the end is not measured", 7, 224, 60, true, {{7, 1}, {60, 1}, {229, 1}}, QRectF(100, 300, 484, 72), false, true},
    };
    for (const Case& c : cases) {
        // `length` counts the line break, and the bool is 0 or 1 in the arithmetic: 224 with a
        // break is 223 letters and the break.
        Node n = textElement(QStringLiteral("AXTextArea"), QString(c.length - c.endsWithBreak, u'a') + (c.endsWithBreak ? QStringLiteral("\n") : QString()),
                             c.location);
        // Shared with the function stored in the node, which stays in the window after this round
        // ends.
        auto asked = std::make_shared<std::vector<AXRange>>();
        const auto charBox = [w = c.width](qint64 at) {
            return QRectF(100 + 8 * double(at % w), 300 + 18 * double(at / w), 8, 18);
        };
        // Records the question and answers with the union of the characters' boxes, so a range
        // over several lines gets one rectangle around them all.
        n->bounds = [asked, charBox](AXRange r) {
            asked->push_back(r);
            QRectF box;
            for (qint64 i = r.location; i < r.location + r.length; ++i)
                box = box.united(charBox(i));
            return std::optional<QRectF>(box);
        };
        // Division rounds down to the line's start: character 67 gives 67 / 60 * 60 = 60, the
        // range {60, 60}.
        if (c.lineKnown)
            n->line = [w = c.width](qint64 at) { return std::optional<AXRange>(AXRange{at / w * w, w}); };
        // For 60 characters the frame runs from 96 to 584, 4 beyond the text on both sides. Moved
        // to 0 it ends at 488, left of the last character's right edge at 500, so it cannot hold
        // the text and must be ignored. The cap of 5000 still leaves it wider than the 4800
        // characters selected.
        n->frame = QRectF(c.frameOff ? 0 : 96, 296, 8 * double(std::min<qint64>(c.width, 5000)) + 8, 2000);
        focus(n);
        const auto s = read(appPid);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(*asked, c.asked) << c.name;
        EXPECT_EQ(s->rect, c.rect) << c.name;
        // It covers the whole range's box, and is at most the frame's margins wider.
        QRectF full;
        // The true rectangle, built from all the characters the reader avoided measuring; the
        // final break is left out as it is in the read.
        for (qint64 i = c.location; i < c.location + c.length - c.endsWithBreak; ++i)
            full = full.united(charBox(i));
        // With the frame off the text the few boxes are all there is, and the result is narrower
        // than the truth, 400 against 480, so containment is not asked of that row.
        if (s->rect && !c.frameOff) {
            EXPECT_TRUE(s->rect->contains(full)) << c.name;
            EXPECT_LE(s->rect->width() - full.width(), 8) << c.name;
        }
    }
}

// The font is read at the middle character of what was asked (the provider's rule).
TEST(AXFontSize, ReadAtTheMiddleCharacter)
{
    struct Case {
        qsizetype length;
        qsizetype middle;
    };
    // Half the length, rounded down: 3 gives 1 and 200 gives 100. An empty range has no middle
    // character and gives -1.
    const Case cases[] = {{1, 0}, {0, -1}, {2, 1}, {3, 1}, {200, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(AccessibilityApi::middleOf(c.length), c.middle) << c.length;
}

// Where the size reported and the character's box disagree (a PDF page shown zoomed), the size is
// the one on screen.
TEST_F(AXTest, TheFontSizeOnScreenComesFromTheBoxWhereTheReportedOneCannotBe)
{
    struct Case {
        const char* name;
        double reported;
        std::optional<double> boxHeight;
        double size;
    };
    // The box wins when it is clearly smaller than the reported size: 9 replaces 16, but 12.5 does
    // not. A taller box never wins here, since line spacing alone can make it so.
    const Case cases[] = {
        {"a toolkit's line box", 13, 18, 13},
        {"a tight line", 16, 12.5, 16},
        {"a PDF page at 46 %", 16, 7, 7},
        {"a PDF page at 57 %", 16, 9, 9},
        {"a line twice the size (spacing, another screen's ratio)", 16, 36, 16},
        {"no box", 16, std::nullopt, 16},
    };
    for (const Case& c : cases) {
        Node n = textElement(QStringLiteral("AXStaticText"), QStringLiteral("The quick brown fox"), 0, QRectF(), c.reported);
        // The provider may have no box at all. The read then still succeeds and keeps the reported
        // size.
        n->bounds = [h = c.boxHeight](AXRange r) {
            return h ? std::optional<QRectF>(QRectF(100, 200, 6 * double(r.length), *h)) : std::nullopt;
        };
        focus(n);
        const auto s = read(appPid);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->fontSize, c.size) << c.name;
    }
}

TEST_F(AXTest, EditableRulesInOrder)
{
    struct Case {
        const char* name;
        std::function<Node(AXTest&)> build;
        bool editable;
    };
    // A field's role is enough without any state. A web area is not editable even when it reports
    // the editable state, though that same state makes a group editable. A plain text inside an
    // editable group inherits from it.
    const Case cases[] = {
        {"text field", [](AXTest& t) { return t.textElement(QStringLiteral("AXTextField"), QStringLiteral("x")); }, true},
        {"combo box", [](AXTest& t) { return t.textElement(QStringLiteral("AXComboBox"), QStringLiteral("x")); }, true},
        {"search field", [](AXTest& t) { return t.textElement(QStringLiteral("AXSearchField"), QStringLiteral("x")); }, true},
        {"static text", [](AXTest& t) { return t.textElement(QStringLiteral("AXStaticText"), QStringLiteral("x")); }, false},
        {"editable state", [](AXTest& t) {
             Node n = t.textElement(QStringLiteral("AXGroup"), QStringLiteral("x"));
             n->editable = true;
             return n;
         }, true},
        {"web area in the editable state", [](AXTest& t) {
             Node n = t.textElement(QStringLiteral("AXWebArea"), QStringLiteral("x"));
             n->editable = true;
             return n;
         }, false},
        {"editable ancestor", [](AXTest& t) {
             Node editor = FakeAccessibility::node(QStringLiteral("AXGroup"));
             editor->editable = true;
             FakeAccessibility::adopt(t.window, editor);
             Node n = t.textElement(QStringLiteral("AXStaticText"), QStringLiteral("x"));
             FakeAccessibility::adopt(editor, n);
             return n;
         }, true},
        // Last: it leaves the application under an editable parent.
        {"editable ancestor above the application's root does not count", [](AXTest& t) {
             Node desktop = FakeAccessibility::node(QStringLiteral("AXGroup"));
             desktop->editable = true;
             // Setting the parent alone is enough, as the search for an editable ancestor climbs
             // parents. It must stop at the application and not reach this node.
             t.app->parent = desktop;
             return t.textElement(QStringLiteral("AXStaticText"), QStringLiteral("x"));
         }, false},
    };
    for (const Case& c : cases) {
        // Reads the node itself: no focus to find and no clock to step.
        const auto s = ax.read(c.build(*this));
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->editable, c.editable) << c.name;
    }
}

TEST_F(AXTest, RectangleRules)
{
    // The second screen lies right of x = 1280 and starts above zero, at y = -56, so a negative y
    // can be a valid place.
    FakeScreens two{{captureScreen(), FakeScreens::plain(QRectF(1280, -56, 1920, 1080))}};
    // A second reader with its own screens, on the same provider, clock and log as the fixture's.
    AX wide(api, two, clock, log);
    struct Case {
        const char* name;
        QRectF bounds;
        std::optional<QRectF> rect;
    };
    // Both sides must exceed 2: exactly 2.0 is dropped, 2.5 kept. The box from -40 of width 40
    // ends at x = 0 and shares no area with the screen, so touching is not enough. A dropped
    // rectangle does not fail the read.
    const Case cases[] = {
        {"caret width 2.0", QRectF(100, 100, 2.0, 20), std::nullopt},
        {"height 2.0", QRectF(100, 100, 40, 2.0), std::nullopt},
        {"just over 2", QRectF(100, 100, 2.5, 2.5), QRectF(100, 100, 2.5, 2.5)},
        {"off every screen", QRectF(-500, -500, 40, 20), std::nullopt},
        {"touching the edge only", QRectF(-40, 100, 40, 20), std::nullopt},
        {"second screen", QRectF(2000, -40, 40, 20), QRectF(2000, -40, 40, 20)},
    };
    for (const Case& c : cases) {
        log.clear();
        focus(textElement(QStringLiteral("AXTextArea"), QStringLiteral("word"), 0, c.bounds));
        const auto s = readOn(wide, clock, appPid);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->rect, c.rect) << c.name;
        // The log tells whether the provider gave a box, so it says true even in the rows where
        // the box is then dropped.
        EXPECT_TRUE(log.lines().last().contains(QStringLiteral(" rect=true "))) << c.name;
    }
    // With no screen at all, no rectangle can be on one.
    FakeScreens none;
    EXPECT_EQ(AX(api, none, clock, log).onScreen(QRectF(0, 0, 10, 10)), std::nullopt);
}

TEST_F(AXTest, NoFocusSearchesTheWindowForAWebArea)
{
    Node group = FakeAccessibility::node(QStringLiteral("AXGroup"));
    FakeAccessibility::adopt(window, group);
    Node web = textElement(QStringLiteral("AXWebArea"), QStringLiteral("page text"));
    FakeAccessibility::adopt(group, web);
    // Nothing was given the focus, so the text can come only from a search of the window for a web
    // area, and the log still says that no focus was found.
    const auto s = read(appPid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("page text"));
    EXPECT_FALSE(s->editable);
    EXPECT_EQ(log.lines().first(), QStringLiteral("focused=nil"));
}

TEST_F(AXTest, TheObjectFocusedLastIsTheSecondChoice)
{
    // A text area is not what the window search looks for, so this text can only have come through
    // the element focused last.
    Node n = textElement(QStringLiteral("AXTextArea"), QStringLiteral("elsewhere"));
    api.lastFocused = n;
    const auto s = read(appPid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("elsewhere"));
    EXPECT_EQ(api.timeout, 0.4);
}

TEST_F(AXTest, FindExaminesAtMostThreeHundredElements)
{
    // Both sides of the limit: with the root counted as the first, a web area that is element 300
    // is found and one that is element 301 is not.
    for (const int position : {300, 301}) {
        Node root = FakeAccessibility::node(QStringLiteral("AXGroup"));
        // Breadth-first: the root is element 1, its children 2, 3, ...
        for (int i = 2; i <= position; ++i)
            FakeAccessibility::adopt(root, FakeAccessibility::node(i == position ? QStringLiteral("AXWebArea") : QStringLiteral("AXGroup")));
        EXPECT_EQ(bool(ax.find(AXRole::webArea, root)), position == 300) << position;
    }
}

TEST_F(AXTest, AnEditableAncestorIsLookedForAmongFortyAncestors)
{
    // The top is the outermost of `distance` ancestors: for 40 the loop adds 39 groups under it,
    // and the text's 40th parent is the editable one. At 41 it is out of reach and the text counts
    // as read-only.
    for (const int distance : {40, 41}) {
        Node top = FakeAccessibility::node(QStringLiteral("AXGroup"));
        top->editable = true;
        FakeAccessibility::adopt(window, top);
        Node current = top;
        for (int i = 1; i < distance; ++i) {
            Node child = FakeAccessibility::node(QStringLiteral("AXGroup"));
            FakeAccessibility::adopt(current, child);
            current = child;
        }
        Node n = textElement(QStringLiteral("AXStaticText"), QStringLiteral("x"));
        // The helper put the text under the window; this makes the end of the chain its parent.
        FakeAccessibility::adopt(current, n);
        const auto s = ax.read(n);
        ASSERT_TRUE(s) << distance;
        EXPECT_EQ(s->editable, distance == 40) << distance;
    }
}

TEST_F(AXTest, PasswordFieldsAndOurOwnProcessAreNeverRead)
{
    Node secret = textElement(QStringLiteral("AXSecureTextField"), QStringLiteral("hunter2"));
    focus(secret);
    // A web area in the window must not be read instead.
    textElement(QStringLiteral("AXWebArea"), QStringLiteral("page"));
    EXPECT_FALSE(read(appPid));
    // The role is checked first: the secret is never fetched, not fetched and then thrown away.
    EXPECT_FALSE(api.asked.contains(QStringLiteral("selectedText")));
    // The role can still be learned, so a caller can tell a password field from having no focus.
    EXPECT_EQ(ax.focusedRole(appPid), AXRole::secureTextField);

    api.asked.clear();
    // The application is registered under our own process id, so the refusal below cannot be
    // explained by an unknown application.
    api.apps[ownPid()] = app;
    EXPECT_FALSE(read(ownPid()));
    EXPECT_FALSE(ax.focusedRole(ownPid()));
    // Our own process is turned away before the provider is asked anything at all.
    EXPECT_TRUE(api.asked.isEmpty());
}

// Before any fallback: a password anywhere the focus is, or a text that only masks one, refuses
// every other way; a field that reports its focus and no selection refuses them too.
TEST_F(AXTest, WhatTheFocusSaysRefusesTheFallback)
{
    const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");
    // `refusal` is the state the last read leaves: `secret` for a password or masked text,
    // `nothingSelected` for a field that has the focus and just a caret, `none` where other ways
    // of getting the selection stay open.
    struct Case {
        const char* name;
        std::function<Node()> build; // returns the element the application reports focused
        AX::Refusal refusal;
    };
    // A caret after four characters. `hasFocus` is the element's own word that it is focused,
    // separate from the application naming it below.
    const auto caret = [this](const QString& role, bool hasFocus) {
        Node n = textElement(role, QString());
        n->selection = AXRange{4, 0};
        n->focused = hasFocus;
        return n;
    };
    const Case cases[] = {
        {"a password field", [&] { return textElement(QStringLiteral("AXSecureTextField"), QStringLiteral("hunter2")); },
         AX::Refusal::secret},
        {"a field of bullets", [&] { return textElement(QStringLiteral("AXTextField"), bullets); }, AX::Refusal::secret},
        {"a filler over a focused password field (WebKitGTK)",
         [&] {
             // The reported focus is a plain group; the password field sits two levels below it
             // and is known by its own focused flag. Checking the reported element alone would
             // miss it.
             Node filler = FakeAccessibility::node(QStringLiteral("AXGroup"));
             FakeAccessibility::adopt(window, filler);
             Node section = FakeAccessibility::node(QStringLiteral("AXGroup"));
             FakeAccessibility::adopt(filler, section);
             Node field = FakeAccessibility::node(QStringLiteral("AXSecureTextField"));
             field->focused = true;
             FakeAccessibility::adopt(section, field);
             textElement(QStringLiteral("AXWebArea"), bullets); // never read instead
             return filler;
         },
         AX::Refusal::secret},
        {"a filler over a focused field of asterisks",
         [&] {
             Node filler = FakeAccessibility::node(QStringLiteral("AXGroup"));
             FakeAccessibility::adopt(window, filler);
             // An ordinary text field by role: here the asterisks themselves give the secret away.
             Node field = textElement(QStringLiteral("AXTextField"), QStringLiteral("*****"));
             field->focused = true;
             FakeAccessibility::adopt(filler, field);
             return filler;
         },
         AX::Refusal::secret},
        {"a focused field with a caret", [&] { return caret(QStringLiteral("AXTextField"), true); },
         AX::Refusal::nothingSelected},
        {"a focused text area with a caret", [&] { return caret(QStringLiteral("AXTextArea"), true); },
         AX::Refusal::nothingSelected},
        {"a field remembered, not reported focused now", [&] { return caret(QStringLiteral("AXTextField"), false); },
         AX::Refusal::none},
        {"a read-only text with a caret", [&] { return caret(QStringLiteral("AXStaticText"), true); }, AX::Refusal::none},
        {"an editable section whose paragraph holds text",
         [&] {
             // The section has a caret alone, but text is selected in a paragraph inside it, so it
             // cannot be taken to mean that nothing is selected.
             Node section = caret(QStringLiteral("AXTextArea"), true);
             Node paragraph = textElement(QStringLiteral("AXStaticText"), QStringLiteral("inside"));
             FakeAccessibility::adopt(section, paragraph);
             return section;
         },
         AX::Refusal::none},
        {"an office paragraph just past its neighbour's selection",
         [&] {
             // The second paragraph is editable, focused and holds a caret, which would refuse a
             // plain field. A paragraph is different, because the selection may end in the one
             // above it.
             Node before = textElement(QStringLiteral("AXStaticText"), QStringLiteral("the line above"));
             Node p = caret(QStringLiteral("AXStaticText"), true);
             p->editable = before->editable = true;
             p->paragraph = before->paragraph = true;
             return p;
         },
         AX::Refusal::none},
        {"a focused field with a selection", [&] { Node n = textElement(QStringLiteral("AXTextField"), QStringLiteral("word")); n->focused = true; return n; },
         AX::Refusal::none},
    };
    for (const Case& c : cases) {
        // A web area left by an earlier row would be found by the window search of a later one.
        window->children.clear();
        focus(c.build());
        api.asked.clear();
        // The returned selection does not matter here; the read is made because it sets the
        // refusal asked for next.
        read(appPid);
        EXPECT_EQ(ax.refusal(), c.refusal) << c.name;
        EXPECT_EQ(ax.fallbackRefused(), c.refusal != AX::Refusal::none) << c.name;
        // A secret must end the read before any search of the window, where other text could be
        // picked up in its place.
        if (c.refusal == AX::Refusal::secret) {
            EXPECT_FALSE(api.asked.contains(QStringLiteral("focusedWindow"))) << c.name << ": the window was searched";
        }
    }
    // Surrounding spaces are ignored and the rest must be mask characters throughout: the letters
    // in "**bold**" rule it out, and an empty text masks nothing.
    EXPECT_TRUE(AX::masked(QStringLiteral(" \u25CF\u25CF\u25CF ")));
    EXPECT_TRUE(AX::masked(QStringLiteral("\u2217\u2217")));
    EXPECT_FALSE(AX::masked(QStringLiteral("**bold**")));
    EXPECT_FALSE(AX::masked(QString()));
}

TEST_F(AXTest, WakeOncePerPidNeverOurselvesNeverUntrusted)
{
    Node other = FakeAccessibility::node(QStringLiteral("AXApplication"));
    api.apps[7] = other;
    api.apps[ownPid()] = app;
    // Without trust nothing is woken and the process id is not remembered either, so the same
    // application gets its turn once trust is given.
    api.isTrusted = false;
    ax.wakeWebAccessibility({7, QStringLiteral("Browser")});
    EXPECT_FALSE(other->woken);
    EXPECT_FALSE(ax.asked().contains(7));

    api.isTrusted = true;
    ax.wakeWebAccessibility({7, QStringLiteral("Browser")});
    EXPECT_EQ(api.timeout, 0.3);
    ax.wakeWebAccessibility({7, QStringLiteral("Browser")});
    // Taken after the application was woken. The two calls that follow, one for a known process
    // and one for our own, must leave it unchanged, so those checks come before the trust query.
    const int queries = api.trustQueries;
    ax.wakeWebAccessibility({7, QStringLiteral("Browser")});
    ax.wakeWebAccessibility({ownPid(), QString()});
    EXPECT_EQ(api.trustQueries, queries) << "an application already asked costs no trust query";
    EXPECT_EQ(api.asked.count(QStringLiteral("wakeUp")), 1);
    EXPECT_TRUE(other->woken);
    EXPECT_FALSE(app->woken);
    EXPECT_FALSE(api.asked.contains(QStringLiteral("application %1").arg(ownPid()))) << "our own process is never asked";
    EXPECT_EQ(ax.asked(), QSet<qint32>{7});
}

TEST_F(AXTest, AnElementThatWentAwayIsAFailedRead)
{
    Node n = textElement(QStringLiteral("AXTextArea"), QStringLiteral("words"));
    focus(n);
    // The application still points to the element, but an element that is gone counts as no focus,
    // as the log shows.
    n->gone = true;
    EXPECT_FALSE(read(appPid));
    EXPECT_EQ(log.lines().first(), QStringLiteral("focused=nil"));
}

// U+FFFC is Unicode's object replacement character: in a page's text it holds the place of an
// embedded object such as a paragraph or a link.
const QString ffc = QString(QChar(0xFFFC));

// An element of a page whose selected text is `text` over `range`, standing for `embedded`.
Node webNode(const QString& role, const QString& text, const QList<Node>& embedded, std::optional<QRectF> bounds = std::nullopt,
             std::optional<double> size = std::nullopt)
{
    // The embedded nodes answer to the U+FFFC characters of the text in order, the first for the
    // first. They are linked through `embedded` alone and not put under a parent here.
    Node n = FakeAccessibility::node(role);
    n->selectedText = text;
    n->selection = AXRange{0, text.size()};
    // Without bounds the answer is an empty box at the origin, not a missing one, and it must not
    // pull the selection's rectangle towards (0, 0).
    n->bounds = [bounds](AXRange) { return std::optional<QRectF>(bounds.value_or(QRectF(0, 0, 0, 0))); };
    if (size)
        n->font = [text, size](AXRange) { return text.isEmpty() ? std::nullopt : size; };
    n->embedded = std::vector<Node>(embedded.begin(), embedded.end());
    return n;
}

TEST_F(AXTest, APageIsReadThroughTheObjectsItsTextStandsFor)
{
    const QRectF first(100, 300, 400, 20), second(100, 330, 250, 20);
    // A null `text` means the read must give nothing. `whole` is what the read says of itself:
    // false when some selected part could not be had.
    struct Case {
        const char* name;
        std::function<Node()> build;
        std::optional<QString> text;
        std::optional<QRectF> bounds; // top-left
        bool whole;
    };
    const Case cases[] = {
        {"two paragraphs, on lines of their own, under one box",
         [&] {
             // The page has no box of its own, so its rectangle is the union of the paragraphs':
             // 400 wide and, from 300 to 350, 50 high. Block elements are joined by a line break.
             return webNode(QStringLiteral("AXWebArea"), ffc + ffc,
                            {webNode(QStringLiteral("AXStaticText"), QStringLiteral("end of the first."), {}, first, 15),
                             webNode(QStringLiteral("AXStaticText"), QStringLiteral("Start of"), {}, second, 15)});
         },
         QStringLiteral("end of the first.\nStart of"), first.united(second), true},
        {"a link inside a paragraph stays on its line",
         [&] {
             // A link is not a block: its text replaces the U+FFFC inside the sentence and adds no
             // line break.
             Node link = webNode(QStringLiteral("AXLink"), QStringLiteral("the link"), {}, QRectF(150, 300, 50, 20));
             Node para = webNode(QStringLiteral("AXStaticText"), QStringLiteral("see ") + ffc + QStringLiteral(" here"), {link}, first, 15);
             return webNode(QStringLiteral("AXWebArea"), ffc, {para});
         },
         QStringLiteral("see the link here"), first, true},
        {"a heading and a list item are blocks too",
         [&] {
             return webNode(QStringLiteral("AXWebArea"), ffc + ffc,
                            {webNode(QStringLiteral("AXHeading"), QStringLiteral("Title"), {}, first),
                             webNode(QStringLiteral("AXListItem"), QStringLiteral("item"), {}, second)});
         },
         QStringLiteral("Title\nitem"), first.united(second), true},
        {"only the characters, nothing behind them: nothing read", [&] { return webNode(QStringLiteral("AXWebArea"), ffc + ffc, {}); },
         std::nullopt, std::nullopt, true},
        {"an object that cannot be had: the rest, not the whole",
         [&] {
             // A null node is an object that could not be had. Its neighbour's text is still
             // returned, but the selection is no longer reported as whole.
             return webNode(QStringLiteral("AXWebArea"), ffc + ffc,
                            {Node(), webNode(QStringLiteral("AXStaticText"), QStringLiteral("kept"), {}, second)});
         },
         QStringLiteral("kept"), second, false},
        {"an object that selects nothing adds nothing",
         [&] {
             // An object with an empty selection leaves no blank line behind and does not make the
             // read partial; its box is left out too.
             Node empty = webNode(QStringLiteral("AXStaticText"), QString(), {}, second);
             return webNode(QStringLiteral("AXWebArea"), ffc + ffc, {webNode(QStringLiteral("AXStaticText"), QStringLiteral("one"), {}, first), empty});
         },
         QStringLiteral("one"), first, true},
        {"a long selection: the objects holding its first characters and its last one are measured",
         [&] {
             // The first paragraph is too short to hold the whole beginning of this selection, so
             // the second is measured with it; the third holds the last character.
             return webNode(QStringLiteral("AXWebArea"), ffc + ffc + ffc,
                            {webNode(QStringLiteral("AXStaticText"), QString(150, u'a'), {}, first),
                             webNode(QStringLiteral("AXStaticText"), QString(150, u'b'), {}, second),
                             webNode(QStringLiteral("AXStaticText"), QStringLiteral("far below"), {}, QRectF(100, 700, 300, 20))});
         },
         QString(150, u'a') + u'\n' + QString(150, u'b') + QStringLiteral("\nfar below"),
         first.united(second).united(QRectF(100, 700, 300, 20)), true},
        {"a long selection over many paragraphs: the ones between are not measured",
         [&] {
             // The first paragraph's 250 characters cover the beginning by themselves. The eight
             // in the middle are set wider, from x = 60 to 660, so measuring one of them would
             // show in the rectangle, which must stay 100 to 500.
             QList<Node> paragraphs{webNode(QStringLiteral("AXStaticText"), QString(250, u'a'), {}, first)};
             for (int i = 0; i < 8; ++i)
                 paragraphs << webNode(QStringLiteral("AXStaticText"), QString(40, u'm'), {}, QRectF(60, 360 + 30 * i, 600, 20));
             paragraphs << webNode(QStringLiteral("AXStaticText"), QStringLiteral("the end"), {}, QRectF(100, 700, 300, 20));
             // Ten placeholders for ten paragraphs: the first, the eight between and the last.
             return webNode(QStringLiteral("AXWebArea"), QString(10, ffc.at(0)), paragraphs);
         },
         QString(250, u'a') + QStringLiteral("\nmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm").repeated(8) + QStringLiteral("\nthe end"),
         first.united(QRectF(100, 700, 300, 20)), true},
    };
    for (const Case& c : cases) {
        window->children.clear(); // no other page to fall back on
        Node n = c.build();
        FakeAccessibility::adopt(window, n);
        focus(n);
        const auto s = read(appPid);
        ASSERT_EQ(bool(s), bool(c.text)) << c.name;
        if (!s)
            continue;
        EXPECT_EQ(s->text, *c.text) << c.name;
        EXPECT_EQ(s->wholeSelection, c.whole) << c.name;
        EXPECT_FALSE(s->text.contains(ffc)) << c.name;
        if (c.bounds) {
            ASSERT_TRUE(s->rect) << c.name;
            EXPECT_EQ(*s->rect, *c.bounds) << c.name;
        }
    }
    // The size of the paragraphs' text, not the document's default.
    Node doc = webNode(QStringLiteral("AXWebArea"), ffc, {webNode(QStringLiteral("AXStaticText"), QStringLiteral("words"), {}, first, 20)}, std::nullopt, 12);
    FakeAccessibility::adopt(window, doc);
    focus(doc);
    EXPECT_EQ(read(appPid)->fontSize, 20.0);
}

// Paragraphs of an office document: each reports its own part of the selection.
TEST_F(AXTest, AnOfficeSelectionIsGatheredFromEveryParagraphHoldingPartOfIt)
{
    struct Para {
        QString text;
        qint64 from = 0, to = 0; // selected [from, to); from == to: nothing selected
    };
    // `focused` is the index of the paragraph the application names, where the caret is. It can be
    // at either end of the selection, so neighbours are looked for in both directions.
    struct Case {
        const char* name;
        QList<Para> paragraphs;
        int focused;
        QString text;
        bool whole;
    };
    // In "second para" the range [2, 6) is "cond". Parts are joined by line breaks, and an empty
    // paragraph between two selected ones stays as an empty line. A selection touching the start
    // of the first paragraph in the chain, or the end of the last, cannot be known to be whole,
    // since there is no further neighbour to show where it stops.
    const Case cases[] = {
        {"inside one paragraph", {{"first para", 0, 0}, {"second para", 2, 6}, {"third", 0, 0}}, 1, "cond", true},
        {"the end of one into the next, caret in the second", {{"zero", 0, 0}, {"first para", 6, 10}, {"second para", 0, 3}}, 2, "para\nsec", true},
        {"the same, caret in the first", {{"zero", 0, 0}, {"first para", 6, 10}, {"second para", 0, 3}}, 1, "para\nsec", true},
        {"three, the middle one whole", {{"first", 3, 5}, {"middle", 0, 6}, {"last", 0, 2}}, 2, "st\nmiddle\nla", true},
        {"an empty paragraph inside the selection", {{"first", 3, 5}, {"", 0, 0}, {"last", 0, 2}}, 2, "st\n\nla", true},
        {"a paragraph selected whole, neighbours not", {{"before", 0, 0}, {"whole one", 0, 9}, {"after", 0, 0}}, 1, "whole one", true},
        {"from the first exposed paragraph's start: more may lie above", {{"first para", 0, 10}, {"second", 0, 3}}, 1, "first para\nsec", false},
        {"to the last exposed paragraph's end: more may lie below", {{"first para", 6, 10}, {"second", 0, 6}}, 0, "para\nsecond", false},
    };
    for (const Case& c : cases) {
        QList<Node> nodes;
        for (int i = 0; i < c.paragraphs.size(); ++i) {
            const Para& p = c.paragraphs[i];
            Node n = FakeAccessibility::node(QStringLiteral("AXTextArea"));
            n->paragraph = true;
            // The full length, beside the selected range, is what shows whether the selection runs
            // to the paragraph's end.
            n->characters = p.text.size();
            n->selection = AXRange{p.from, p.to - p.from};
            n->selectedText = p.text.mid(p.from, p.to - p.from);
            n->bounds = [i](AXRange) { return std::optional<QRectF>(QRectF(100, 300 + 20 * i, 200, 18)); };
            if (!nodes.isEmpty()) {
                // Neighbours are reached through these links; the nodes are not placed in the
                // window.
                n->previous = nodes.last();
                nodes.last()->next = n;
            }
            nodes << n;
        }
        focus(nodes[c.focused]);
        const auto s = read(appPid);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->text, c.text) << c.name;
        EXPECT_EQ(s->wholeSelection, c.whole) << c.name;
        ASSERT_TRUE(s->rect) << c.name;
        // Boxes are 18 high and 20 apart, so one line break gives 38 and two give 58, the empty
        // paragraph's line included.
        EXPECT_EQ(s->rect->height(), 18.0 + 20 * (c.text.count(u'\n'))) << c.name;
    }
}

TEST_F(AXTest, AComboBoxIsReadThroughItsFocusedField)
{
    Node combo = FakeAccessibility::node(QStringLiteral("AXComboBox"));
    FakeAccessibility::adopt(window, combo);
    // A button and an unfocused field come before the right one, so picking the first child or the
    // first text field would fail.
    Node button = FakeAccessibility::node(QStringLiteral("AXButton"));
    FakeAccessibility::adopt(combo, button);
    Node other = textElement(QStringLiteral("AXTextField"), QStringLiteral("not focused"));
    FakeAccessibility::adopt(combo, other);
    Node field = textElement(QStringLiteral("AXTextField"), QStringLiteral("needle"));
    field->focused = true;
    FakeAccessibility::adopt(combo, field);
    focus(combo);
    const auto s = read(appPid);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("needle"));
    EXPECT_TRUE(s->editable);
    EXPECT_TRUE(s->rect);
    // The log names the element the application reported, not the field inside that was read.
    EXPECT_EQ(log.lines().first(), QStringLiteral("focused=AXComboBox"));

    // A secret field inside is never read.
    field->role = QStringLiteral("AXSecureTextField");
    EXPECT_FALSE(read(appPid));
}

TEST_F(AXTest, AReadStartsOnALaterTurnAndAsksAgainJustAfterTheKeyboardCameBack)
{
    Node n = textElement(QStringLiteral("AXTextArea"), QStringLiteral("words"));
    std::optional<Selection> result;
    bool done = false;
    // Started without stepping the clock, to see what happens within the caller's own turn:
    // nothing may have been asked yet.
    keep(ax.read(appPid), &result, &done);
    EXPECT_FALSE(done) << "the caller's turn ends before the application is asked";
    EXPECT_TRUE(api.asked.isEmpty());
    // The keyboard has not just come back, so a missing focus is a final answer and no retry holds
    // the read up.
    clock.flush();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result) << "nothing focused";

    // The application takes its focus back 12 ms after the keyboard came back.
    api.waitOn(clock);
    // From this moment a missing focus may be temporary, so the read asks again for a while and
    // does not give up at once.
    api.keyboardReturned(clock.now());
    clock.schedule(12ms, [&] { focus(n); });
    const auto start = clock.now();
    result = readOn(ax, clock, appPid);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("words"));
    // The focus is back after 12 ms; the rest is room for the next retry to notice it.
    EXPECT_LE(clock.now() - start, 20ms);

    // Long after it, nothing focused is the answer at once. The focused widget is destroyed: the
    // desktop-wide element would otherwise answer with it, focused last.
    app->focus = nullptr;
    n->gone = true;
    // Moves well past the time in which a returning keyboard justifies asking again.
    clock.advance(1s);
    const auto later = clock.now();
    EXPECT_FALSE(readOn(ax, clock, appPid));
    // One step of the clock is the least a read can take here, so this means no waiting.
    EXPECT_LE(clock.now() - later, 1ms);

    // An application with no tree on the bus (its bridge off) gets none by waiting.
    api.apps.erase(appPid);
    // The keyboard has just come back again, so only the missing application can explain that the
    // read does not wait.
    api.keyboardReturned(clock.now());
    const auto bare = clock.now();
    EXPECT_FALSE(readOn(ax, clock, appPid));
    EXPECT_LE(clock.now() - bare, 1ms);
}

TEST_F(AXTest, ARetryGoesOnWhenTheProviderSeesTheFocusComeBack)
{
    Node n = textElement(QStringLiteral("AXTextArea"), QStringLiteral("words"));
    api.waitOn(clock);
    api.keyboardReturned(clock.now());
    // 1 ms after the keyboard came back the application has its focus again, and says so.
    clock.schedule(1ms, [&] {
        focus(n);
        // The provider's signal wakes the waiting read at once; setting the focus alone would be
        // noticed at its next timed attempt.
        api.focusGained();
    });
    const auto start = clock.now();
    const auto result = readOn(ax, clock, appPid);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("words"));
    EXPECT_LT(clock.now() - start, 4ms) << "not at the next step of the retry";
    api.focusGained(); // with no read waiting: nothing happens
}

TEST_F(AXTest, AnApplicationThatAnswersSlowlyCostsTheDeadlineThenNothing)
{
    AX reader(api, screens, clock, log);
    Node n = textElement(QStringLiteral("AXTextArea"), QStringLiteral("words"));
    // A sibling chain that never ends, and every answer takes 150 ms.
    n->paragraph = true;
    // All 5 characters are selected, and the paragraph is its own neighbour on both sides, so
    // gathering never meets an unselected end that would stop it.
    n->characters = 5;
    n->previous = n;
    n->next = n;
    focus(n);
    // The time passes inside the question itself, as with an application that is slow to answer,
    // not while the reader waits.
    api.onQuestion = [&] { clock.spend(150ms); };
    const auto start = clock.now();
    const auto s = readOn(reader, clock, appPid);
    // A question already under way is not cut short, so the read may pass its deadline by one
    // answer.
    EXPECT_LE(clock.now() - start, AX::readDeadline + 150ms);
    // Running out of time may give nothing or a part, but a part must never be called whole.
    if (s)
        EXPECT_FALSE(s->wholeSelection);

    // Quick answers: the endless chain is cut at its bound, and the read says it may be partial.
    api.onQuestion = {};
    const auto t = readOn(reader, clock, appPid);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->wholeSelection);
    // The list holds the questions of both reads, so the bound covers the slow and the quick one
    // together.
    EXPECT_LT(api.asked.size(), 2000);
}

}
