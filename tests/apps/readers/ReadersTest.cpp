// The reader (the real AT-SPI provider and AX) against the applications people read in, installed
// from Debian's archive, each driven as a user would drive it. Every case states what a user
// selected and what the read must give; the cases run under one private desktop per group.
#include "RealApp.h"
#include "capture/AX.h"
#include "capture/Fixture.h"
#include "fakes/MemoryLog.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/QtScreens.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

constexpr int startTimeoutMs = 60000;
// A deadline, not a delay: a browser under a loaded machine can take this long to put its page on the bus.
constexpr int readTimeoutMs = 30000;
const QString ffc = QString(QChar(0xFFFC));

// Ends the whole program when a read never comes back: a frozen reader is the fault.
class Watchdog {
public:
    Watchdog(int ms, const char* what)
        : thread([this, ms, what] {
              std::unique_lock lock(mutex);
              if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; })) {
                  std::fprintf(stderr, "FROZEN: %s did not return within %d ms\n", what, ms);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

class Readers : public ::testing::Test {
public:
    std::optional<Selection> read(qint32 pid)
    {
        Watchdog watchdog(20000, "a read");
        std::optional<Selection> s = QCoro::waitFor(ax.read(pid));
        return s;
    }
    // Selects and reads until the selection satisfies `wanted` (an application builds its tree
    // and loads its document after it shows its window, and drops keys meanwhile); the last read.
    template <typename Wanted>
    std::optional<Selection> readUntil(qint32 pid, Wanted wanted, const std::function<void()>& select = {},
                                       int timeoutMs = readTimeoutMs)
    {
        std::optional<Selection> s;
        int attempt = 0;
        // Paced: a real application's tree is walked at each look, and the selection made again
        // at every tenth.
        if (waitUntil([&] {
                if (select && attempt++ % 10 == 0)
                    select();
                s = read(pid);
                return s && wanted(*s);
            }, timeoutMs, WhileWaiting::runEvents, 50))
            return s;
        // What the reader saw, for the failure's message.
        std::fprintf(stderr, "last reads: %s\n", log.lines().mid(log.lines().size() - 4).join(QStringLiteral(" | ")).toUtf8().constData());
        return s;
    }
    std::optional<Selection> readText(qint32 pid, const QString& text, const std::function<void()>& select = {})
    {
        return readUntil(pid, [&](const Selection& s) { return s.text == text; }, select);
    }
    // The core's rectangle back in X root device pixels.
    static QRectF device(const QRectF& rect)
    {
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        return QRectF(rect.topLeft() * ratio, rect.size() * ratio);
    }
    static QByteArray primary()
    {
        return runProcess(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")}, {.timeoutMs = 5000})
            .outputIfSucceeded();
    }
    // Line breaks as one: toolkits put paragraphs apart by one or two.
    static QString lines(QString s)
    {
        s.replace(QRegularExpression(QStringLiteral("\\s*\\n\\s*")), QStringLiteral("\n"));
        return s.trimmed();
    }
    // Paragraphs on screen, from the component interface (tests/apps/readers/boxes.py).
    static QList<QRect> paragraphBoxes(qint32 pid)
    {
        QList<QRect> boxes;
        const QByteArray out = runProcess(QStringLiteral("/usr/bin/python3"),
                                          {QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/apps/readers/boxes.py"), QString::number(pid)},
                                          {.timeoutMs = 10000})
                                   .outputIfSucceeded();
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 5 && f[0] == "BOX")
                boxes << QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        }
        return boxes;
    }
    static QString page()
    {
        return QStringLiteral("file://" QUILLBAY_SOURCE_DIR "/tests/apps/readers/page.html");
    }

    QtClock clock;
    AtspiAccessibility api;
    QtScreens screens;
    MemoryLog log;
    AX ax{api, screens, clock, log};
};

const QString pageText = QStringLiteral(
    "First paragraph of the page with a link inside it.\n"
    "Second paragraph follows here.\n"
    "Third paragraph closes the page.");

// A web page read as a user selects it: the text of the paragraphs, never the characters that
// stand for them, and the card's rectangle over the selected paragraphs.
struct Browser {
    const char* name;
    QString program;
    QStringList arguments;
    QString window;
    bool shiftExtends; // shift+arrows extend a clicked selection without caret browsing
};

QList<Browser> browsers()
{
    QStringList chromium{QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--disable-gpu"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--password-store=basic"), QStringLiteral("--user-data-dir=$PROFILE")};
    if (::geteuid() == 0)
        chromium.prepend(QStringLiteral("--no-sandbox"));
    return {
        {"firefox", QStringLiteral("firefox-esr"), {QStringLiteral("-profile"), QStringLiteral("$PROFILE"), QStringLiteral("-no-remote")},
         QStringLiteral("Quill page"), true},
        {"chromium", QStringLiteral("chromium"), chromium, QStringLiteral("Quill page"), false},
    };
}

void readsPages(Readers& t, const Browser& b, bool mouse)
{
    RealApp app(b.program, b.arguments + QStringList{Readers::page()}, b.window);
    ASSERT_TRUE(app.waitForWindow(startTimeoutMs)) << b.name;
    app.activate();
    const QRect frame = app.geometry();

    struct Case {
        const char* name;
        std::function<void()> select;
        std::function<bool(const Selection&)> wanted;
        int paragraphs;
        int first = 0; // the first selected paragraph
    };
    QList<QRect> boxes;
    QList<Case> cases;
    cases << Case{"keyboard: the whole page", [&] { app.keys({QStringLiteral("ctrl+a")}); },
                  [](const Selection& s) { return s.text == pageText; }, 3};
    if (mouse) {
        // Where the paragraphs are, once the page is on the bus.
        waitUntil([&] { return (boxes = Readers::paragraphBoxes(app.pid())).size() >= 3; }, readTimeoutMs, WhileWaiting::runEvents, 100);
        if (boxes.size() >= 3) {
            const auto at = [](const QRect& box, int dx) {
                return QStringList{QString::number(box.x() + dx), QString::number(box.center().y())};
            };
            cases << Case{"mouse: three clicks on one paragraph",
                          [&, at] {
                              xdotool(QStringList{QStringLiteral("mousemove")} + at(boxes[1], 20));
                              xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                                       QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
                          },
                          [](const Selection& s) { return s.text == QStringLiteral("Second paragraph follows here."); }, 1, 1};
            const auto clickThenKeys = [&, at](int paragraph, QStringList keys) {
                xdotool(QStringList{QStringLiteral("mousemove")} + at(boxes[paragraph], 1));
                xdotool({QStringLiteral("click"), QStringLiteral("1")});
                app.keys(keys);
            };
            if (b.shiftExtends)
            cases << Case{"keyboard: a click, then shift+End",
                          [=] { clickThenKeys(0, {QStringLiteral("shift+End")}); },
                          [](const Selection& s) { return s.text == pageText.section(u'\n', 0, 0); }, 1};
            if (b.shiftExtends)
            cases << Case{"keyboard: a click, then shift+Down and shift+End",
                          [=] { clickThenKeys(1, {QStringLiteral("shift+Down"), QStringLiteral("shift+End")}); },
                          [](const Selection& s) { return s.text == pageText.section(u'\n', 1, 2); }, 2, 1};
            cases << Case{"mouse: dragged across two paragraphs",
                          [&, at] {
                              xdotool(QStringList{QStringLiteral("mousemove")} + at(boxes[0], 60));
                              xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
                              xdotool(QStringList{QStringLiteral("mousemove")} + at(boxes[1], 90));
                              xdotool(QStringList{QStringLiteral("mousemove")} + at(boxes[1], 100));
                              xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
                          },
                          [](const Selection& s) {
                              const QStringList l = s.text.split(u'\n');
                              return l.size() == 2 && pageText.section(u'\n', 0, 0).endsWith(l[0]) && l[0].size() > 3
                                     && pageText.section(u'\n', 1, 1).startsWith(l[1]) && l[1].size() > 3;
                          },
                          2};
        }
        EXPECT_GE(boxes.size(), 3) << b.name << ": the page's paragraphs are not on the bus";
    }
    for (const Case& c : cases) {
        const auto s = t.readUntil(app.pid(), c.wanted, c.select);
        ASSERT_TRUE(s) << b.name << ": " << c.name;
        EXPECT_TRUE(c.wanted(*s)) << b.name << ": " << c.name << ": " << s->text.toStdString();
        EXPECT_FALSE(s->text.contains(ffc)) << b.name << ": " << c.name;
        EXPECT_FALSE(s->editable) << b.name << ": " << c.name;
        EXPECT_TRUE(s->wholeSelection) << b.name << ": " << c.name;
        EXPECT_TRUE(s->fontSize) << b.name << ": " << c.name;
        ASSERT_TRUE(s->rect) << b.name << ": " << c.name;
        const QRectF r = Readers::device(*s->rect);
        // Over the page, below the browser's own bars, as tall as the selected lines.
        EXPECT_TRUE(QRectF(frame).contains(r)) << b.name << ": " << c.name;
        EXPECT_GT(r.y(), frame.y() + 40) << b.name << ": " << c.name;
        EXPECT_GE(r.height(), c.paragraphs * 20 - 4) << b.name << ": " << c.name;
        EXPECT_LE(r.height(), c.paragraphs * 60) << b.name << ": " << c.name;
        // Over exactly the selected paragraphs' lines.
        if (boxes.size() >= c.first + c.paragraphs) {
            EXPECT_NEAR(r.top(), boxes[c.first].top(), 6) << b.name << ": " << c.name;
            EXPECT_NEAR(r.bottom(), boxes[c.first + c.paragraphs - 1].bottom(), 6) << b.name << ": " << c.name;
        }
        // What the browser itself put on PRIMARY after a mouse selection, line for line.
        if (QByteArray(c.name).startsWith("mouse"))
            EXPECT_EQ(Readers::lines(s->text), Readers::lines(QString::fromUtf8(Readers::primary()))) << b.name << ": " << c.name;
    }
}

TEST_F(Readers, Firefox)
{
    readsPages(*this, browsers()[0], true);
}

TEST_F(Readers, Chromium)
{
    readsPages(*this, browsers()[1], true);
}

// GNOME Text Editor (GTK 4): no Collection, SHOWING only on the window, no focus events, and no
// screen coordinates. The focused editor is found and the card goes over the selected line.
TEST_F(Readers, Gtk4Editor)
{
    QFile file(QDir::temp().filePath(QStringLiteral("quillbay-gte-%1.txt").arg(::getpid())));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("The first line of the note\nThe second line of the note\n");
    file.close();
    RealApp app(QStringLiteral("gnome-text-editor"), {QStringLiteral("--standalone"), QStringLiteral("--ignore-session"), file.fileName()},
                QStringLiteral("quillbay-gte"));
    ASSERT_TRUE(app.waitForWindow(startTimeoutMs));
    app.activate();
    const QRect frame = app.geometry();
    struct Case {
        const char* name;
        QStringList keys;
        QString text;
        int lines;
    };
    const Case cases[] = {
        {"one line", {QStringLiteral("ctrl+Home"), QStringLiteral("shift+End")}, QStringLiteral("The first line of the note"), 1},
        {"two lines", {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down"), QStringLiteral("shift+End")},
         QStringLiteral("The first line of the note\nThe second line of the note"), 2},
    };
    for (const Case& c : cases) {
        const auto s = readText(app.pid(), c.text, [&] { app.keys(c.keys); });
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->text, c.text) << c.name;
        EXPECT_TRUE(s->editable) << c.name;
        EXPECT_TRUE(s->wholeSelection) << c.name;
        ASSERT_TRUE(s->rect) << c.name;
        const QRectF r = device(*s->rect);
        EXPECT_TRUE(QRectF(frame).contains(r)) << c.name;
        EXPECT_GT(r.y(), frame.y() + 30) << c.name; // below the header bar
        EXPECT_GE(r.height(), c.lines * 12) << c.name;
        EXPECT_LE(r.height(), c.lines * 40) << c.name;
        EXPECT_GE(r.width(), 100) << c.name;
    }
    file.remove();
}

// LibreOffice Writer exposes each paragraph as an object that reports only its own part of a
// selection: the read gathers them all, or says it may not hold the whole selection.
TEST_F(Readers, LibreOfficeWriter)
{
    const QString name = QStringLiteral("quillbay-writer-%1").arg(::getpid());
    QFile file(QDir::temp().filePath(name + QStringLiteral(".txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray content = "Opening line of the letter.\nFirst paragraph in the writer document.\nSecond paragraph follows it here.\nThird one ends it.\n";
    file.write(content);
    file.close();
    RealApp app(QStringLiteral("soffice"), {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                                            QStringLiteral("-env:UserInstallation=file://$PROFILE"), file.fileName()},
                name);
    ASSERT_TRUE(app.waitForWindow(startTimeoutMs));
    app.activate();
    const QRect frame = app.geometry();
    struct Case {
        const char* name;
        QStringList keys;
        QString text;
        bool whole;
    };
    const QString down = QStringLiteral("Down"), right = QStringLiteral("Right");
    const Case cases[] = {
        {"inside one paragraph", {QStringLiteral("ctrl+Home"), down, QStringLiteral("ctrl+Right"), QStringLiteral("shift+ctrl+Right"), QStringLiteral("shift+ctrl+Right")},
         QStringLiteral("paragraph in"), true},
        {"from the middle of one paragraph into the next", {QStringLiteral("ctrl+Home"), down, right, right, right, QStringLiteral("shift+Down"), QStringLiteral("shift+Right")},
         QStringLiteral("st paragraph in the writer document.\nSeco"), true},
        {"three paragraphs, the middle one whole", {QStringLiteral("ctrl+Home"), down, QStringLiteral("End"), QStringLiteral("Left"), QStringLiteral("shift+Down"), QStringLiteral("shift+Down"), QStringLiteral("shift+Home"), QStringLiteral("shift+Right")},
         QStringLiteral(".\nSecond paragraph follows it here.\nT"), true},
        {"from the top of the document: more may lie above what is exposed",
         {QStringLiteral("ctrl+Home"), QStringLiteral("shift+Down"), QStringLiteral("shift+End")},
         QStringLiteral("Opening line of the letter.\nFirst paragraph in the writer document."), false},
    };
    for (const Case& c : cases) {
        const auto s = readText(app.pid(), c.text, [&] { app.keys(c.keys); });
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->text, c.text) << c.name;
        EXPECT_TRUE(s->editable) << c.name;
        EXPECT_EQ(s->wholeSelection, c.whole) << c.name;
        ASSERT_TRUE(s->rect) << c.name;
        EXPECT_TRUE(QRectF(frame).intersects(device(*s->rect))) << c.name;
    }
    // Reading changed nothing in the document.
    const auto all = readUntil(app.pid(), [](const Selection& s) { return s.text.count(u'\n') == 3; },
                               [&] { app.keys({QStringLiteral("ctrl+a")}); });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text, QString::fromUtf8(content).trimmed());
    file.remove();
}

// A Qt find bar (KWrite): the combo box and its line edit both say they are focused, and so do
// the tab and the panes around them; the line edit is read.
TEST_F(Readers, QtFindBar)
{
    QFile file(QDir::temp().filePath(QStringLiteral("quillbay-fp-%1.txt").arg(::getpid())));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Some text to search in.\n");
    file.close();
    RealApp app(QStringLiteral("kwrite"), {file.fileName()}, QStringLiteral("quillbay-fp"));
    ASSERT_TRUE(app.waitForWindow(startTimeoutMs));
    app.activate();
    ASSERT_TRUE(readText(app.pid(), QStringLiteral("needle words"), [&] {
        app.keys({QStringLiteral("ctrl+f"), QStringLiteral("ctrl+a")});
        app.type(QStringLiteral("needle words"));
        app.keys({QStringLiteral("ctrl+a")});
    }));
    // A reader that saw no focus event (started after the bar was opened) searches the tree,
    // which meets the combo box first.
    AtspiAccessibility freshApi;
    AX fresh(freshApi, screens, clock, log);
    Watchdog watchdog(20000, "a read");
    const auto s = QCoro::waitFor(fresh.read(app.pid()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("needle words"));
    EXPECT_TRUE(s->editable);
    ASSERT_TRUE(s->rect);
    EXPECT_TRUE(QRectF(app.geometry()).contains(device(*s->rect)));
    file.remove();
}

// A paragraph of 223 characters selected in a wrapped GTK 3 text view: the read's rectangle is
// the whole selection's, as the range's own extents give it, measured from a few boxes.
TEST_F(Readers, Gtk3WrappedParagraphOverTwoHundredCharacters)
{
    const QString paragraph = QStringLiteral(
        "Quillbay reads the selection where it is, and this paragraph is long enough to wrap over several lines of the "
        "text view, so that the card that shows its translation has to cover all of them and not only the start of the "
        "first line as it did before.");
    const qint64 from = 9, length = 223;
    ASSERT_GE(paragraph.size(), from + length);
    const QString selected = paragraph.mid(from, length).trimmed();
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("textview"), QStringLiteral("--wrap"), QStringLiteral("--text"),
                         paragraph, QStringLiteral("--select"), QStringLiteral("%1:%2").arg(from).arg(from + length)});
    ASSERT_TRUE(fixture.ready());
    const auto s = readText(fixture.pid(), selected);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->rect);
    // The range's extents, asked whole of the same object (what a short selection gets).
    const AXElement el = api.focusedElement(fixture.pid());
    const auto full = api.bounds(el, AXRange{from, length});
    ASSERT_TRUE(full);
    ASSERT_GT(full->height(), 3 * 14) << "the paragraph did not wrap";
    EXPECT_NEAR(s->rect->top(), full->top(), 2);
    EXPECT_NEAR(s->rect->bottom(), full->bottom(), 2);
    EXPECT_NEAR(s->rect->left(), full->left(), 2);
    // The widest line reaches the wrap edge: at most the view's margin past the range's box.
    EXPECT_GE(s->rect->right(), full->right() - 2);
    EXPECT_LE(s->rect->right(), full->right() + 16);
}

// Evince shows the page zoomed out and reports the PDF's own font size (12 pt): the size read is
// the one on screen, the page's zoom times the document's size.
TEST_F(Readers, EvinceZoomedOut)
{
    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog");
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("fox.pdf"));
    ASSERT_TRUE(runProcess(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(QUILLBAY_SOURCE_DIR "/tests/apps/readers/makepdf.py"), pdf, sentence},
                           {.timeoutMs = 10000})
                    .succeeded());
    RealApp app(QStringLiteral("evince"), {pdf}, QStringLiteral("fox.pdf"));
    ASSERT_TRUE(app.waitForWindow(startTimeoutMs));
    app.activate();
    app.keys({QStringLiteral("ctrl+minus")});
    const auto s = readText(app.pid(), sentence, [&] { app.keys({QStringLiteral("ctrl+a")}); });
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->fontSize);
    // The sentence's width on screen over its width at 100 % is the zoom: 237.432 points in 12-point
    // Helvetica, by the font's metrics. (The page object's own box is not where the page is drawn.)
    ASSERT_TRUE(s->rect); // the range's own extents: the selection is short
    const double zoom = s->rect->width() / (237.432 * 96 / 72);
    ASSERT_LT(zoom, 0.9) << "the page is not zoomed out";
    const double glyphs = 12.0 * 96 / 72 * zoom;
    EXPECT_NEAR(*s->fontSize, glyphs, 0.15 * glyphs) << "zoom " << zoom;
    EXPECT_TRUE(QRectF(app.geometry()).contains(device(*s->rect)));
}

// A GTK 3 entry with non-ASCII text selected whole answers the same attribute run for every
// offset: the read still comes back, within its deadline, and the next one works too.
TEST_F(Readers, Gtk3EntryWithCyrillicText)
{
    const QString sentence = QStringLiteral("Съешь же ещё этих мягких булок, да вот.");
    ASSERT_EQ(sentence.size(), 39);
    TextFixture fixture({QStringLiteral("--focus"), QStringLiteral("entry"), QStringLiteral("--text"), sentence,
                         QStringLiteral("--select"), QStringLiteral("0:39")});
    ASSERT_TRUE(fixture.ready());
    for (int press = 1; press <= 2; ++press) {
        QElapsedTimer timer;
        timer.start();
        const auto s = readText(fixture.pid(), sentence);
        ASSERT_TRUE(s) << press;
        EXPECT_EQ(s->text, sentence) << press;
        EXPECT_TRUE(s->fontSize) << press;
        EXPECT_TRUE(s->editable) << press;
        ASSERT_TRUE(s->rect) << press;
        EXPECT_NEAR(device(*s->rect).x(), fixture.selectionRect().x(), 2) << press;
        EXPECT_NEAR(device(*s->rect).width(), fixture.selectionRect().width(), 2) << press;
        if (press == 2) // the application is on the bus by now: one read
            EXPECT_LT(timer.elapsed(), AX::readDeadline.count() + 1000) << press;
    }
}

}
