// The controller's own cost: showResult with its fit for the longest translation (4800
// characters), over the in-memory desktop with a stub measurer; and, where an X display is
// present, one real show and hide of the panel (map, first paint request, unmap).

#include "controller/ControllerStubs.h"
#include "support/fakes/FakeClock.h"
#include "support/fakes/FakeDesktop.h"
#include "support/fakes/FakePasteboard.h"
#include "overlay/CardMeasure.h"
#include "overlay/OverlayController.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11EventHub.h"
#include "platform/linux/X11Panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <cmath>

namespace {

// Made on first use, so that the stock benchmark main can stay.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "controller_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // never destroyed: it must outlive every static
    (void)app;
}

// Lines of 7.5-point characters at the width, 20 points each, plus a 24-point footer.
double stubMeasure(const OverlayModel& model, double width)
{
    const Translation* t = model.phase().translation();
    const double chars = t ? t->text.size() : 10;
    return std::ceil(chars * 7.5 / std::max(width, 1.0)) * 20 + 24;
}

Translation longTranslation()
{
    QString text;
    while (text.size() < 4800)
        text += QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. ");
    text.truncate(4800);
    return Translation{text, QStringLiteral("en"), QStringLiteral("ru")};
}

void showResultAndFit(benchmark::State& state, bool notch, OverlayController::Measurer measure = stubMeasure,
                      bool freshText = false)
{
    ensureApplication();
    FakeDesktop desktop;
    FakeScreens screens;
    screens.list = {makeScreen(1512, 982)};
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakeClock clock;
    OverlayController controller(desktop, screens, workspace, pasteboard, clock,
                                 [](OverlayModel&) { return std::make_unique<StubContent>(); }, measure);
    Selection selection;
    selection.text = QStringLiteral("text");
    if (!notch)
        selection.rect = QRectF(200, 500, 400, 40);
    controller.showLoading(selection);
    clock.flush();
    Translation t = longTranslation();
    int round = 0;
    for (auto _ : state) {
        // A new text each time, so that no laid-out text is reused from the round before.
        if (freshText)
            t.text[0] = QChar(u'А' + (round++ % 32));
        controller.showResult(t);
        benchmark::DoNotOptimize(desktop.fakePanel.frame());
        desktop.fakePanel.frames.clear();
    }
}

void BM_ShowResultFitNotch(benchmark::State& state)
{
    showResultAndFit(state, true);
}
BENCHMARK(BM_ShowResultFitNotch);

void BM_ShowResultFitInPlace(benchmark::State& state)
{
    showResultAndFit(state, false);
}
BENCHMARK(BM_ShowResultFitInPlace);

// The same with the card's real text layout doing the measuring: the cost of fit() in use.
void BM_ShowResultFitRealLayout(benchmark::State& state)
{
    showResultAndFit(state, state.range(0) != 0, measureCardContent, true);
}
BENCHMARK(BM_ShowResultFitRealLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One map and unmap of the real panel, events processed until X has seen both.
void BM_X11PanelShowHide(benchmark::State& state)
{
    ensureApplication();
    if (!X11Connection::connection()) {
        state.SkipWithError("no X display");
        return;
    }
    X11EventHub events;
    X11Desktop desktop(events);
    Panel& panel = desktop.panel();
    panel.setContent(std::make_unique<StubContent>());
    panel.setFrame(QRectF(400, 400, 460, 120), false);
    for (auto _ : state) {
        panel.show();
        QCoreApplication::processEvents();
        panel.hide();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_X11PanelShowHide)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
