// One frame of the card, the controller's measuring pass, and the whole image run.
#include "base/Lang.h"
#include "base/Log.h"
#include "overlay/CardMeasure.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "overlay/OverlayView.h"
#include "snapshot/Snapshot.h"
#include "support/fakes/FakeClock.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString longText()
{
    QString s;
    while (s.size() < 4800)
        s += QStringLiteral("Хорошие инструменты не мешают. Выделите абзац, нажмите клавишу и читайте дальше. ");
    return s.left(4800);
}

// A shown result card in place, painted at the panel's size on a 2× screen.
void BM_PaintFrame(benchmark::State& state)
{
    OverlayModel model;
    model.setPhase(Phase::done({QStringLiteral("Хорошие инструменты не мешают. Выделите абзац, нажмите клавишу и читайте "
                                               "дальше.\n\nНикаких окон, переключения вкладок и копирования туда-сюда."),
                                "en", "ru"}));
    model.setShown(true);
    FakeClock clock;
    OverlayView overlay(model, clock);
    overlay.scheme = view::Scheme::dark;
    const double scale = double(state.range(0));
    QImage frame(int(578 * scale), int(186 * scale), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(scale);
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        overlay.paint(p, QSizeF(578, 186));
    }
}
BENCHMARK(BM_PaintFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A frame of the entrance, where a compositor runs (opacity, scale and blur under way) and where
// none does (the whole card, opaque), at the panel's size on a 1x and a 2x screen.
void BM_PaintEntranceFrame(benchmark::State& state)
{
    OverlayModel model;
    model.setPhase(Phase::done({QStringLiteral("Хорошие инструменты не мешают. Выделите абзац, нажмите клавишу и читайте "
                                               "дальше."),
                                "en", "ru"}));
    FakeClock clock;
    OverlayView overlay(model, clock);
    overlay.scheme = view::Scheme::light;
    overlay.setCompositing(state.range(1) != 0);
    model.setShown(true);
    QImage frame(int(610 * state.range(0)), int(218 * state.range(0)), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(double(state.range(0)));
    {
        QPainter p(&frame);
        overlay.paint(p, QSizeF(578, 186)); // takes in shown = true: the spring starts now
    }
    clock.spend(std::chrono::milliseconds(60));
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.translate(16, 16);
        overlay.paint(p, QSizeF(578, 186));
    }
}
BENCHMARK(BM_PaintEntranceFrame)->ArgsProduct({{1, 2}, {1, 0}})->ArgNames({"scale", "compositor"})->Unit(benchmark::kMicrosecond);

// What fit() asks for a 4800-character translation; a different width each time, so that no
// layout is reused.
void BM_MeasureLongTranslation(benchmark::State& state)
{
    OverlayModel model;
    QString text = longText();
    int i = 0;
    for (auto _ : state) {
        // A new text each time: no layout of an earlier pass can be reused.
        state.PauseTiming();
        text[0] = QChar(u'А' + (i++ % 32));
        model.setPhase(Phase::done({text, "en", "ru"}));
        state.ResumeTiming();
        benchmark::DoNotOptimize(measureCardContent(model, 536));
    }
}
BENCHMARK(BM_MeasureLongTranslation)->Unit(benchmark::kMicrosecond);

// A translation of range(0) characters arriving: the controller's measuring pass and the first
// frame of the card on a 2× screen (all the main thread does before the card appears), each
// time for a new text so that nothing laid out is reused. A huge one costs what its head does.
void BM_ResultArrives(benchmark::State& state)
{
    QString text(qsizetype(state.range(0)), u'x');
    for (qsizetype i = 7; i < text.size(); i += 8)
        text[i] = u' ';
    OverlayModel model;
    model.setShown(true);
    FakeClock clock;
    OverlayView overlay(model, clock);
    overlay.scheme = view::Scheme::dark;
    QImage frame(int(578 * 2), int(700 * 2), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text[0] = QChar(u'А' + (i++ % 32));
        state.ResumeTiming();
        model.setPhase(Phase::done({text, "en", "ru"}));
        model.setScrolls(true);
        benchmark::DoNotOptimize(measureCardContent(model, 560));
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        overlay.paint(p, QSizeF(578, 700));
    }
}
BENCHMARK(BM_ResultArrives)->Arg(4800)->Arg(20000)->Arg(7'500'000)->Unit(benchmark::kMillisecond);

// Every later frame of that card (its exit animation): the laid-out head is reused.
void BM_HugeCardFrame(benchmark::State& state)
{
    OverlayModel model;
    model.setPhase(Phase::done({QString(7'500'000, u'x'), "en", "ru"}));
    model.setScrolls(true);
    model.setShown(true);
    FakeClock clock;
    OverlayView overlay(model, clock);
    overlay.scheme = view::Scheme::dark;
    QImage frame(int(578 * 2), int(700 * 2), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        overlay.paint(p, QSizeF(578, 700));
    }
}
BENCHMARK(BM_HugeCardFrame)->Unit(benchmark::kMillisecond);

void BM_SnapshotRun(benchmark::State& state)
{
    QTemporaryDir dir;
    SettingsDefaults defaults;
    SystemEnv env;
    Log log(Log::defaultPath());
    const Lang lang(defaults, env, log);
    // The "готово:" lines go nowhere while timing.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state)
        Snapshot::render(dir.path(), lang, QStringLiteral("Super+E"));
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}
BENCHMARK(BM_SnapshotRun)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
