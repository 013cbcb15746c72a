#include "overlay/OverlayController.h"

#include "overlay/Metrics.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {
// Core rectangles are y-down: y() is the top edge, y() + height() the bottom one.
double minX(const QRectF& r) { return r.x(); }
double maxX(const QRectF& r) { return r.x() + r.width(); }
double minY(const QRectF& r) { return r.y(); }
double maxY(const QRectF& r) { return r.y() + r.height(); }

// Whether [lo, hi] of a meets b; a zero-length span counts when it lies within b, so that a
// selection one pixel line thin still finds its screen.
bool meets(double aLo, double aHi, double bLo, double bHi)
{
    if (aLo == aHi)
        return aLo >= bLo && aLo <= bHi;
    return std::max(aLo, bLo) < std::min(aHi, bHi);
}

bool intersects(const QRectF& a, const QRectF& b)
{
    return meets(minX(a), maxX(a), minX(b), maxX(b)) && meets(minY(a), maxY(a), minY(b), maxY(b));
}

QRectF intersection(const QRectF& a, const QRectF& b)
{
    const double x0 = std::max(minX(a), minX(b)), x1 = std::min(maxX(a), maxX(b));
    const double y0 = std::max(minY(a), minY(b)), y1 = std::min(maxY(a), maxY(b));
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

constexpr auto grace = 250ms;       // input right after presenting belongs to the gesture that asked for the card
constexpr auto fadeDelay = 280ms;   // the views' exit animation, then the panel goes
constexpr double scrollThreshold = 2; // one wheel notch; trackpad jitter stays below
constexpr double copiedHideAfter = 0.55;
}

OverlayController::OverlayController(Desktop& desktop, Screens& screens, Workspace& workspace, Pasteboard& pasteboard,
                                     Clock& clock, ContentFactory content, Measurer measure)
    : screens_(screens)
    , pasteboard_(pasteboard)
    , clock_(clock)
    , measure_(std::move(measure))
    , panel_(desktop.panel())
    , monitor_(desktop.inputMonitor())
{
    panel_.setContent(content ? content(model_) : nullptr);
    panel_.setIgnoresMouse(true);
    panel_.hide();
    panel_.onClick = [this] { handleClick(); };

    activation_ = workspace.observeActivation([this](std::optional<RunningApp>) { hide(); });
    spaceChange_ = workspace.observeSpaceChange([this] { hide(); });
}

OverlayController::~OverlayController()
{
    cancel(hideWork_);
    cancel(fadeWork_);
    cancel(showWork_);
    removeMonitors();
    panel_.onClick = nullptr;
    panel_.hide();
    panel_.setContent(nullptr); // it reads our model
}

void OverlayController::cancel(Clock::TimerId& timer)
{
    if (timer) {
        clock_.cancel(timer);
        timer = 0;
    }
}

std::optional<Screen> OverlayController::notchScreen(const QList<Screen>& screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first();
}

QSizeF OverlayController::notchSize(const Screen& screen)
{
    return QSizeF(190, std::max(minY(screen.visibleFrame) - minY(screen.frame), 24.0));
}

QRectF OverlayController::clamp(const QRectF& r, const QRectF& bounds)
{
    double x = std::max(minX(r), minX(bounds) + 8);
    x = std::min(maxX(bounds) - r.width() - 8, x);
    double y = minY(r);
    if (y + r.height() > maxY(bounds) - 8)
        y = maxY(bounds) - 8 - r.height();
    if (y < minY(bounds))
        y = minY(bounds);
    return QRectF(x, y, r.width(), r.height());
}

QRectF OverlayController::notchFrame(const Screen& screen) const
{
    const QSizeF n = notchSize(screen);
    const double width = n.width() + 2 * Metrics::ear;
    return QRectF(screen.frame.center().x() - width / 2, minY(screen.frame), width, n.height());
}

void OverlayController::showLoading(const Selection& selection)
{
    cancel(hideWork_);
    model_.animate(ModelAnimation{ModelAnimation::Curve::none}, [&] {
        model_.setCopied(false);
        model_.setScrolls(false);
        model_.setPhase(Phase::loading());
    });

    if (selection.rect) {
        const QRectF rect = *selection.rect;
        const QList<Screen> all = screens_.screens();
        for (const Screen& s : all) {
            if (!intersects(rect, s.frame))
                continue;
            screen_ = s;
            const QRectF& vis = s.visibleFrame;
            const QRectF r = intersects(rect, vis) ? intersection(rect, vis) : rect;

            std::optional<double> given = selection.fontSize;
            if (given && !std::isfinite(*given))
                given.reset(); // a reader's garbage must not reach the line count
            // Readers give font sizes at the primary screen's pixel ratio; this screen's may differ.
            if (given && s.devicePixelRatio > 0)
                *given *= all.first().devicePixelRatio / s.devicePixelRatio;
            double fs = given ? *given : (r.height() < 40 ? r.height() * 0.72 : 15);
            fs = std::min(std::max(fs, 11.0), 28.0);
            // The selected lines' own pitch (logical pixels, as the rectangle); only one the
            // card's text can keep without its lines running into each other.
            std::optional<double> pitch = selection.linePitch;
            if (pitch && !(std::isfinite(*pitch) && *pitch >= fs && *pitch <= fs * 3))
                pitch.reset();
            model_.setStyle(Style::inPlace);
            model_.setFontSize(fs);
            model_.setLinePitch(pitch.value_or(0));
            // 1.38 × fs is the pitch of the placeholder bars; llround rounds halves away from zero.
            model_.setLines(std::clamp<qint64>(std::llround(r.height() / pitch.value_or(fs * 1.38)), 1, 10));

            const double w = std::min(std::min(vis.width() - 24, 900.0), std::max(r.width() + 2 * Metrics::padH, 220.0));
            minHeight_ = r.height() + 2 * Metrics::padV;
            // The card's text (inset by padH, padV) then starts exactly where the selected text does.
            const QRectF frame(minX(r) - Metrics::padH, minY(r) - Metrics::padV, w, minHeight_);
            panel_.setFrame(clamp(frame, vis), false);
            present();
            return; // the loading card keeps this size until the result or a message
        }
    }
    startNotch();
    fit();
}

void OverlayController::startNotch()
{
    const std::optional<Screen> s = notchScreen(screens_.screens());
    if (!s)
        return;
    screen_ = s;
    model_.setStyle(Style::notch);
    model_.setLinePitch(0);
    model_.setNotchHeight(notchSize(*s).height());
    model_.setLines(2);
    minHeight_ = 0;
    panel_.setFrame(notchFrame(*s), false);
    present();
}

void OverlayController::fit()
{
    if (!screen_)
        return;
    const Screen& s = *screen_;
    const bool notch = model_.style() == Style::notch;
    double width = panel_.frame().width();
    double contentWidth = width;
    if (notch) {
        width = model_.phase().message() ? 400 : std::min(s.frame.width() - 40, 560.0);
        contentWidth = width - 2 * Metrics::ear;
    }

    double h = std::ceil(measure_ ? measure_(model_, contentWidth) : 0);
    if (notch)
        h += model_.notchHeight();
    const double maxH = s.visibleFrame.height() * 0.75;
    model_.setScrolls(h > maxH);
    double height = std::min(maxH, h);
    if (height <= minHeight_)
        height = minHeight_;

    if (notch) {
        animate(QRectF(s.frame.center().x() - width / 2, minY(s.frame), width, height));
    } else {
        const QRectF now = panel_.frame();
        animate(clamp(QRectF(minX(now), minY(now), width, height), s.visibleFrame));
    }
}

void OverlayController::animate(const QRectF& frame)
{
    panel_.setFrame(frame, true);
}

void OverlayController::present()
{
    cancel(fadeWork_); // a fade left over from an earlier hide must not take this card away
    panel_.setIgnoresMouse(false);
    panel_.show();
    shownAt_ = clock_.now();
    // One turn later, so the views lay out in their hidden pose first and then animate in.
    if (!model_.shown() && !showWork_) {
        showWork_ = clock_.schedule(0ms, [this] {
            showWork_ = 0;
            model_.setShown(true);
        });
    }
    installMonitors();
}

void OverlayController::installMonitors()
{
    removeMonitors();
    monitor_.start([this](const InputEvent& event) { handleInput(event); });
}

void OverlayController::removeMonitors()
{
    monitor_.stop();
}

void OverlayController::handleInput(const InputEvent& event)
{
    if (clock_.now() - shownAt_ <= grace)
        return;
    if (event.kind == InputEvent::Kind::scroll && std::abs(event.dx) + std::abs(event.dy) < scrollThreshold)
        return;
    hide();
}

void OverlayController::handleClick()
{
    if (const Translation* t = model_.phase().translation()) {
        pasteboard_.setText(t->text);
        model_.setCopied(true);
        scheduleHide(copiedHideAfter);
    } else {
        hide();
    }
}

void OverlayController::showResult(const Translation& translation)
{
    model_.animate(ModelAnimation{ModelAnimation::Curve::easeOut, 0.22}, [&] { model_.setPhase(Phase::done(translation)); });
    fit();
}

void OverlayController::showMessage(const QString& text, const QString& icon, double hideAfter)
{
    if (!model_.shown() && !showWork_)
        startNotch();
    model_.animate(ModelAnimation{ModelAnimation::Curve::easeOut, 0.2}, [&] { model_.setPhase(Phase::message(text, icon)); });
    fit();
    scheduleHide(hideAfter);
}

void OverlayController::scheduleHide(double seconds)
{
    cancel(hideWork_);
    const double ms = std::isfinite(seconds) ? std::max(seconds, 0.0) * 1000 : 0;
    hideWork_ = clock_.schedule(Clock::Ms(std::llround(ms)), [this] {
        hideWork_ = 0;
        hide();
    });
}

void OverlayController::hide()
{
    cancel(hideWork_);
    removeMonitors();
    // A card presented this turn is visible although `shown` is not written yet: hide it too.
    const bool pending = showWork_ != 0;
    cancel(showWork_);
    if (!model_.shown() && !pending)
        return;
    model_.setShown(false);
    panel_.setIgnoresMouse(true);
    cancel(fadeWork_);
    if (!panel_.compositing()) {
        // No compositor, no fading frames: each would show black where it is translucent.
        panel_.hide();
        return;
    }
    if (model_.style() == Style::notch && screen_)
        animate(notchFrame(*screen_)); // retracts into the notch while it fades
    cancel(fadeWork_);
    fadeWork_ = clock_.schedule(fadeDelay, [this] {
        fadeWork_ = 0;
        if (!model_.shown())
            panel_.hide();
    });
}

void OverlayController::hideNow()
{
    cancel(hideWork_);
    removeMonitors();
    cancel(showWork_);
    cancel(fadeWork_);
    model_.animate(ModelAnimation{ModelAnimation::Curve::none}, [&] { model_.setShown(false); });
    panel_.setIgnoresMouse(true);
    panel_.hide();
}
