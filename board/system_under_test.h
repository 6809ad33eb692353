#pragma once

#include "board/board.h"

namespace board {

// One second-order section run sample by sample (transposed direct form II),
// holding its state so that a signal stays continuous across frames.
class Biquad {
public:
    // The section of a preset, designed for kSampleRate.
    explicit Biquad(SystemUnderTest system);

    double step(double x) {
        double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

private:
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double z1_ = 0, z2_ = 0;
};

constexpr double kLowPassHz = 1000.0;
constexpr double kLowPassQ = 0.70710678118654752;  // Butterworth
constexpr double kBandPassHz = 3000.0;
constexpr double kBandPassQ = 5.0;

}  // namespace board
