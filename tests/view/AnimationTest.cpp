#include "fakes/FakeClock.h"
#include "view/Animation.h"

#include <QEasingCurve>
#include <QPointF>
#include <gtest/gtest.h>

using namespace view;
using namespace std::chrono_literals;

namespace {

TimePoint at(double s)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(s + 3600)));
}

TEST(AnimationTest, CurvesKeepTheirEndsAndShape)
{
    for (const CubicBezier c : {CubicBezier::easeOut(), CubicBezier::easeInOut(), CubicBezier::panelFrame()}) {
        EXPECT_EQ(c(0), 0);
        EXPECT_EQ(c(1), 1);
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            const double v = c(i / 100.0);
            EXPECT_GE(v, last - 1e-9); // never overshoots or turns back
            EXPECT_LE(v, 1 + 1e-9);
            last = v;
        }
    }
    EXPECT_GT(CubicBezier::easeOut()(0.5), 0.6);              // decelerates
    EXPECT_NEAR(CubicBezier::easeInOut()(0.5), 0.5, 1e-6);    // symmetric
    EXPECT_LT(CubicBezier::easeInOut()(0.2), 0.2);            // slow start
    EXPECT_GT(CubicBezier::panelFrame()(0.2), 0.7);           // fast start, soft settle
}

TEST(AnimationTest, EaseOutTweensLastTheirDuration)
{
    for (const double d : {0.2, 0.22}) {
        const Tween t(0, 1, at(0), d, CubicBezier::easeOut());
        EXPECT_EQ(t.value(at(0)), 0);
        EXPECT_GT(t.value(at(d / 2)), 0.6);
        EXPECT_LT(t.value(at(d / 2)), 1);
        EXPECT_FALSE(t.finished(at(d * 0.99)));
        EXPECT_TRUE(t.finished(at(d)));
        EXPECT_EQ(t.value(at(d)), 1);
    }
}

TEST(AnimationTest, SpringOfTheCardSettlesQuicklyWithABarelyVisibleOvershoot)
{
    Spring s(0.3, 0.86);
    s.retarget(1, at(0));
    EXPECT_EQ(s.value(at(0)), 0);
    double peak = 0, half = -1;
    for (int ms = 1; ms <= 1000; ++ms) {
        const double v = s.value(at(ms / 1000.0));
        peak = std::max(peak, v);
        if (half < 0 && v >= 0.5)
            half = ms / 1000.0;
    }
    // Damping 0.86 overshoots by e^(−πζ/√(1−ζ²)) ≈ 0.5 %.
    EXPECT_GT(peak, 1.001);
    EXPECT_LT(peak, 1.01);
    EXPECT_GT(half, 0.05);
    EXPECT_LT(half, 0.12);
    EXPECT_FALSE(s.settled(at(0.2)));
    EXPECT_TRUE(s.settled(at(0.8)));
    EXPECT_NEAR(s.value(at(0.8)), 1, 1e-3);
}

TEST(AnimationTest, ARetargetedSpringKeepsItsValueAndVelocity)
{
    Spring s(0.3, 0.86);
    s.retarget(1, at(0));
    const double v = s.value(at(0.1)), vel = s.velocity(at(0.1));
    s.retarget(0, at(0.1));
    EXPECT_NEAR(s.value(at(0.1)), v, 1e-9);
    EXPECT_NEAR(s.velocity(at(0.1)), vel, 1e-3);
    EXPECT_GT(s.value(at(0.11)), v); // still moving up for a moment: no jump in direction
    EXPECT_TRUE(s.settled(at(1.2)));
    EXPECT_NEAR(s.value(at(1.2)), 0, 1e-3);
    s.jump(1);
    EXPECT_EQ(s.value(at(1.2)), 1);
    EXPECT_TRUE(s.settled(at(1.2)));
}

TEST(AnimationTest, PulseRepeatsReversingAfterItsDelay)
{
    // The skeleton's bars: 0.65 s each way, bar i starting 0.07 × i later.
    for (int i = 0; i < 6; ++i) {
        const double d = 0.07 * i;
        EXPECT_EQ(pulse(d, 0.65, d), 0) << i;
        EXPECT_NEAR(pulse(d + 0.325, 0.65, d), 0.5, 1e-6) << i;
        EXPECT_NEAR(pulse(d + 0.65, 0.65, d), 1, 1e-6) << i;
        EXPECT_NEAR(pulse(d + 0.975, 0.65, d), 0.5, 1e-6) << i;
        EXPECT_NEAR(pulse(d + 1.3, 0.65, d), 0, 1e-6) << i;
        EXPECT_NEAR(pulse(d + 1.3 + 0.65, 0.65, d), 1, 1e-6) << i;
        EXPECT_EQ(pulse(d - 0.01, 0.65, d), 0) << i;
    }
    // At one instant the bars form a wave: later bars lag behind.
    EXPECT_GT(pulse(0.3, 0.65, 0), pulse(0.3, 0.65, 0.07));
}

TEST(AnimationTest, PanelFrameCurveIsTheSplineThePanelMovedAlong)
{
    // The panel once eased its frame with Qt's spline through the same control points; the
    // shared curve must not move a 900-point card by a visible fraction of a pixel anywhere.
    QEasingCurve spline(QEasingCurve::BezierSpline);
    spline.addCubicBezierSegment(QPointF(0.2, 1.0), QPointF(0.3, 1.0), QPointF(1, 1));
    for (int i = 0; i <= 300; ++i) {
        const double p = i / 300.0;
        EXPECT_NEAR(CubicBezier::panelFrame()(p), spline.valueForProgress(p), 1e-4) << p;
    }
}

} // namespace
