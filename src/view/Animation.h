#pragma once

#include <chrono>

// Animation curves evaluated against an injected time, so that tests step time by hand.
// Times are seconds as doubles.
namespace view {

// The animations' time line. The view reads no clock: its user hands it instants, all taken from
// one clock of the user's choice, as time since that clock's epoch. Like std::chrono::local_t it
// names a time line, not a clock one could ask, and its instants compare with no real clock's.
struct Timeline {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Timeline>;
    static constexpr bool is_steady = true;
};
using TimePoint = Timeline::time_point;

inline double seconds(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A CSS-style timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1).
struct CubicBezier {
    double x1, y1, x2, y2;
    double operator()(double progress) const; // progress 0…1 in time → 0…1 in value

    static constexpr CubicBezier easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr CubicBezier easeInOut() { return {0.42, 0, 0.58, 1}; }
    // The panel's frame moves: a fast start that settles softly, no overshoot.
    static constexpr CubicBezier panelFrame() { return {0.2, 1.0, 0.3, 1.0}; }
};

// A value moved from one number to another along a curve in a fixed time.
class Tween {
public:
    Tween() = default;
    Tween(double from, double to, TimePoint start, double duration, CubicBezier curve);

    double value(TimePoint now) const;
    bool finished(TimePoint now) const;
    double target() const { return to_; }

private:
    double from_ = 0, to_ = 0;
    TimePoint start_{};
    double duration_ = 0;
    CubicBezier curve_ = CubicBezier::easeOut();
};

// A damped spring of unit mass described as the declarative toolkits do: `response` is the
// period of the undamped oscillation, `dampingFraction` 1 is critical damping. Retargeting
// keeps the current value and velocity, so an interrupted move reverses smoothly.
class Spring {
public:
    Spring(double response, double dampingFraction, double initial = 0);

    void retarget(double target, TimePoint now);
    void jump(double value); // no animation: value and target at once, at rest

    double value(TimePoint now) const;
    double velocity(TimePoint now) const;
    double target() const { return target_; }
    // Close enough to the target that drawing it there shows no difference.
    bool settled(TimePoint now) const;

private:
    double error(double t) const;
    double omega_, zeta_;
    double target_, x0_, v0_ = 0; // displacement x0_ from the target at start_
    TimePoint start_{};
};

// A repeating ease-in-out pulse that reverses on every repetition: 0 → 1 in `duration`,
// back to 0 in the next `duration`, for ever. Before `delay` it is 0.
double pulse(double elapsed, double duration, double delay);

} // namespace view
