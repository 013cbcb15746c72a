// Warm AX.read over AT-SPI: a GTK 3 entry and text view (editable, read-only, 4800 characters, a
// wrapped paragraph selected over 200 and 223 characters), a
// Firefox page (three paragraphs and a link, selected whole) and a GNOME Text Editor (GTK 4) line.
// Run under scripts/headless-session:
//   scripts/headless-session -- build/bench/capture/capture_bench
#include "base/Log.h"
#include "capture/AX.h"
#include "capture/Fixture.h"
#include "apps/readers/RealApp.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/QtScreens.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

// Timing starts only at the state loop, so starting the fixture and waiting for it to answer stay
// out of the figure. Any selection counts as ready here: the text read is not compared with
// `text`.
void readSelection(benchmark::State& state, const char* focus, const QString& text, const char* select, bool wrap = false)
{
    QStringList arguments{QStringLiteral("--focus"), QString::fromLatin1(focus), QStringLiteral("--text"), text,
                          QStringLiteral("--select"), QString::fromLatin1(select)};
    if (wrap)
        arguments << QStringLiteral("--wrap");
    TextFixture fixture(arguments);
    AtspiAccessibility api;
    QtScreens screens;
    QtClock clock;
    Log log(Log::defaultPath()); // as the program logs
    AX ax(api, screens, clock, log);
    // The read is a coroutine; waitFor runs the event loop until it finishes, so each timed pass
    // is one complete read, not just its start.
    const auto read = [&] { return QCoro::waitFor(ax.read(fixture.pid())); };
    // A just-started fixture may have no selection to give yet, so empty reads are repeated every
    // 20 ms for up to 5 seconds.
    QDeadlineTimer deadline(5000);
    while (!read() && !deadline.hasExpired())
        QThread::msleep(20);
    // Reached after success as well as after the time-out, so one more read has to succeed before
    // timing begins.
    if (!read()) {
        state.SkipWithError("no selection over AT-SPI");
        return;
    }
    for (auto _ : state) {
        auto s = read();
        benchmark::DoNotOptimize(s);
    }
}

// A real application, its selection made by `select` once it shows `want`.
void readApplication(benchmark::State& state, RealApp& app, const QStringList& keys, const QString& want)
{
    // An application that never shows a window ends the benchmark as skipped; the return keeps the
    // timed loop from running.
    if (!app.waitForWindow(60000)) {
        state.SkipWithError("no window");
        return;
    }
    app.activate();
    AtspiAccessibility api;
    QtScreens screens;
    QtClock clock;
    Log log(Log::defaultPath()); // as the program logs
    AX ax(api, screens, clock, log);
    const auto read = [&] { return QCoro::waitFor(ax.read(app.pid())); };
    QDeadlineTimer deadline(20000);
    std::optional<Selection> s;
    // `s` starts empty, so at least one round runs. A read that gives another text, such as a
    // half-loaded page, counts as not ready.
    for (int i = 0; !(s && s->text == want) && !deadline.hasExpired(); ++i) {
        // Keys pressed before the content has loaded can be lost, so they go out again on rounds
        // 0, 10, 20 and so on: at 50 ms a round, every half second plus the time of ten reads.
        if (i % 10 == 0)
            app.keys(keys);
        QThread::msleep(50);
        s = read();
    }
    // The loop also ends on the deadline, so the last read decides whether it worked.
    if (!s || s->text != want) {
        state.SkipWithError("the selection was not read");
        return;
    }
    for (auto _ : state) {
        auto r = read();
        benchmark::DoNotOptimize(r);
    }
}

void firefoxPage(benchmark::State& state)
{
    RealApp app(QStringLiteral("firefox-esr"),
                {QStringLiteral("-profile"), QStringLiteral("$PROFILE"), QStringLiteral("-no-remote"),
                 QStringLiteral("file://" QUILLBAY_SOURCE_DIR "/tests/apps/readers/page.html")},
                QStringLiteral("Quill page"));
    readApplication(state, app, {QStringLiteral("ctrl+a")},
                    QStringLiteral("First paragraph of the page with a link inside it.\nSecond paragraph follows here.\n"
                                   "Third paragraph closes the page."));
}

void gtk4Editor(benchmark::State& state)
{
    // Declared before the application, so the folder is removed only after `app` is destroyed.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("quillbay-bench.txt")));
    file.open(QIODevice::WriteOnly);
    file.write("The first line of the note\nThe second line of the note\n");
    // Closing flushes the buffered text to disk before the editor is started on the file.
    file.close();
    RealApp app(QStringLiteral("gnome-text-editor"), {QStringLiteral("--standalone"), QStringLiteral("--ignore-session"), file.fileName()},
                QStringLiteral("quillbay-bench"));
    // ctrl+Home puts the caret at the start and shift+End extends to the end of that line, so the
    // expected text has no newline.
    readApplication(state, app, {QStringLiteral("ctrl+Home"), QStringLiteral("shift+End")}, QStringLiteral("The first line of the note"));
}

}

// Each repetition calls the function afresh, so the application is started anew for it; only the
// aggregates over the five are printed.
BENCHMARK(firefoxPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(gtk4Editor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
const QString fox = QStringLiteral("The quick brown fox jumps over the lazy dog");
// The sentence of bench/e2e/measure.sh's long row, 4800 characters selected whole.
const QString longText = QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. ").repeated(100).left(4800);

// The end offset is exclusive: 4:19 of this sentence is "quick brown fox", 15 characters.
BENCHMARK_CAPTURE(readSelection, entry, "entry", fox, "4:19")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(readSelection, textview, "textview", fox, "4:19")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(readSelection, readonly, "readonly", fox, "4:19")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(readSelection, textview4800, "textview", longText, "all")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// A paragraph wrapped over several lines: at 200 characters its whole box is asked, past that a few boxes.
const QString paragraph = QStringLiteral("The quick brown fox jumps over the lazy dog while the reader measures where it is. ").repeated(4);
BENCHMARK_CAPTURE(readSelection, wrapped200, "textview", paragraph, "9:209", true)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// 232 - 9 = 223 characters, within the paragraph's 4 × 83 = 332.
BENCHMARK_CAPTURE(readSelection, wrapped223, "textview", paragraph, "9:232", true)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // The reader logs every read: keep that out of the user's log.
    QTemporaryDir state;
    // Must come before the benchmarks run, since they call Log::defaultPath().
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
