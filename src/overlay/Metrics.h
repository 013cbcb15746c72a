#pragma once

// Layout constants shared by the controller and the views, in points.
namespace Metrics {
constexpr double padH = 9;    // edge of an in-place card to its text, left and right
constexpr double padV = 6;    // above and below the text of an in-place card
constexpr double ear = 12;    // the notch outline's flared ears; the notch card's side inset
constexpr double radius = 10; // corner radius of the in-place card
}
