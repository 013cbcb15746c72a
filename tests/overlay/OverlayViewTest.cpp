#include "base/Lang.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/FixedTextEngine.h"
#include "overlay/OverlayView.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace view;
using namespace std::chrono_literals;

namespace {

class OverlayViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.variables.insert("QUILLBAY_LANG", "en");
        Lang::install(defaults, env);
        overlay = std::make_unique<OverlayView>(model, clock);
        overlay->context = Context{&engine};
        overlay->scheme = Scheme::dark;
        overlay->invalidate = [this] { ++invalidations; };
    }

    // The card's entrance state: the element under the "card" tag.
    struct Pose {
        double opacity, scale, blur;
    };
    Pose now()
    {
        body = overlay->body();
        const Layout l = layout(body, {300, 100}, Context{&engine});
        const auto* e = static_cast<const EffectElement*>(l.box.find("card")->children[0].element);
        return {e->opacity, e->scaleX, e->blur};
    }
    QColor background(Scheme s)
    {
        overlay->scheme = s;
        body = overlay->body();
        const Layout l = layout(body, {300, 100}, Context{&engine});
        const Box* b = l.box.find("background");
        const auto* shape = dynamic_cast<const ShapeElement*>(b->children[0].element);
        return shape ? shape->color : QColor();
    }

    FakeDefaults defaults;
    FakeEnv env;
    FakeClock clock;
    FixedTextEngine engine;
    OverlayModel model;
    std::unique_ptr<OverlayView> overlay;
    View body;
    int invalidations = 0;
};

TEST_F(OverlayViewTest, ShownMovesOpacityScaleAndBlurTogetherOnOneSpring)
{
    for (const Style style : {Style::notch, Style::inPlace}) {
        const double hidden = style == Style::notch ? 0.94 : 0.985;
        model.setStyle(style);
        clock.advance(2s);
        Pose p = now();
        EXPECT_EQ(p.opacity, 0);
        EXPECT_DOUBLE_EQ(p.scale, hidden);
        EXPECT_EQ(p.blur, 5);

        model.setShown(true);
        clock.flush();
        clock.advance(100ms);
        p = now();
        EXPECT_GT(p.opacity, 0.3);
        EXPECT_LT(p.opacity, 1);
        // One spring: every effect is the same share of its way.
        EXPECT_NEAR((p.scale - hidden) / (1 - hidden), p.opacity, 1e-9);
        EXPECT_NEAR(1 - p.blur / 5, p.opacity, 1e-9);
        clock.advance(1s);
        p = now();
        EXPECT_NEAR(p.opacity, 1, 1e-3);
        EXPECT_NEAR(p.scale, 1, 1e-4);
        EXPECT_EQ(p.blur, 0);

        model.setShown(false);
        clock.flush();
        clock.advance(100ms);
        EXPECT_LT(now().opacity, 0.7);
        clock.advance(1s);
        EXPECT_EQ(now().opacity, 0);
    }
}

TEST_F(OverlayViewTest, NothingTicksWhileNoCardIsVisible)
{
    clock.advance(1s);
    EXPECT_EQ(clock.pendingCount(), 0u);
    model.setShown(true); // a loading card: its bars pulse while it is shown
    clock.advance(2s);
    EXPECT_TRUE(overlay->ticking());
    const int before = invalidations;
    clock.advance(160ms);
    EXPECT_GE(invalidations - before, 9);
    model.setShown(false);
    clock.advance(2s);
    EXPECT_FALSE(overlay->ticking());
    EXPECT_EQ(clock.pendingCount(), 0u);
    // A result card stands still once it has arrived.
    model.setPhase(Phase::done({"Hi", "en", "ru"}));
    model.setShown(true);
    clock.advance(2s);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(OverlayViewTest, HidingWithoutAnimationVanishesAtOnce)
{
    model.setShown(true);
    clock.advance(1s);
    model.animate({ModelAnimation::Curve::none}, [&] { model.setShown(false); });
    clock.flush();
    EXPECT_EQ(now().opacity, 0);
    clock.advance(20ms); // the frame already asked for is the last
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(OverlayViewTest, PhaseChangeUnderEaseOutFadesTheContent)
{
    model.setShown(true);
    clock.advance(1s);
    model.animate({ModelAnimation::Curve::easeOut, 0.22}, [&] { model.setPhase(Phase::done({"Hi", "en", "ru"})); });
    clock.flush();
    clock.advance(110ms);
    body = overlay->body();
    Layout l = layout(body, {300, 100}, Context{&engine});
    EXPECT_TRUE(l.box.find("skeleton")); // the old content, fading out
    EXPECT_TRUE(l.box.find("text"));
    clock.advance(200ms);
    body = overlay->body();
    l = layout(body, {300, 100}, Context{&engine});
    EXPECT_FALSE(l.box.find("skeleton"));
    EXPECT_TRUE(l.box.find("text"));
    EXPECT_EQ(clock.pendingCount(), 0u);
    // Without the transaction the content changes at once.
    model.setPhase(Phase::message("m", "hourglass"));
    clock.flush();
    body = overlay->body();
    l = layout(body, {300, 100}, Context{&engine});
    EXPECT_FALSE(l.box.find("text"));
    EXPECT_TRUE(l.box.find("message"));
}

TEST_F(OverlayViewTest, BackgroundFollowsStyleSchemeAndCompositor)
{
    model.setShown(true);
    model.setStyle(Style::notch);
    clock.advance(1s);
    for (const Scheme s : {Scheme::light, Scheme::dark}) {
        EXPECT_EQ(background(s), QColor(Qt::black));
        EXPECT_FALSE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("border"));
    }
    model.setStyle(Style::inPlace);
    model.staticRender = true;
    clock.flush();
    EXPECT_EQ(background(Scheme::light), QColor::fromRgbF(0.985f, 0.985f, 0.985f));
    EXPECT_EQ(background(Scheme::dark), QColor::fromRgbF(0.14f, 0.14f, 0.14f));
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("border"));
    model.staticRender = false;
    // The translucent material under the text-background layer, blended into one fill.
    const QColor material = background(Scheme::dark);
    EXPECT_GT(material.alphaF(), 0.9);
    EXPECT_LT(material.alphaF(), 1.0);
    EXPECT_LT(material.lightnessF(), 0.2);
    EXPECT_GT(background(Scheme::light).lightnessF(), 0.9);
    overlay->setCompositing(false);
    EXPECT_EQ(background(Scheme::dark), QColor::fromRgbF(0.14f, 0.14f, 0.14f));
}

TEST_F(OverlayViewTest, OutlineIsTheCardsShape)
{
    const QPainterPath inPlace = overlay->outline({200, 60});
    EXPECT_FALSE(inPlace.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(inPlace.contains(QPointF(100, 30)));
    model.setStyle(Style::notch);
    clock.flush();
    const QPainterPath notch = overlay->outline({214, 60});
    EXPECT_TRUE(notch.contains(QPointF(4, 0.2)));   // the ear flares out along the top edge
    EXPECT_FALSE(notch.contains(QPointF(4, 40)));   // beside the body
    EXPECT_FALSE(notch.contains(QPointF(13, 59.5))); // the rounded bottom corner
}

TEST_F(OverlayViewTest, ClickCallsTheHandlerWhichMayReplaceIt)
{
    int clicks = 0;
    overlay->onClick = [&] {
        ++clicks;
        model.setCopied(true);
        overlay->onClick = nullptr; // replacing the handler inside itself is safe
    };
    overlay->press({10, 10});
    overlay->press({10, 10});
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(model.copied());
}

TEST_F(OverlayViewTest, PaintsTheCardIntoAnImage)
{
    model.staticRender = true;
    model.setPhase(Phase::done({"Hello there", "en", "ru"}));
    model.setShown(true);
    clock.advance(1s);
    QImage img(300, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        overlay->paint(p, img.size());
    }
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0); // the rounded corner
    EXPECT_EQ(img.pixelColor(150, 90).rgb(), QColor::fromRgbF(0.14f, 0.14f, 0.14f).rgb());
    EXPECT_EQ(img.pixelColor(12, 8).rgb(), QColor(Qt::white).rgb()); // the fixed engine's text block
    // Hidden, it paints nothing.
    model.animate({ModelAnimation::Curve::none}, [&] { model.setShown(false); });
    QImage empty(300, 100, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    {
        QPainter p(&empty);
        overlay->paint(p, empty.size());
    }
    EXPECT_EQ(qAlpha(empty.pixel(150, 50)), 0);
}

TEST_F(OverlayViewTest, ViewOutlivedByItsModelStaysQuiet)
{
    overlay.reset();
    model.setShown(true);
    clock.advance(1s);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

} // namespace
