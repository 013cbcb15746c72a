/*
 * Builds the view tree for a card from its current phase and measures how tall that tree is at a
 * given width. Drawing and measuring share body(), so the fitted height comes from the same rows,
 * fonts and padding that appear on screen; the measuring flag only drops the scroll view and the
 * skeleton's animation. Translation text goes through shownText() first, which shortens huge input
 * and makes control characters visible. body() reads the public fields as it runs, so language,
 * scheme and scroll state must be set before the call.
 */
#include "overlay/CardContent.h"

#include "base/Graphemes.h"
#include "base/L.h"
#include "base/Lang.h"
#include "overlay/CardMeasure.h"
#include "overlay/Metrics.h"
#include "overlay/Skeleton.h"

using namespace view;

QColor CardContent::ink() const
{
    if (scheme == Scheme::dark)
        return Qt::white;
    return Qt::black;
}

namespace {

// Scales the alpha the colour already has rather than replacing it: 0.5 scaled by 0.7 gives 0.35.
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

// The bracketed name of a bidirectional formatting character, or null.
const char* bidiName(char16_t c)
{
    switch (c) {
    case 0x202A: return "LRE";
    case 0x202B: return "RLE";
    case 0x202C: return "PDF";
    case 0x202D: return "LRO";
    case 0x202E: return "RLO";
    case 0x2066: return "LRI";
    case 0x2067: return "RLI";
    case 0x2068: return "FSI";
    case 0x2069: return "PDI";
    default: return nullptr;
    }
}

} // namespace

QString CardContent::shownText(const QString& text)
{
    QStringView head(text);
    bool cut = false;
    // A text of exactly shownLimit units is drawn whole, without an ellipsis.
    if (head.size() > shownLimit) {
        // Only the neighbourhood of the cut is searched: the whole text may be megabytes.
        const QStringView near = head.left(shownLimit + 64);
        // The 64 extra units let the search see whether a grapheme runs across the limit. If one
        // covers units 19998 to 20001, the cut moves back to 19998 instead of splitting it.
        qsizetype end = Graphemes::boundaryAtOrBefore(near, shownLimit);
        // With no boundary above zero the head would be empty, so the cut falls at the limit
        // itself.
        if (end <= 0)
            end = shownLimit;
        head = head.left(end);
        cut = true;
    }
    QString out;
    out.reserve(head.size() + 2);
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char16_t c = head[i].unicode();
        if (c == u'\n' || c == u'\t') {
            out += QChar(c);
        } else if (c == u'\r') {
            if (i + 1 < head.size() && head[i + 1] == u'\n')
                continue; // a CRLF line end is a line end
            out += QChar(0x240D);
        } else if (c < 0x20) {
            // Escape, 0x1B, becomes 0x241B. Newline, tab and carriage return must be tested
            // earlier, or they would be replaced here too.
            out += QChar(char16_t(0x2400 + c)); // the Control Pictures block: ␀ … ␟
        } else if (c == 0x7F) {
            // Delete needs its own case: the offset above would give 0x247F, outside the Control
            // Pictures.
            out += QChar(0x2421);
        } else if (c >= 0x80 && c <= 0x9F) {
            // These have no pictures, so the code is spelled out: 0x85 becomes [U+0085].
            out += QStringLiteral("[U+%1]").arg(QString::number(int(c), 16).toUpper().rightJustified(4, u'0'));
        } else if (const char* name = bidiName(c)) {
            out += u'[' + QLatin1String(name) + u']';
        } else {
            out += QChar(c);
        }
    }
    if (cut)
        out += QChar(0x2026);
    return out;
}

View CardContent::body() const
{
    const bool notch = state.model.style() == Style::notch;
    const QColor ink = this->ink();
    std::vector<View> rows;
    if (state.phase.isLoading()) {
        Skeleton s;
        s.lines = state.model.lines();
        s.fs = fs();
        s.color = ink;
        s.animated = !measuring && !state.model.staticRender;
        // A still skeleton gets -1, the value for bars that have not begun to pulse.
        s.onFor = s.animated ? skeletonOnFor : -1;
        rows.push_back(s.body().tag(QStringLiteral("skeleton")));
    } else if (const Phase::Message* msg = state.phase.message()) {
        const TextStyle style{13, Weight::medium};
        rows.push_back(hstack(VAlign::firstBaseline, 8, {
                                  symbol(msg->icon, 13, ink).tag(QStringLiteral("message.icon")),
                                  text(msg->text, style, ink).tag(QStringLiteral("message.text")),
                              })
                           .tag(QStringLiteral("message")));
    } else if (const Translation* t = state.phase.translation()) {
        TextStyle body{fs(), Weight::regular, fs() * 0.22};
        if (!notch && state.model.linePitch() > 0)
            body.lineHeight = state.model.linePitch(); // the selected lines' own: the card covers them line for line
        View textView = text(shownText(t->text), body, ink).tag(QStringLiteral("text")).frame(fullWidth());
        // The fallback state is not stored, so each body() call without scrollState starts with a
        // new one; an offset that must last needs the owner's state.
        if (state.scrolls && !measuring)
            textView = view::scroll(textView, scrollState ? scrollState : std::make_shared<ScrollState>(), withOpacity(ink, 0.35))
                           .tag(QStringLiteral("scroll"));
        const TextStyle small{10, Weight::medium};
        // Dimmer than the text, yet well past 4.5:1 on both schemes: "Copied" is the only sign
        // that a click copied.
        const QColor dim = withOpacity(ink, footerOpacity);
        const QString pair = Lang::shortCode(t->source) + QStringLiteral(" → ") + Lang::shortCode(t->target);
        View footer = hstack(VAlign::center, 5, {
            text(pair, small, dim).tag(QStringLiteral("footer.pair")),
            spacer(8),
            symbol(state.model.copied() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 10, dim)
                .tag(QStringLiteral("footer.icon")),
            text(state.model.copied() ? say(QStringLiteral("Скопировано"), QStringLiteral("Copied"))
                          : say(QStringLiteral("клик — копировать"), QStringLiteral("click to copy")),
                 small, dim)
                .tag(QStringLiteral("footer.label")),
        });
        rows.push_back(textView);
        rows.push_back(footer.tag(QStringLiteral("footer")));
    }
    // This padding is part of the measured height, so a caller of measure() must not add it again.
    const Edges pad = notch ? Edges{4, 14, 12, 14} : Edges{Metrics::padV, Metrics::padH, Metrics::padV, Metrics::padH};
    return vstack(HAlign::leading, notch ? 8 : 5, std::move(rows)).padding(pad).frame(fullWidth()).tag(QStringLiteral("content"));
}

QString CardContent::say(const QString& ru, const QString& en) const
{
    return lang ? L(*lang, ru, en) : en;
}

double CardContent::measure(const OverlayModel& model, double width, const Context& context, const Lang* lang)
{
    // CardContent keeps a reference to the state, so it needs a named local; a temporary passed to
    // the constructor would be gone before body() runs.
    const CardState state = CardState::of(model);
    CardContent content(state);
    content.lang = lang;
    content.measuring = true;
    FrameSizing fixed;
    fixed.width = width;
    // The ideal height: what a proposal of unlimited height gives.
    return view::measure(content.body().frame(fixed), Proposal{width, std::nullopt}, context).height();
}

// Passes no language, so the footer is measured with its English labels.
double measureCardContent(const OverlayModel& model, double width)
{
    return CardContent::measure(model, width, Context{});
}
