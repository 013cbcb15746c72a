#include "overlay/OverlayView.h"

#include "overlay/Metrics.h"
#include "overlay/NotchShape.h"
#include "overlay/VisualEffect.h"
#include "view/Effects.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

using namespace view;
using namespace std::chrono_literals;

namespace {

constexpr double hiddenBlur = 5;
constexpr double shadowBlur = 9; // the shadow reaches about 14 points beyond the card
constexpr auto frameInterval = 16ms;

NotchShape notchShape()
{
    return NotchShape{Metrics::ear, 22};
}

// Which view the content is: a change of case replaces it, with a fade.
int identity(const Phase& p)
{
    return int(p.value.index());
}

// `top` composited over `bottom`, both unpremultiplied.
QColor sourceOver(const QColor& top, const QColor& bottom)
{
    const float at = top.alphaF(), ab = bottom.alphaF() * (1 - at), a = at + ab;
    if (a <= 0)
        return Qt::transparent;
    const auto mix = [&](float t, float b) { return (t * at + b * ab) / a; };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()), a);
}

// The animations run on the program's clock; the view library takes its instants as offsets.
view::TimePoint onTimeline(Clock::TimePoint at)
{
    return view::TimePoint(at.time_since_epoch());
}

} // namespace

OverlayView::OverlayView(OverlayModel& model, Clock& clock)
    : model_(model), clock_(clock), seen_(Seen::of(model)), shown_(0.3, 0.86, model.shown() ? 1 : 0)
{
    skeletonOn_ = onTimeline(clock_.now());
    modelChanges_ = model_.observe([this] { willChange(); });
}

OverlayView::~OverlayView()
{
    clock_.cancel(syncTimer_);
    clock_.cancel(tickTimer_);
}

// Observers are told before each write. What changed since the last notice is the previous
// write, made under the animation noted then; take it in now, and note this write's.
void OverlayView::willChange()
{
    sync();
    pending_ = model_.animation();
    if (!syncTimer_)
        syncTimer_ = clock_.schedule(0ms, [this] {
            syncTimer_ = 0;
            sync();
            if (invalidate)
                invalidate();
        });
}

void OverlayView::sync()
{
    Seen now = Seen::of(model_);
    apply(seen_, now, pending_);
    seen_ = std::move(now);
    ensureTicking();
}

void OverlayView::apply(const Seen& before, const Seen& after, const ModelAnimation& animation)
{
    const TimePoint now = onTimeline(clock_.now());
    const bool still = animation.curve == ModelAnimation::Curve::none;
    if (before.shown != after.shown) {
        if (still)
            shown_.jump(after.shown ? 1 : 0);
        else
            shown_.retarget(after.shown ? 1 : 0, now);
        if (still || !after.shown)
            fadingOut_.reset();
    }
    if (!(before.phase == after.phase)) {
        scroll_->offset = 0;
        if (after.phase.isLoading() && !before.phase.isLoading())
            skeletonOn_ = now; // a new skeleton: its bars start from `off`
        if (animation.curve == ModelAnimation::Curve::easeOut && identity(before.phase) != identity(after.phase)
            && after.shown) {
            fadingOut_ = before;
            fade_ = Tween(0, 1, now, animation.duration, CubicBezier::easeOut());
        } else if (identity(before.phase) != identity(after.phase)) {
            fadingOut_.reset();
        }
    }
}

bool OverlayView::needsFrames(TimePoint now) const
{
    if (!shown_.settled(now))
        return true;
    if (fadingOut_ && !fade_.finished(now))
        return true;
    const bool visible = shown_.target() > 0;
    return visible && seen_.phase.isLoading() && !model_.staticRender;
}

void OverlayView::ensureTicking()
{
    if (tickTimer_ || !needsFrames(onTimeline(clock_.now())))
        return;
    tickTimer_ = clock_.schedule(frameInterval, [this] {
        tickTimer_ = 0;
        if (fadingOut_ && fade_.finished(onTimeline(clock_.now())))
            fadingOut_.reset();
        if (invalidate)
            invalidate();
        ensureTicking();
    });
}

Scheme OverlayView::effectiveScheme() const
{
    if (scheme)
        return *scheme;
    if (desktopDark_)
        return *desktopDark_ ? Scheme::dark : Scheme::light;
    if (qGuiApp && QGuiApplication::palette().color(QPalette::Window).lightness() < 128)
        return Scheme::dark;
    return qGuiApp ? Scheme::light : Scheme::dark;
}

View OverlayView::content(const Seen& seen, TimePoint now) const
{
    const CardState state{model_, seen.phase, seen.scrolls};
    CardContent c(state);
    c.lang = lang;
    c.scheme = effectiveScheme();
    c.skeletonOnFor = seconds(skeletonOn_, now);
    c.scrollState = scroll_;
    View v = c.body();
    if (model_.style() == Style::notch)
        v = v.padding(Edges{model_.notchHeight(), Metrics::ear, 0, Metrics::ear});
    return v;
}

View OverlayView::body() const
{
    const TimePoint now = onTimeline(clock_.now());
    const bool staticRender = model_.staticRender;
    const bool notch = model_.style() == Style::notch;
    const Scheme sch = effectiveScheme();
    const bool dark = sch == Scheme::dark;

    // Without a compositor nothing may need alpha: translucent pixels show black there. The
    // panel's shape mask cuts the outline, so the background fills the whole rectangle (no
    // antialiased edge to fringe), a thin contrasting border stands in for the shadow, and the
    // card neither fades nor blurs: the panel is mapped exactly while the card is visible.
    const bool flat = !compositing_ && !staticRender;

    // The background is filled in the card's outline with antialiased edges; the content, which
    // never reaches the outline, is clipped to it without a layer. The same picture as clipping
    // the whole stack, at a fraction of the cost per frame.
    const Shape outline = notch ? notchShape().shape() : Shape::roundedRect(Metrics::radius);
    const Shape backgroundShape = flat ? Shape::rect() : outline;
    // Both styles take the appearance's colours: the top-centre card has no screen notch to
    // blend with on these desktops, and a black slab would stand out on a light one.
    View background;
    if (staticRender || !compositing_) {
        const float level = dark ? 0.14f : 0.985f;
        background = fill(backgroundShape, QColor::fromRgbF(level, level, level));
    } else {
        const QColor textBackground = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white);
        QColor tint = textBackground;
        tint.setAlphaF(0.6f);
        // One fill of the two layers' blend, made opaque: X11 blurs nothing behind a window,
        // so any translucency would let the selected text below show through the card.
        QColor blend = sourceOver(tint, VisualEffect::color(sch));
        blend.setAlphaF(1);
        background = fill(outline, blend);
    }

    View inner = content(seen_, now);
    if (fadingOut_ && !fade_.finished(now)) {
        const double p = fade_.value(now);
        inner = zstack(Alignment::topLeading(), {content(*fadingOut_, now).opacity(1 - p), inner.opacity(p)});
    }

    View card = zstack(Alignment::topLeading(), {background.tag(QStringLiteral("background")), inner.clip(outline, false)});
    // The outline's line: a contrasting border in place of the shadow without a compositor, a
    // hairline with one.
    QColor line = dark ? QColor(Qt::white) : QColor(Qt::black);
    line.setAlphaF(flat ? (dark ? 0.32f : 0.28f) : 0.14f);
    card = card.overlay(strokeBorder(outline, line, flat ? 1 : 0.5).tag(QStringLiteral("border")));
    const bool shadow = compositing_ && !staticRender;
    if (shadow) {
        // The window server's shadow around the visible pixels, drawn by us where a compositor
        // blends the panel's margin with the desktop.
        const QColor shade = QColor(0, 0, 0, dark ? 110 : 64);
        card = card.background(custom([notch, shade](QPainter& p, const QSizeF& size) {
                                   const QRectF r = notch ? QRectF(Metrics::ear, 0, size.width() - 2 * Metrics::ear, size.height())
                                                          : QRectF(QPointF(0, 0), size);
                                   drawShadow(p, r, notch ? 22 : Metrics::radius, shadowBlur, shade, 2);
                               }).tag(QStringLiteral("shadow")));
    }

    const double s = flat ? 1 : shown_.settled(now) ? shown_.target() : shown_.value(now);
    auto effect = std::make_shared<EffectElement>();
    effect->child = card;
    effect->opacity = std::clamp(s, 0.0, 1.0);
    const double hiddenScale = notch ? 0.94 : 0.985;
    effect->scaleX = effect->scaleY = hiddenScale + (1 - hiddenScale) * s;
    effect->anchor = notch ? UnitPoint::top() : UnitPoint::topLeading();
    effect->blur = std::max(0.0, hiddenBlur * (1 - s));
    if (effect->blur < 0.05)
        effect->blur = 0;
    effect->overflow = shadow ? std::ceil(shadowBlur * 1.5) + 2 : 0;
    return View(effect).tag(QStringLiteral("card"));
}

void OverlayView::paint(QPainter& painter, const QSizeF& size)
{
    sync();
    // Without a compositor the panel is mapped only while the card is visible, and an empty
    // frame would show black.
    const bool flat = !compositing_ && !model_.staticRender;
    if (!flat && shown_.value(onTimeline(clock_.now())) <= 0.001 && shown_.target() == 0)
        return; // nothing to see
    const Layout l = layout(body(), size, context);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view::paint(painter, l, context);
    painter.restore();
}

void OverlayView::press(const QPointF&)
{
    // A copy: the handler may replace onClick or destroy this view.
    if (auto handler = onClick)
        handler();
}

QPainterPath OverlayView::outline(const QSizeF& size) const
{
    const QRectF r(QPointF(0, 0), size);
    if (model_.style() == Style::notch)
        return notchShape().path(r);
    return continuousRoundedRect(r, Metrics::radius);
}

void OverlayView::setCompositing(bool compositing)
{
    if (compositing_ == compositing)
        return;
    compositing_ = compositing;
    if (invalidate)
        invalidate();
}

void OverlayView::setDarkAppearance(std::optional<bool> dark)
{
    if (desktopDark_ == dark)
        return;
    desktopDark_ = dark;
    if (invalidate)
        invalidate();
}

void OverlayView::wheel(const QPointF&, double dy)
{
    if (!seen_.scrolls || !seen_.phase.translation())
        return;
    const double before = scroll_->offset;
    scroll_->offset = std::clamp(before + dy, 0.0, scroll_->maxOffset);
    if (scroll_->offset != before && invalidate)
        invalidate();
}

double OverlayView::frameEasing(double progress) const
{
    return CubicBezier::panelFrame()(progress);
}
