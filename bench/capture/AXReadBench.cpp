// Warm AX.read of a GTK entry and text view over AT-SPI. Run under scripts/headless-session:
//   scripts/headless-session -- build/bench/capture/capture_bench
#include "capture/AX.h"
#include "capture/Fixture.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/QtScreens.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

void readSelection(benchmark::State& state, const char* focus)
{
    TextFixture fixture({QStringLiteral("--focus"), QString::fromLatin1(focus), QStringLiteral("--text"),
                         QStringLiteral("The quick brown fox jumps over the lazy dog"), QStringLiteral("--select"), QStringLiteral("4:19")});
    AtspiAccessibility api;
    QtScreens screens;
    QtClock clock;
    AX ax(api, screens, clock);
    const auto read = [&] { return QCoro::waitFor(ax.read(fixture.pid())); };
    QDeadlineTimer deadline(5000);
    while (!read() && !deadline.hasExpired())
        QThread::msleep(20);
    if (!read()) {
        state.SkipWithError("no selection over AT-SPI");
        return;
    }
    for (auto _ : state) {
        auto s = read();
        benchmark::DoNotOptimize(s);
    }
}

}

BENCHMARK_CAPTURE(readSelection, entry, "entry")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(readSelection, textview, "textview")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // The reader logs every read: keep that out of the user's log.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
