/*
 * Works out once, in the constructor, the coefficients that step() then runs with, and maps
 * presets to names and back through one table.
 */
#include "board/system_under_test.h"

#include <cmath>
#include <numbers>

namespace board {

Biquad::Biquad(SystemUnderTest system) {
    // The member defaults (b0_ 1, the rest 0) already make step() return its input.
    if (system == SystemUnderTest::Wire) return;
    // Bilinear-transform designs with the corner prewarped to its place.
    double hz = system == SystemUnderTest::LowPass ? kLowPassHz : kBandPassHz;
    double q = system == SystemUnderTest::LowPass ? kLowPassQ : kBandPassQ;
    double w0 = 2.0 * std::numbers::pi * hz / kSampleRate;
    double alpha = std::sin(w0) / (2.0 * q);
    double cosw = std::cos(w0);
    double a0 = 1.0 + alpha;
    if (system == SystemUnderTest::LowPass) {
        // Dividing by a0 suits step(), which has no a0 term; the gain at 0 Hz is 1.
        b0_ = (1.0 - cosw) / 2.0 / a0;
        b1_ = (1.0 - cosw) / a0;
        b2_ = b0_;
    } else {
        // The b terms sum to 0, so a constant input dies out; the gain at hz is 1.
        b0_ = alpha / a0;
        b1_ = 0.0;
        b2_ = -alpha / a0;
    }
    a1_ = -2.0 * cosw / a0;
    a2_ = (1.0 - alpha) / a0;
}

namespace {

struct Preset {
    SystemUnderTest system;
    const char* name;
};

constexpr Preset kPresets[] = {
    {SystemUnderTest::Wire, "wire"},
    {SystemUnderTest::LowPass, "lowpass"},
    {SystemUnderTest::BandPass, "bandpass"},
};

}  // namespace

// The match is exact, case included; on false, out is left untouched.
bool parse_system_under_test(const std::string& name, SystemUnderTest& out) {
    for (const Preset& preset : kPresets) {
        if (name == preset.name) {
            out = preset.system;
            return true;
        }
    }
    return false;
}

const char* system_under_test_name(SystemUnderTest system) {
    for (const Preset& preset : kPresets) {
        if (preset.system == system) return preset.name;
    }
    return "?";
}

}  // namespace board
