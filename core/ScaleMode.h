#pragma once
// How the scale setting is read: a percentage of the picture, or the number of pixels that the
// longer side is fitted into. The value is stored as its number; a stored number that is neither
// is kept as it is (it gives no scale rule of its own).

enum class ScaleMode : int { Percent = 0, FitLongestSide = 1 };

// True for the two modes that have a scale rule.
constexpr bool hasScaleRule(ScaleMode m) { return m == ScaleMode::Percent || m == ScaleMode::FitLongestSide; }
