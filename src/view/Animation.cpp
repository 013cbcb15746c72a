/*
 * Computes the values of curves, tweens, springs and pulses from the instants or elapsed times
 * handed in. Tween and pulse() turn time into a progress from 0 to 1 and pass it through a
 * CubicBezier. Spring keeps the displacement and velocity of its last retarget() and works out
 * later positions from them by formula, so skipped or uneven frames do not change the motion.
 */
#include "view/Animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace view {

double CubicBezier::operator()(double p) const
{
    if (p <= 0)
        return 0;
    if (p >= 1)
        return 1;
    // x(t) = 3(1-t)²t·x1 + 3(1-t)t²·x2 + t³; solve x(t) = p by Newton, then bisection.
    auto bx = [&](double t) { return ((1 - 3 * x2 + 3 * x1) * t + (3 * x2 - 6 * x1)) * t * t + 3 * x1 * t; };
    auto by = [&](double t) { return ((1 - 3 * y2 + 3 * y1) * t + (3 * y2 - 6 * y1)) * t * t + 3 * y1 * t; };
    auto dx = [&](double t) { return (3 * (1 - 3 * x2 + 3 * x1) * t + 2 * (3 * x2 - 6 * x1)) * t + 3 * x1; };
    double t = p;
    for (int i = 0; i < 8; ++i) {
        const double err = bx(t) - p;
        if (std::abs(err) < 1e-7)
            return by(t);
        // Newton cannot divide by a flat slope, as near t = 0 when x1 is 0; bisection takes over.
        const double d = dx(t);
        if (std::abs(d) < 1e-6)
            break;
        t -= err / d;
    }
    // Halving finds the root because x grows with t while x1 and x2 lie in 0…1.
    double lo = 0, hi = 1;
    t = p;
    for (int i = 0; i < 40; ++i) {
        const double x = bx(t);
        if (std::abs(x - p) < 1e-7)
            break;
        (x < p ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return by(t);
}

Tween::Tween(double from, double to, TimePoint start, double duration, CubicBezier curve)
    : from_(from), to_(to), start_(start), duration_(duration), curve_(curve)
{
}

double Tween::value(TimePoint now) const
{
    if (duration_ <= 0)
        return to_;
    const double p = std::clamp(seconds(start_, now) / duration_, 0.0, 1.0);
    return from_ + (to_ - from_) * curve_(p);
}

bool Tween::finished(TimePoint now) const
{
    return seconds(start_, now) >= duration_;
}

Spring::Spring(double response, double dampingFraction, double initial)
    : omega_(2 * std::numbers::pi / response), zeta_(dampingFraction), target_(initial), x0_(0)
{
}

void Spring::retarget(double target, TimePoint now)
{
    // Both are read before start_, target_ and x0_ change, since they depend on them. A spring at
    // 0.4 on its way to 1, sent back to 0, starts with x0_ = 0.4 and its old velocity.
    const double x = value(now);
    const double v = velocity(now);
    start_ = now;
    target_ = target;
    x0_ = x - target;
    v0_ = v;
}

void Spring::jump(double value)
{
    // start_ can stay: with no displacement and no velocity, error() is 0 at every t.
    target_ = value;
    x0_ = 0;
    v0_ = 0;
}

double Spring::error(double t) const
{
    if (t <= 0)
        return x0_;
    const double decay = std::exp(-zeta_ * omega_ * t);
    if (zeta_ < 1) {
        const double wd = omega_ * std::sqrt(1 - zeta_ * zeta_);
        return decay * (x0_ * std::cos(wd * t) + (v0_ + zeta_ * omega_ * x0_) / wd * std::sin(wd * t));
    }
    return decay * (x0_ + (v0_ + omega_ * x0_) * t); // critically damped
}

double Spring::value(TimePoint now) const
{
    return target_ + error(seconds(start_, now));
}

double Spring::velocity(TimePoint now) const
{
    const double t = seconds(start_, now);
    if (t <= 0)
        return v0_;
    constexpr double h = 1e-5;
    return (error(t + h) - error(t - h)) / (2 * h);
}

bool Spring::settled(TimePoint now) const
{
    // A thousandth of the move and a slow velocity: below a pixel of any card effect.
    return std::abs(error(seconds(start_, now))) < 1e-3 && std::abs(velocity(now)) < 1e-2;
}

double pulse(double elapsed, double duration, double delay)
{
    const double t = elapsed - delay;
    if (t <= 0 || duration <= 0)
        return 0;
    // For a duration of 1, t = 1.25 is on the way back with p = 0.75, and t = 2.25 is rising again
    // with p = 0.25.
    const double cycle = std::fmod(t, 2 * duration);
    const double p = cycle < duration ? cycle / duration : 2 - cycle / duration;
    return CubicBezier::easeInOut()(p);
}

} // namespace view
