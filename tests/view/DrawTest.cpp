/*
 * Renders small views into images in memory and probes chosen pixels, mostly their alpha, to pin
 * down where paint lands and where it must not. The fixture's draw() passes a view, a size in
 * points and a scale to render(), using a context built on the fixture's text engine. Probes use
 * pixel coordinates, so at scale 2 they are twice the point coordinates. Corner geometry is tested
 * directly on painter paths, and PNG output by decoding it again.
 */
#include "fakes/FixedTextEngine.h"
#include "view/Render.h"
#include "view/Symbols.h"
#include "view/View.h"

#include <QBuffer>
#include <QImageReader>
#include <gtest/gtest.h>

using namespace view;

namespace {

// Drawing checked on images without a display, at scale 1 unless said otherwise.
class DrawTest : public ::testing::Test {
protected:
    // Declared before ctx, which holds its address, so the engine is constructed first and
    // destroyed last.
    FixedTextEngine engine;
    Context ctx{&engine};
    QImage draw(const View& v, QSizeF size, double scale = 1) { return render(v, size, scale, ctx); }
    static int alpha(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }
};

TEST_F(DrawTest, EverySymbolNameDrawsInTheRequestedColour)
{
    const char* names[] = {"character.bubble", "lock.shield", "text.cursor", "hourglass", "wifi.exclamationmark",
                           "exclamationmark.triangle", "checkmark", "doc.on.doc"};
    for (const char* name : names) {
        ASSERT_TRUE(Symbols::has(name)) << name;
        const QImage img = draw(symbol(name, 20, QColor(255, 0, 0)), {23, 23}, 2);
        int inked = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // Only nearly opaque pixels count, which keeps antialiased edges out of both the
                // colour check and the tally.
                if (qAlpha(p) > 200) {
                    ++inked;
                    EXPECT_EQ(qGreen(p), 0) << name;
                    EXPECT_EQ(qBlue(p), 0) << name;
                }
            }
        }
        // Without this minimum a symbol that drew nothing would pass, since the colour checks
        // above would never run.
        EXPECT_GT(inked, 30) << name;
    }
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    // Ties the list above to the registry's size: adding a symbol fails here until the list and
    // this count grow with it.
    EXPECT_EQ(Symbols::names().size(), 8);
}

TEST_F(DrawTest, ClipToARoundedRectangleCutsTheCornersSmoothly)
{
    const QImage img = draw(color(Qt::white).clip(Shape::roundedRect(10)), {60, 40});
    EXPECT_EQ(alpha(img, 0, 0), 0);
    EXPECT_EQ(alpha(img, 59, 39), 0);
    EXPECT_EQ(alpha(img, 30, 20), 255);
    EXPECT_EQ(alpha(img, 30, 0), 255); // the straight edge is whole
    // Antialiased: some corner pixel is partly covered.
    bool partial = false;
    // Row 2 crosses the corner's curve within these ten pixels; a hard-edged clip would give only
    // 0 or 255.
    for (int i = 0; i < 10; ++i)
        partial |= alpha(img, i, 2) > 0 && alpha(img, i, 2) < 255;
    EXPECT_TRUE(partial);
}

TEST_F(DrawTest, ContinuousCornersStartFurtherAlongTheEdgeThanCircularOnes)
{
    const QRectF r(0, 0, 100, 60);
    const QPainterPath smooth = continuousRoundedRect(r, 10);
    QPainterPath circular;
    circular.addRoundedRect(r, 10, 10);
    EXPECT_EQ(smooth.boundingRect(), r);
    // 8 points from the corner along the top edge a circular corner has nearly reached the
    // edge; the continuous one is still curving away from it.
    EXPECT_TRUE(circular.contains(QPointF(8, 0.3)));
    // At x = 8 the circular arc lies at 10 − √(100 − 2²) ≈ 0.2, just above the probe at 0.3; the
    // continuous curve is still below it there and has passed above it by x = 16.
    EXPECT_FALSE(smooth.contains(QPointF(8, 0.3)));
    EXPECT_TRUE(smooth.contains(QPointF(16, 0.3)));
}

TEST_F(DrawTest, InnerStrokeStaysInsideTheShape)
{
    const QImage img = draw(strokeBorder(Shape::roundedRect(4), Qt::white, 2), {40, 30}, 2);
    // The 2-point line covers pixels 0…3 of the 2× image along the edge, nothing outside.
    EXPECT_GT(alpha(img, 40, 0), 200);
    EXPECT_GT(alpha(img, 40, 3), 200);
    EXPECT_EQ(alpha(img, 40, 5), 0);
    // The middle of the 80 × 60 pixel image, which would be opaque if the shape were filled as
    // well as stroked.
    EXPECT_EQ(alpha(img, 40, 30), 0);
}

TEST_F(DrawTest, OpacityScaleAndOffset)
{
    const QImage faded = draw(color(Qt::white).opacity(0.5), {10, 10});
    // Half of 255 is 127.5, so the tolerance accepts rounding either way.
    EXPECT_NEAR(alpha(faded, 5, 5), 128, 1);
    const QImage scaled = draw(color(Qt::white).scale(0.5, 0.5, UnitPoint::topLeading()), {100, 100});
    EXPECT_EQ(alpha(scaled, 25, 25), 255);
    EXPECT_EQ(alpha(scaled, 75, 75), 0);
    // Anchored at the middle of the top edge, the half-size square covers x 25 to 75 and y 0 to
    // 50, so x = 10 is now clear.
    const QImage top = draw(color(Qt::white).scale(0.5, 0.5, UnitPoint::top()), {100, 100});
    EXPECT_EQ(alpha(top, 50, 10), 255);
    EXPECT_EQ(alpha(top, 10, 10), 0);
    // The 10-point square is centred at x 20 to 30, and the offset moves it to 40 to 50.
    const QImage moved = draw(color(Qt::white).frame(10, 10).offset(20, 0), {50, 10});
    EXPECT_EQ(alpha(moved, 5, 5), 0);
    EXPECT_EQ(alpha(moved, 45, 5), 255);
}

TEST_F(DrawTest, BlurSoftensEdgesAndLeavesTheMiddle)
{
    const QImage img = draw(color(Qt::white).frame(40, 40).blur(5), {60, 60});
    EXPECT_GT(alpha(img, 30, 30), 250);
    EXPECT_GT(alpha(img, 8, 30), 0); // spread beyond the edge at x = 10
    EXPECT_LT(alpha(img, 10, 30), 250);
}

TEST_F(DrawTest, GradientRunsFromTopToBottom)
{
    // Gradient coordinates are fractions of the shape, so 0 to 1 spans all 100 rows.
    QLinearGradient g(0, 0, 0, 1);
    g.setColorAt(0, QColor(255, 0, 0));
    g.setColorAt(1, QColor(0, 0, 255));
    const QImage img = draw(fill(Shape::rect(), g), {10, 100});
    EXPECT_GT(qRed(img.pixel(5, 0)), 245);
    EXPECT_GT(qBlue(img.pixel(5, 99)), 245);
}

TEST_F(DrawTest, ScrollViewDrawsOnlyItsViewport)
{
    auto state = std::make_shared<ScrollState>();
    const View v = scroll(color(Qt::white).frame(50, 200), state, Qt::red).frame(50, 50, Alignment::topLeading());
    const QImage img = render(vstack(HAlign::leading, 0, {v, spacer()}), {50, 100}, 1, ctx);
    EXPECT_EQ(alpha(img, 10, 25), 255);
    EXPECT_EQ(alpha(img, 10, 75), 0);
    // Rendering lays the view out and writes 200 − 50 = 150 into the shared state, so this must be
    // read after render().
    EXPECT_DOUBLE_EQ(state->maxOffset, 150);
    EXPECT_GT(qRed(img.pixel(46, 10)), 200); // the indicator
}

TEST_F(DrawTest, PngIsLosslessAndHasTheImageSize)
{
    const QImage img = draw(zstack(Alignment::center(), {color(QColor(10, 20, 30)), color(QColor(200, 100, 50)).frame(5, 5)}),
                            {20, 10}, 2);
    const auto png = encodePng(img);
    ASSERT_TRUE(png);
    // QBuffer wants a mutable pointer, though the reader only reads; it uses png's bytes in place,
    // so png must outlive it.
    QBuffer buffer(const_cast<QByteArray*>(&*png));
    QImageReader reader(&buffer, "png");
    const QImage back = reader.read();
    EXPECT_EQ(back.size(), QSize(40, 20));
    // The inner square covers pixels 15 to 24 by 5 to 14, so this probe and the next compare one
    // pixel of each colour.
    EXPECT_EQ(back.pixel(20, 10), img.pixel(20, 10));
    EXPECT_EQ(back.pixel(0, 0), img.pixel(0, 0));
    EXPECT_FALSE(encodePng(QImage()));
}

} // namespace
