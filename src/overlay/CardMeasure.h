#pragma once

class OverlayModel;

// The height the card content needs at a fixed width, laid out in its measuring variant
// (never inside a scroll view, placeholder bars not animated), in points, not rounded.
// Implemented by the card content; the controller takes it as a replaceable function.
double measureCardContent(const OverlayModel& model, double width);
