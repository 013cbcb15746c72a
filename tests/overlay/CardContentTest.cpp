/*
 * Checks what the overlay card draws for each kind of model state: loading bars, a finished
 * translation with its footer, and a message row. A test fills an OverlayModel, the fixture turns
 * it into a view and lays it out at a given width, and the assertions find boxes by tag and read
 * their frames or the elements inside them. CardContent::measure is compared with sums worked out
 * by hand from the paddings, font sizes and gaps, which holds because the fixed engine gives known
 * character and line sizes. Two tests need no layout: one reads the skeleton's opacity directly,
 * the other walks the notch outline point by point.
 */
#include "base/Lang.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
#include "fakes/FixedTextEngine.h"
#include "overlay/CardContent.h"
#include "overlay/CardMeasure.h"
#include "overlay/NotchShape.h"
#include "overlay/Skeleton.h"

#include <gtest/gtest.h>

using namespace view;
using namespace Qt::StringLiterals;

namespace {

// The card content laid out with the fixed text engine: every number below is exact.
class CardContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.variables.insert("QUILLBAY_LANG", "en");
    }

    // A height of 0 means the natural one: the view is measured at this width with the height left
    // open, then laid out in exactly that. A positive height stands for a card smaller or larger
    // than its content, as when it scrolls.
    Layout lay(const OverlayModel& m, double width, bool measuring = false, double height = 0)
    {
        const CardState state = CardState::of(m);
        CardContent c(state);
        c.lang = &lang;
        c.measuring = measuring;
        const View v = c.body();
        const double h = height > 0 ? height : view::measure(v, {width, std::nullopt}, ctx).height();
        return layout(v, {width, h}, ctx);
    }
    // The widths of the bars are drawn as horizontal scales, so they are read from the effect
    // directly under each tag. The cast is unchecked: wrapping the bar in another element first
    // would break this helper.
    static std::vector<double> scales(const Layout& l)
    {
        std::vector<double> out;
        for (const Box* b : l.box.findAll("bar"))
            out.push_back(static_cast<const EffectElement*>(b->children[0].element)->scaleX);
        return out;
    }
    // A missing tag gives a marker string, so a comparison fails with a readable value instead of
    // following a null box.
    static QString textOf(const Layout& l, const char* tag)
    {
        const Box* b = l.box.find(tag);
        return b ? static_cast<const TextElement*>(b->children[0].element)->string : QStringLiteral("<none>");
    }
    static QString symbolOf(const Layout& l, const char* tag)
    {
        const Box* b = l.box.find(tag);
        return b ? static_cast<const SymbolElement*>(b->children[0].element)->name : QStringLiteral("<none>");
    }

    FakeDefaults defaults;
    FakeEnv env;
    MemoryLog log;
    // Must stay below the three fakes it is built from, since members are initialised in order of
    // declaration.
    Lang lang{defaults, env, log};
    FixedTextEngine engine;
    Context ctx{&engine};
};

TEST_F(CardContentTest, NotchLoadingCardHasTwoBarsOfItsSize)
{
    OverlayModel m;
    m.setStyle(Style::notch);
    m.setLines(2);
    const Layout l = lay(m, 536);
    const auto bars = l.box.findAll("bar");
    ASSERT_EQ(bars.size(), 2u);
    // The notch sizes are shares of its 14-point font: bar 0.8 × 14 = 11.2, gap 0.58 × 14 = 8.12,
    // corner radius 0.3 × 14 = 4.2, and 0.15 × 14 = 2.1 above and below the bars.
    EXPECT_DOUBLE_EQ(bars[0]->frame.height(), 11.2);
    EXPECT_DOUBLE_EQ(bars[1]->frame.top() - bars[0]->frame.bottom(), 8.12);
    EXPECT_DOUBLE_EQ(bars[0]->frame.left(), 14);
    EXPECT_DOUBLE_EQ(bars[0]->frame.width(), 536 - 28);
    const auto* fillBox = &bars[0]->children[0].children[0].children[0];
    const auto* shape = static_cast<const ShapeElement*>(fillBox->element);
    EXPECT_DOUBLE_EQ(shape->shape.radius(), 4.2);
    EXPECT_TRUE(shape->shape.continuous());
    EXPECT_EQ(scales(l), (std::vector<double>{1.0, 0.55}));
    EXPECT_DOUBLE_EQ(CardContent::measure(m, 536, ctx), 4 + 2.1 + 11.2 + 8.12 + 11.2 + 2.1 + 12);
}

TEST_F(CardContentTest, BarWidthsFollowTheLineCount)
{
    // Bars cycle through 1.0, 0.93, 0.97 and 0.9, and the last of several is 0.55. Six lines show
    // the cycle starting again at the fifth bar; a single bar stays full width.
    const struct {
        qint64 lines;
        std::vector<double> widths;
    } cases[] = {
        {1, {1.0}},
        {5, {1.0, 0.93, 0.97, 0.9, 0.55}},
        {6, {1.0, 0.93, 0.97, 0.9, 1.0, 0.55}},
    };
    for (const auto& c : cases) {
        OverlayModel m;
        m.setFontSize(20);
        m.setLines(c.lines);
        const Layout l = lay(m, 300);
        EXPECT_EQ(scales(l), c.widths) << c.lines;
        // In place: one bar and gap make the 1.38 × fs pitch the controller estimates lines with.
        const auto bars = l.box.findAll("bar");
        if (bars.size() > 1) {
            EXPECT_NEAR(bars[1]->frame.top() - bars[0]->frame.top(), 1.38 * 20, 1e-9);
        }
        EXPECT_DOUBLE_EQ(bars[0]->frame.left(), 9);
        // At 20 points a bar is 16 and a gap 11.6, so five lines give 6 + 6 + 80 + 46.4 + 6 =
        // 144.4.
        EXPECT_DOUBLE_EQ(CardContent::measure(m, 300, ctx), 6 + 0.3 * 20 + c.lines * 16 + (c.lines - 1) * 11.6 + 6);
    }
}

TEST_F(CardContentTest, BarsStayDimWhenStillOrMeasured)
{
    Skeleton s{3, 15, Qt::white, false, 0.5};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.barOpacity(i), 0.07);
    s.animated = true;
    s.onFor = -1;
    EXPECT_EQ(s.barOpacity(0), 0.07); // not yet on
    s.onFor = 0.65;
    EXPECT_NEAR(s.barOpacity(0), 0.16, 1e-9);
    // At 0.65 s the first bar is at its peak, while the third is 2 × 0.07 s behind, where the
    // first was at 0.51 s.
    EXPECT_LT(s.barOpacity(2), 0.16); // the wave lags 0.07 s per bar
}

TEST_F(CardContentTest, FooterShowsTheLanguagePairAndTheCopyState)
{
    const struct {
        const char* lang;
        bool copied;
        const char* icon;
        const char* label;
    } cases[] = {
        {"en", false, "doc.on.doc", "click to copy"},
        {"en", true, "checkmark", "Copied"},
        {"ru", false, "doc.on.doc", "клик — копировать"},
        {"ru", true, "checkmark", "Скопировано"},
    };
    for (const auto& c : cases) {
        // Replaces the value from SetUp while the same lang object stays in use, so the language
        // has to be looked up after construction, not fixed by it.
        env.variables.insert("QUILLBAY_LANG", c.lang);
        OverlayModel m;
        m.setPhase(Phase::done({"Hello", "zh-CN", "en"}));
        m.setCopied(c.copied);
        const Layout l = lay(m, 400);
        // The region is dropped and the code put in capitals: zh-CN becomes ZH.
        EXPECT_EQ(textOf(l, "footer.pair"), QStringLiteral("ZH → EN"));
        EXPECT_EQ(symbolOf(l, "footer.icon"), c.icon);
        EXPECT_EQ(textOf(l, "footer.label"), QString::fromUtf8(c.label));
        // The pair at the leading edge, the rest pushed to the trailing one.
        EXPECT_DOUBLE_EQ(l.box.find("footer.pair")->frame.left(), 9);
        EXPECT_DOUBLE_EQ(l.box.find("footer.label")->frame.right(), 400 - 9);
    }
}

TEST_F(CardContentTest, TranslationTextUsesTheCardsFontSize)
{
    // In place the card takes the model's font size; the notch keeps 14 even when the model says
    // 20. Line spacing follows the size used, 4.4 and 3.08 here.
    const struct {
        Style style;
        double fontSize;
        double fs;
    } cases[] = {{Style::inPlace, 20, 20}, {Style::notch, 20, 14}};
    for (const auto& c : cases) {
        OverlayModel m;
        m.setStyle(c.style);
        m.setFontSize(c.fontSize);
        m.setPhase(Phase::done({QString(10, 'x'), "en", "ru"}));
        const Layout l = lay(m, 400);
        const auto* t = static_cast<const TextElement*>(l.box.find("text")->children[0].element);
        EXPECT_EQ(t->style.size, c.fs);
        EXPECT_DOUBLE_EQ(t->style.lineSpacing, c.fs * 0.22);
        EXPECT_EQ(t->style.weight, Weight::regular);
        EXPECT_EQ(t->color, QColor(Qt::white)); // dark scheme, and always in the notch
    }
}

TEST_F(CardContentTest, MeasuringLaysOutTheWholeTextWhereTheScreenScrolls)
{
    OverlayModel m;
    m.setPhase(Phase::done({QString(2000, 'x'), "en", "ru"}));
    m.setScrolls(true);
    // 15-point text: 7.5 per character, 37 per line in 300 − 18: 55 lines.
    const double full = 6 + 55 * 18.75 + 54 * 3.3 + 5 + 12.5 + 6;
    // 282 / 7.5 = 37.6, so 37 characters fit a line and 2000 need 55 lines. With 54 spacings of
    // 3.3, the gap of 5, the footer line of 12.5 and the paddings, the height is 1238.95.
    EXPECT_NEAR(CardContent::measure(m, 300, ctx), full, 1e-9);
    // On screen the same text sits in a scroll view filling the card.
    const Layout l = lay(m, 300, false, 200);
    ASSERT_TRUE(l.box.find("scroll"));
    // The scroll view gets what the paddings, gap and footer leave: 200 − 29.5 = 170.5.
    EXPECT_DOUBLE_EQ(l.box.find("scroll")->frame.height(), 200 - 6 - 5 - 12.5 - 6);
    EXPECT_DOUBLE_EQ(l.box.find("footer")->frame.bottom(), 200 - 6);
    // The measuring pass must not use a scroll view even though the model asks for one, or the
    // full height of the text would be lost.
    EXPECT_FALSE(lay(m, 300, true).box.find("scroll"));
}

// A reply's control and bidirectional formatting characters are shown, never obeyed: an RLO
// would reverse the rest of the card, an ESC or NUL draw nothing at all.
TEST_F(CardContentTest, ControlCharactersOfATranslationAreShownAsPlaceholders)
{
    // Newline and tab stay, CR LF becomes one newline, and other C0 codes map to U+2400 plus the
    // code, so ESC 0x1B gives U+241B. DEL has its own picture at U+2421, a C1 code is spelled out
    // in hex, and embeddings, overrides and isolates show their short names.
    const struct {
        QString reply;
        QString shown;
    } rows[] = {
        {u"plain text"_s, u"plain text"_s},
        {u"two\nlines\tand a tab"_s, u"two\nlines\tand a tab"_s},
        {u"windows\r\nline end"_s, u"windows\nline end"_s},
        {u"lone\rreturn"_s, u"lone\u240Dreturn"_s},
        {u"esc\x1b[31mred"_s, u"esc\u241B[31mred"_s},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("end"), u"nul\u2400end"_s},
        {u"bell\x07 del\x7f"_s, u"bell\u2407 del\u2421"_s},
        {u"next\u0085line"_s, u"next[U+0085]line"_s},
        {u"abc\u202Edef"_s, u"abc[RLO]def"_s},
        {u"\u202Aa\u202Bb\u202Cc\u202Dd"_s, u"[LRE]a[RLE]b[PDF]c[LRO]d"_s},
        {u"\u2066x\u2069 \u2067y\u2069 \u2068z\u2069"_s, u"[LRI]x[PDI] [RLI]y[PDI] [FSI]z[PDI]"_s},
        {u"שלום \u200Fעולם"_s, u"שלום \u200Fעולם"_s}, // a mark reorders nothing: kept
    };
    for (const auto& row : rows) {
        OverlayModel m;
        m.setPhase(Phase::done({row.reply, "en", "ru"}));
        EXPECT_EQ(textOf(lay(m, 400), "text"), row.shown) << row.reply.toStdString();
    }
}

// Megabytes of translation: the card lays out its head only, cut between two characters; the
// measuring pass sees the same head, so the card is sized for what it shows.
TEST_F(CardContentTest, AHugeTranslationShowsItsHead)
{
    // The limit is 20000 UTF-16 units. In the first Thai row pairs end at odd offsets, so the last
    // cut that fits is 19999. In the second each family is 8 units (three pairs and two joiners),
    // so 1 + 2499 × 8 = 19993.
    const struct {
        QString text;
        qsizetype shownUnits; // before the ellipsis
    } rows[] = {
        {QString(20000, u'x'), 20000},
        {QString(7'500'000, u'x'), 20000},
        // A surrogate pair across the limit stays whole: cut before it.
        {QString(19999, u'x') + QStringLiteral("👍") + QString(100, u'x'), 19999},
        // So does a letter with its combining marks.
        {QString(19998, u'x') + QStringLiteral("e\u0301\u0301") + QString(100, u'x'), 19998},
        // Thai earlier in the text must not make every UTF-16 unit a boundary (Qt 6.4's finder did).
        {QStringLiteral("ก") + QStringLiteral("👍").repeated(10'050), 19999},
        {QStringLiteral("ก") + QStringLiteral("👨‍👩‍👧").repeated(2'600), 19993},
        // A boundary right at the limit is the cut, whatever follows it.
        {QString(20000, u'x') + QStringLiteral("👍"), 20000},
    };
    for (const auto& row : rows) {
        OverlayModel m;
        m.setPhase(Phase::done({row.text, "en", "ru"}));
        const QString shown = textOf(lay(m, 400), "text");
        // Exactly 20000 units is not cut and gets no ellipsis; a longer text shows one unit more
        // than its kept head.
        const bool cut = row.text.size() > 20000;
        EXPECT_EQ(shown.size(), row.shownUnits + (cut ? 1 : 0)) << row.text.size();
        EXPECT_TRUE(row.text.startsWith(cut ? shown.chopped(1) : shown)) << row.text.size();
        if (cut) {
            EXPECT_EQ(shown.back(), QChar(0x2026)) << row.text.size();
        }
    }
    OverlayModel huge, head;
    huge.setPhase(Phase::done({QString(7'500'000, u'x'), "en", "ru"}));
    // This text is 20001 units long, so it is cut as well, back to the same 20000 and one
    // ellipsis.
    head.setPhase(Phase::done({QString(20000, u'x') + QChar(0x2026), "en", "ru"}));
    EXPECT_DOUBLE_EQ(CardContent::measure(huge, 300, ctx), CardContent::measure(head, 300, ctx));
}

TEST_F(CardContentTest, MessageIsOneRowOfIconAndWrappedText)
{
    for (const Style style : {Style::notch, Style::inPlace}) {
        OverlayModel m;
        m.setStyle(style);
        m.setPhase(Phase::message(QString(100, 'x'), "hourglass"));
        const Layout l = lay(m, 200);
        EXPECT_EQ(symbolOf(l, "message.icon"), "hourglass");
        const auto* t = static_cast<const TextElement*>(l.box.find("message.text")->children[0].element);
        EXPECT_EQ(t->style.size, 13);
        EXPECT_EQ(t->style.weight, Weight::medium);
        const QRectF icon = l.box.find("message.icon")->frame, text = l.box.find("message.text")->frame;
        EXPECT_DOUBLE_EQ(text.left() - icon.right(), 8);
        // One line at 13 points is 16.25 high, so a taller frame proves that the 100 characters
        // took more than one line.
        EXPECT_GT(text.height(), 13 * 1.25); // wrapped, never cut
    }
}

// Real fonts differ between machines, so only inequalities are checked: a narrower card is taller,
// and even the wide one exceeds 42, the paddings and gap plus the bare 15 and 10 point sizes.
TEST_F(CardContentTest, MeasureCardContentUsesTheSystemTextEngine)
{
    OverlayModel m;
    m.setPhase(Phase::done({QStringLiteral("Привет, мир. ") + QString(400, QLatin1Char('a')), "ru", "en"}));
    const double narrow = measureCardContent(m, 220), wide = measureCardContent(m, 900);
    EXPECT_GT(narrow, wide);
    EXPECT_GT(wide, 6 + 15 + 5 + 10 + 6);
}

TEST(NotchShapeTest, BodyIsInsetByTheEarsAndSpansTheTopEdge)
{
    const QPainterPath p = NotchShape{12, 22}.path(QRectF(0, 0, 214, 32));
    std::vector<QPointF> ends; // on-curve points in order
    for (int i = 0; i < p.elementCount(); ++i) {
        const auto e = p.elementAt(i);
        // QPainterPath stores a cubic as one CurveTo element and two data elements, and only the
        // second data element lies on the curve. It is recognised by the next element not being
        // curve data, or by the path ending.
        const bool last = i + 1 == p.elementCount() || p.elementAt(i + 1).type != QPainterPath::CurveToDataElement;
        if (e.type == QPainterPath::MoveToElement || e.type == QPainterPath::LineToElement
            || (e.type == QPainterPath::CurveToDataElement && last))
            ends.emplace_back(e.x, e.y);
    }
    // The body runs from 12 to 214 − 12 = 202, and its corners of 22 start at 32 − 22 = 10 and
    // meet the bottom at 34 and 180. Ears and corners need 34 of the 32 available, so each side
    // joins y 12 to y 10.
    const std::vector<QPointF> expected = {{0, 0},    {12, 12},  {12, 10}, {34, 32}, {180, 32},
                                           {202, 10}, {202, 12}, {214, 0}, {0, 0}};
    EXPECT_EQ(ends, expected);
    EXPECT_EQ(p.boundingRect(), QRectF(0, 0, 214, 32));
    EXPECT_TRUE(p.contains(QPointF(107, 31)));
    EXPECT_FALSE(p.contains(QPointF(6, 20)));  // below the left ear, outside the body
    EXPECT_FALSE(p.contains(QPointF(208, 20)));
}

} // namespace
