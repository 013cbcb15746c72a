#include "fakes/FixedTextEngine.h"
#include "view/View.h"

#include <gtest/gtest.h>

using namespace view;

namespace {

// Geometry only: the fixed engine makes a 10-point character 5 wide and a line 12.5 high.
class LayoutTest : public ::testing::Test {
protected:
    FixedTextEngine engine;
    Context ctx{&engine};
    TextStyle ten{10};

    Layout lay(const View& v, QSizeF size) { return layout(v, size, ctx); }
    static QRectF at(const Layout& l, const char* tag)
    {
        const Box* b = l.box.find(QString::fromUtf8(tag));
        return b ? b->frame : QRectF(-1, -1, -1, -1);
    }
};

TEST_F(LayoutTest, VerticalStackPlacesChildrenWithSpacingAndAlignment)
{
    const struct {
        HAlign align;
        double x;
    } cases[] = {{HAlign::leading, 0}, {HAlign::center, 25}, {HAlign::trailing, 50}};
    for (const auto& c : cases) {
        const View v = vstack(c.align, 4, {
            color(Qt::red).frame(100, 10).tag("a"),
            color(Qt::red).frame(50, 20).tag("b"),
        });
        const Layout l = lay(v, {300, 300});
        EXPECT_EQ(l.box.frame.size(), QSizeF(100, 34));
        EXPECT_EQ(at(l, "a").top() + 14, at(l, "b").top());
        EXPECT_EQ(at(l, "b").left() - at(l, "a").left(), c.x);
    }
}

TEST_F(LayoutTest, TextWrapsAtTheOfferedWidthAndIsNeverTruncated)
{
    const View t = text(QString(50, QLatin1Char('x')), ten, Qt::white);
    // 50 characters of 5 points: 250 wide on one line; 100 wide gives 3 lines.
    EXPECT_EQ(measure(t, {}, ctx), QSizeF(250, 12.5));
    EXPECT_EQ(measure(t, {100, std::nullopt}, ctx), QSizeF(100, 37.5));
    // An offered height smaller than the text does not cut it.
    EXPECT_EQ(measure(t, {100, 20}, ctx).height(), 37.5);
    TextStyle spaced = ten;
    spaced.lineSpacing = 2;
    EXPECT_EQ(measure(text(QString(50, QLatin1Char('x')), spaced, Qt::white), {100, std::nullopt}, ctx).height(), 37.5 + 4);
    // Upper case changes the string itself.
    TextStyle upper = ten;
    upper.upperCase = true;
    const Layout l = lay(text("Select", upper, Qt::white).tag("t"), {200, 50});
    EXPECT_EQ(static_cast<const TextElement*>(l.box.find("t")->children[0].element)->string, "SELECT");
}

TEST_F(LayoutTest, FramesFixFlexAndAlign)
{
    FrameSizing wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    const Layout l = lay(vstack(HAlign::center, 0, {text("abcd", ten, Qt::white).tag("t").frame(wide).tag("f")}), {300, 100});
    EXPECT_EQ(at(l, "f").width(), 300); // takes every width offered
    EXPECT_EQ(at(l, "t"), QRectF(0, at(l, "f").top(), 20, 12.5)); // content stays at the leading edge

    FrameSizing capped;
    capped.maxWidth = 120;
    EXPECT_EQ(measure(text(QString(50, 'x'), ten, Qt::white).frame(capped), {300, std::nullopt}, ctx).width(), 120);
    EXPECT_EQ(measure(color(Qt::red).frame(30, 40), {300, 300}, ctx), QSizeF(30, 40));
}

TEST_F(LayoutTest, PaddingAddsToTheChildAndNarrowsWhatItIsOffered)
{
    const View v = text(QString(40, 'x'), ten, Qt::white).tag("t").padding(Edges{4, 14, 12, 14});
    const Layout l = lay(v, {128, 500});
    EXPECT_EQ(at(l, "t").topLeft(), QPointF(14, 4) + l.box.frame.topLeft());
    EXPECT_EQ(at(l, "t").width(), 100);
    EXPECT_EQ(l.box.frame.height(), 4 + 2 * 12.5 + 12);
}

TEST_F(LayoutTest, HorizontalStackGivesSpacersWhatIsLeft)
{
    const View row = hstack(VAlign::center, 5, {
        text("EN → RU", ten, Qt::white).tag("pair"),
        spacer(8).tag("gap"),
        symbol("checkmark", 10, Qt::white).tag("icon"),
        text("Copied", ten, Qt::white).tag("label"),
    });
    const Layout l = lay(row, {300, 40});
    EXPECT_EQ(l.box.frame.width(), 300);
    EXPECT_EQ(at(l, "pair").left(), 0);
    EXPECT_DOUBLE_EQ(at(l, "label").right(), 300); // pushed to the trailing edge
    EXPECT_DOUBLE_EQ(at(l, "icon").right() + 5, at(l, "label").left());
    // Too narrow: the gap keeps its minimum and the texts wrap instead.
    const Layout narrow = lay(row, {60, 100});
    EXPECT_GE(at(narrow, "gap").width(), 8);
    EXPECT_GT(at(narrow, "pair").height(), 12.5);
}

TEST_F(LayoutTest, StackPassesSizeFixedThenFlexibleSmallestFirstThenSpacers)
{
    // A fixed 20-wide box, a 40-character text (200 ideal) before a 2-character one (10 ideal)
    // and a spacer of at least 6, no spacing. Pass 1 takes the box's 20; pass 2 offers the
    // short text its share first, so the long one gets what it leaves, less the spacer's
    // minimum; pass 3 hands the spacer the rest.
    const View row = hstack(VAlign::top, 0, {
        color(Qt::red).frame(20, 5).tag("box"),
        text(QString(40, QLatin1Char('x')), ten, Qt::white).tag("long"),
        text("ab", ten, Qt::white).tag("short"),
        spacer(6).tag("gap"),
    });
    const struct {
        double offered;
        double longWidth, shortWidth, gap;
    } cases[] = {
        {110, 70, 10, 10},  // 110 − 20 − 6 leaves 84: 42 for "ab", which takes 10; 74 wraps at 70
        {236, 200, 10, 6},  // room for everything at its ideal length; the spacer keeps its minimum
        {300, 200, 10, 70}, // the spacer takes all that is left over
        {30, 5, 5, 6},      // too narrow: a character a line, the spacer at its minimum, the row overflows
    };
    for (const auto& c : cases) {
        const Layout l = lay(row, {c.offered, 500});
        EXPECT_EQ(at(l, "box").width(), 20) << c.offered;
        EXPECT_DOUBLE_EQ(at(l, "long").width(), c.longWidth) << c.offered;
        EXPECT_DOUBLE_EQ(at(l, "short").width(), c.shortWidth) << c.offered;
        EXPECT_DOUBLE_EQ(at(l, "gap").width(), c.gap) << c.offered;
        EXPECT_DOUBLE_EQ(at(l, "long").left(), at(l, "box").right()) << c.offered; // in order, no gaps
        EXPECT_DOUBLE_EQ(at(l, "gap").left(), at(l, "short").right()) << c.offered;
    }
}

TEST_F(LayoutTest, FirstBaselineAlignmentLinesUpTextAndSymbol)
{
    TextStyle big{20};
    const View row = hstack(VAlign::firstBaseline, 8, {
        symbol("text.cursor", 13, Qt::white).tag("icon"),
        text("Select", big, Qt::white).tag("t"),
    });
    const Layout l = lay(row, {300, 100});
    const double textBaseline = at(l, "t").top() + 20;
    const double iconBaseline = at(l, "icon").top() + at(l, "icon").height() * 0.81;
    EXPECT_NEAR(textBaseline, iconBaseline, 1e-9);
}

TEST_F(LayoutTest, LayeredStackAlignsAndTakesTheLargestChild)
{
    const View z = zstack(Alignment::top(), {color(Qt::gray).tag("bg"), color(Qt::black).frame(100, 40).tag("card")});
    const Layout l = lay(z, {300, 200});
    EXPECT_EQ(at(l, "bg"), QRectF(0, 0, 300, 200));
    EXPECT_EQ(at(l, "card"), QRectF(100, 0, 100, 40));
}

TEST_F(LayoutTest, BackgroundAndOverlayTakeTheChildsFrame)
{
    const View v = text("abc", ten, Qt::white).tag("t").padding(2).background(color(Qt::blue).tag("bg")).overlay(
        strokeBorder(Shape::roundedRect(10), Qt::white, 1).tag("border"));
    const Layout l = lay(v, {200, 200});
    EXPECT_EQ(at(l, "bg").size(), QSizeF(19, 16.5));
    EXPECT_EQ(at(l, "border"), at(l, "bg"));
}

TEST_F(LayoutTest, ScrollViewFillsTheOfferedHeightAndReportsHowFarItGoes)
{
    auto state = std::make_shared<ScrollState>();
    state->offset = 1000; // clamped at layout
    const View v = vstack(HAlign::leading, 5, {
        scroll(text(QString(200, 'x'), ten, Qt::white).tag("t"), state, Qt::white).tag("scroll"),
        text("footer", ten, Qt::white).tag("footer"),
    });
    const Layout l = lay(v, {100, 100});
    EXPECT_EQ(at(l, "scroll").height(), 100 - 5 - 12.5);
    EXPECT_EQ(at(l, "footer").bottom(), l.box.frame.bottom());
    EXPECT_DOUBLE_EQ(state->maxOffset, 10 * 12.5 - at(l, "scroll").height());
    EXPECT_DOUBLE_EQ(state->offset, state->maxOffset);
    EXPECT_DOUBLE_EQ(at(l, "t").top(), at(l, "scroll").top() - state->offset);
    // Measured without a height, the scroll view is as tall as its content.
    EXPECT_EQ(measure(v, {100, std::nullopt}, ctx).height(), 125 + 5 + 12.5);
}

TEST_F(LayoutTest, OffsetAndScaleDoNotMoveTheLayout)
{
    const Layout l = lay(vstack(HAlign::leading, 0, {
                             color(Qt::red).frame(100, 10).scale(0.55, 1, UnitPoint::leading()).tag("a"),
                             color(Qt::red).frame(100, 10).offset(-9, -6).tag("b"),
                         }),
                         {100, 20});
    EXPECT_EQ(at(l, "a"), QRectF(0, 0, 100, 10));
    EXPECT_EQ(at(l, "b"), QRectF(0, 10, 100, 10));
}

} // namespace
