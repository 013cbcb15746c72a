#include "overlay/CardContent.h"

#include "base/L.h"
#include "base/Lang.h"
#include "overlay/CardMeasure.h"
#include "overlay/Metrics.h"
#include "overlay/Skeleton.h"

using namespace view;

CardState CardState::of(const OverlayModel& m)
{
    CardState s;
    s.phase = m.phase();
    s.style = m.style();
    s.fontSize = m.fontSize();
    s.lines = m.lines();
    s.shown = m.shown();
    s.copied = m.copied();
    s.scrolls = m.scrolls();
    s.notchHeight = m.notchHeight();
    s.staticRender = m.staticRender;
    return s;
}

QColor CardContent::ink() const
{
    if (m.style == Style::notch || scheme == Scheme::dark)
        return Qt::white;
    return Qt::black;
}

namespace {

QColor withOpacity(QColor c, double a)
{
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

FrameSizing fullWidth()
{
    FrameSizing f;
    f.maxWidth = infinity;
    f.alignment = Alignment::topLeading();
    return f;
}

} // namespace

View CardContent::body() const
{
    const bool notch = m.style == Style::notch;
    const QColor ink = this->ink();
    std::vector<View> rows;
    if (m.phase.isLoading()) {
        Skeleton s;
        s.lines = m.lines;
        s.fs = fs();
        s.color = ink;
        s.animated = !measuring && !m.staticRender;
        s.onFor = s.animated ? skeletonOnFor : -1;
        rows.push_back(s.body().tag(QStringLiteral("skeleton")));
    } else if (const Phase::Message* msg = m.phase.message()) {
        const TextStyle style{13, Weight::medium};
        rows.push_back(hstack(VAlign::firstBaseline, 8, {
                                  symbol(msg->icon, 13, ink).tag(QStringLiteral("message.icon")),
                                  text(msg->text, style, ink).tag(QStringLiteral("message.text")),
                              })
                           .tag(QStringLiteral("message")));
    } else if (const Translation* t = m.phase.translation()) {
        TextStyle body{fs(), Weight::regular, fs() * 0.22};
        View textView = text(t->text, body, ink).tag(QStringLiteral("text")).frame(fullWidth());
        if (m.scrolls && !measuring)
            textView = view::scroll(textView, scrollState ? scrollState : std::make_shared<ScrollState>(), withOpacity(ink, 0.35))
                           .tag(QStringLiteral("scroll"));
        const TextStyle small{10, Weight::medium};
        const QColor dim = withOpacity(ink, 0.4);
        const QString pair = Lang::shortCode(t->source) + QStringLiteral(" → ") + Lang::shortCode(t->target);
        View footer = hstack(VAlign::center, 5, {
            text(pair, small, dim).tag(QStringLiteral("footer.pair")),
            spacer(8),
            symbol(m.copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 10, dim)
                .tag(QStringLiteral("footer.icon")),
            text(m.copied ? L(QStringLiteral("Скопировано"), QStringLiteral("Copied"))
                          : L(QStringLiteral("клик — копировать"), QStringLiteral("click to copy")),
                 small, dim)
                .tag(QStringLiteral("footer.label")),
        });
        rows.push_back(textView);
        rows.push_back(footer.tag(QStringLiteral("footer")));
    }
    const Edges pad = notch ? Edges{4, 14, 12, 14} : Edges{Metrics::padV, Metrics::padH, Metrics::padV, Metrics::padH};
    return vstack(HAlign::leading, notch ? 8 : 5, std::move(rows)).padding(pad).frame(fullWidth()).tag(QStringLiteral("content"));
}

double CardContent::measure(const OverlayModel& model, double width, const Context& context)
{
    const CardState state = CardState::of(model);
    CardContent content(state);
    content.measuring = true;
    FrameSizing fixed;
    fixed.width = width;
    // The ideal height: what a proposal of unlimited height gives.
    return view::measure(content.body().frame(fixed), Proposal{width, std::nullopt}, context).height();
}

double measureCardContent(const OverlayModel& model, double width)
{
    return CardContent::measure(model, width, Context{});
}
