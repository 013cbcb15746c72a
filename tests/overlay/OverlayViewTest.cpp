#include "base/Lang.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeEnv.h"
#include "fakes/MemoryLog.h"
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
        overlay = std::make_unique<OverlayView>(model, clock);
        overlay->lang = &lang;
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
    MemoryLog log;
    Lang lang{defaults, env, log};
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

TEST_F(OverlayViewTest, ACardFadingOutKeepsItsScrollViewWhileItsSuccessorIsFitted)
{
    model.setPhase(Phase::done({QString(600, QLatin1Char('x')), "en", "ru"}));
    model.setScrolls(true);
    model.setShown(true);
    clock.advance(1s);
    model.animate({ModelAnimation::Curve::easeOut, 0.2}, [&] { model.setPhase(Phase::message("m", "hourglass")); });
    model.setScrolls(false); // the short message needs no scrolling
    clock.flush();
    clock.advance(100ms);
    body = overlay->body();
    const Layout l = layout(body, {300, 100}, Context{&engine});
    EXPECT_TRUE(l.box.find("message"));
    EXPECT_TRUE(l.box.find("scroll")); // the translation fading out, as it was
}

TEST_F(OverlayViewTest, BackgroundFollowsStyleSchemeAndCompositor)
{
    model.setShown(true);
    // The top-centre card takes the scheme's colours and outline, as the in-place card does.
    model.setStyle(Style::notch);
    clock.advance(1s);
    EXPECT_GT(background(Scheme::light).lightnessF(), 0.9);
    EXPECT_LT(background(Scheme::dark).lightnessF(), 0.2);
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("border"));
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("shadow"));
    overlay->setCompositing(false);
    EXPECT_EQ(background(Scheme::light), QColor::fromRgbF(0.985f, 0.985f, 0.985f));
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("border"));
    EXPECT_FALSE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("shadow"));
    overlay->setCompositing(true);
    model.setStyle(Style::inPlace);
    model.staticRender = true;
    clock.flush();
    EXPECT_EQ(background(Scheme::light), QColor::fromRgbF(0.985f, 0.985f, 0.985f));
    EXPECT_EQ(background(Scheme::dark), QColor::fromRgbF(0.14f, 0.14f, 0.14f));
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("border"));
    model.staticRender = false;
    // The material under the text-background layer, blended into one fill, opaque: nothing of
    // the selected text below may show through.
    const QColor material = background(Scheme::dark);
    EXPECT_EQ(material.alphaF(), 1.0);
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

TEST_F(OverlayViewTest, WheelScrollsALongTranslationWithinItsLength)
{
    model.setPhase(Phase::done({QString(600, QLatin1Char('x')), "en", "ru"}));
    model.setScrolls(true);
    model.setShown(true);
    clock.advance(1s);
    auto textTop = [&] {
        const Layout l = layout(overlay->body(), {300, 100}, Context{&engine});
        EXPECT_TRUE(l.box.find("scroll"));
        return l.box.find("text") ? l.box.find("text")->frame.top() : -1;
    };
    const double top = textTop();
    const int before = invalidations;
    overlay->wheel({100, 40}, 30);
    EXPECT_GT(invalidations, before) << "the card is painted again";
    EXPECT_DOUBLE_EQ(textTop(), top - 30);
    overlay->wheel({100, 40}, -1000); // back to the start, not beyond
    EXPECT_DOUBLE_EQ(textTop(), top);
    overlay->wheel({100, 40}, 1e6); // to the end, not beyond
    const double end = textTop();
    EXPECT_LT(end, top - 30);
    overlay->wheel({100, 40}, 50);
    EXPECT_DOUBLE_EQ(textTop(), end);
}

// The in-place card over a page of black text: inside its outline, every pixel is what it is
// over a blank page. Checked at 1× and 2×, where a compositor runs and where none does.
TEST_F(OverlayViewTest, NothingOfTheTextBelowShowsThroughTheCard)
{
    model.setPhase(Phase::message("Error", "exclamationmark.triangle"));
    model.setShown(true);
    clock.advance(1s);
    for (const bool compositing : {true, false})
        for (const double scale : {1.0, 2.0})
            for (const Scheme sch : {Scheme::light, Scheme::dark}) {
                overlay->setCompositing(compositing);
                overlay->scheme = sch;
                auto over = [&](bool text) {
                    QImage img(int(320 * scale), int(120 * scale), QImage::Format_ARGB32_Premultiplied);
                    img.setDevicePixelRatio(scale);
                    img.fill(Qt::white);
                    QPainter p(&img);
                    if (text)
                        for (int y = 0; y < 120; y += 6)
                            p.fillRect(QRectF(0, y, 320, 3), Qt::black); // dense lines of "text"
                    p.translate(10, 10);
                    overlay->paint(p, {300, 100});
                    return img;
                };
                const QImage plain = over(false), page = over(true);
                const QPainterPath outline = overlay->outline({300, 100});
                int worst = 0;
                for (int y = 0; y < plain.height(); ++y)
                    for (int x = 0; x < plain.width(); ++x) {
                        const QPointF at((x + 0.5) / scale - 10, (y + 0.5) / scale - 10);
                        // Inside the outline, clear of its antialiased edge.
                        if (!outline.contains(at) || !outline.contains(at + QPointF(1.5, 1.5)) || !outline.contains(at - QPointF(1.5, 1.5)))
                            continue;
                        const QRgb a = plain.pixel(x, y), b = page.pixel(x, y);
                        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                          std::abs(qBlue(a) - qBlue(b))});
                    }
                EXPECT_LE(worst, 1) << "compositing " << compositing << " scale " << scale << " dark " << (sch == Scheme::dark);
            }
}

// Without a compositor the panel is mapped only while the card shows: it paints the whole card
// in every pose (an empty or faded frame would show black), fills its whole rectangle (the
// panel's shape cuts the corners) and has a border, not a shadow. With one it has a shadow.
TEST_F(OverlayViewTest, WithoutCompositorTheCardIsFlatAndBorderedWithOneItCastsAShadow)
{
    model.setPhase(Phase::done({"Hello there", "en", "ru"}));
    overlay->scheme = Scheme::light;
    overlay->setCompositing(false);
    clock.advance(1s);
    Pose p = now(); // shown false: the hidden pose
    EXPECT_EQ(p.opacity, 1);
    EXPECT_EQ(p.blur, 0);
    QImage img(300, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter painter(&img);
        overlay->paint(painter, img.size());
    }
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 255) << "the corner is the shape mask's to cut";
    EXPECT_EQ(qAlpha(img.pixel(150, 50)), 255);
    const Layout flat = layout(overlay->body(), {300, 100}, Context{&engine});
    ASSERT_TRUE(flat.box.find("border"));
    EXPECT_FALSE(flat.box.find("shadow"));
    const auto* border = dynamic_cast<const ShapeElement*>(flat.box.find("border")->children[0].element);
    ASSERT_TRUE(border);
    EXPECT_GE(border->strokeWidth, 1);
    EXPECT_GT(border->color.alphaF(), 0.2) << "it must stand out from a white page";

    overlay->setCompositing(true);
    model.setShown(true);
    clock.advance(1s);
    EXPECT_TRUE(layout(overlay->body(), {300, 100}, Context{&engine}).box.find("shadow"));
    QImage shadowed(340, 140, QImage::Format_ARGB32_Premultiplied);
    shadowed.fill(Qt::transparent);
    {
        QPainter painter(&shadowed);
        painter.translate(PanelContent::compositedMargin, PanelContent::compositedMargin);
        overlay->paint(painter, {300, 100});
    }
    const double m = PanelContent::compositedMargin;
    EXPECT_GT(qAlpha(shadowed.pixel(int(m + 150), int(m + 100 + 4))), 10) << "a shadow below the card";
    EXPECT_GT(qAlpha(shadowed.pixel(int(m - 3), int(m + 50))), 3) << "and beside it";
    EXPECT_EQ(qAlpha(shadowed.pixel(1, 1)), 0) << "within the panel's margin";
    EXPECT_EQ(qAlpha(shadowed.pixel(int(m + 150), 139)), 0);
}

// Without a scheme of its own the card follows what the desktop's appearance says, and Qt's
// palette only when the desktop says nothing.
TEST_F(OverlayViewTest, DesktopAppearanceChoosesTheSchemeAndRepaints)
{
    model.setShown(true);
    clock.advance(1s);
    auto backgroundNow = [&] {
        const Layout l = layout(overlay->body(), {300, 100}, Context{&engine});
        return dynamic_cast<const ShapeElement*>(l.box.find("background")->children[0].element)->color;
    };
    overlay->scheme.reset();
    const QColor palette = backgroundNow();
    int before = invalidations;
    overlay->setDarkAppearance(true);
    EXPECT_GT(invalidations, before);
    EXPECT_LT(backgroundNow().lightnessF(), 0.2);
    overlay->setDarkAppearance(false);
    EXPECT_GT(backgroundNow().lightnessF(), 0.9);
    overlay->setDarkAppearance(std::nullopt);
    EXPECT_EQ(backgroundNow(), palette);
    overlay->scheme = Scheme::light; // an image renderer's own choice wins
    overlay->setDarkAppearance(true);
    EXPECT_GT(backgroundNow().lightnessF(), 0.9);
}

TEST_F(OverlayViewTest, ViewOutlivedByItsModelStaysQuiet)
{
    overlay.reset();
    model.setShown(true);
    clock.advance(1s);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Whoever hosts the view may drop it while the model is being written, before the view has
// been told.
TEST_F(OverlayViewTest, ViewDestroyedInsideAModelWriteIsNotToldOfIt)
{
    overlay.reset();
    const Subscription host = model.observe([&] { overlay.reset(); });
    overlay = std::make_unique<OverlayView>(model, clock);
    model.setShown(true);
    EXPECT_EQ(overlay, nullptr);
    model.setPhase(Phase::message(QStringLiteral("m"), QStringLiteral("hourglass")));
    clock.advance(1s);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

} // namespace
