// A sweep's steps as a response: where each point lies and what it carries.

#include "host/decide/response.h"

#include <gtest/gtest.h>

namespace {

// The three steps are a clean fit, a flagged fit and a step that was never fitted.
TEST(ResponseOf, TakesEachStepAtTheGeneratorsFrequencyWithItsFiguresAndFlags) {
    std::vector<analysis::SweepStep> steps(3);
    steps[0].frequency_hz = 40.0;  // fitted, clean
    steps[0].fit.generator_hz = 39.83;
    steps[0].fit.amplitude_db = -0.5;
    steps[0].fit.phase_deg = -3.2;
    steps[0].fit.amplitude_sigma_db = 0.01;
    steps[0].fit.phase_sigma_deg = 0.1;
    steps[1].frequency_hz = 1000.0;  // fitted, flagged
    steps[1].fit.generator_hz = 999.94;
    steps[1].fit.amplitude_db = -90.0;
    steps[1].fit.flags = "below_noise";
    steps[2].frequency_hz = 2000.0;  // no frame: no figures
    steps[2].fit.note = "no frame of the board at this step";

    decide::Response r = decide::response_of(steps, "sweep 1");
    EXPECT_EQ(r.name, "sweep 1");
    ASSERT_EQ(r.points.size(), 3u);
    // The point lies at 39.83 Hz, the frequency the generator ran at, and not at the 40 Hz asked
    // for.
    EXPECT_DOUBLE_EQ(r.points[0].hz, 39.83);
    EXPECT_EQ(r.points[0].deg, -3.2);
    EXPECT_EQ(r.points[0].sigma_deg, 0.1);
    EXPECT_TRUE(r.points[0].clean());
    EXPECT_EQ(r.points[1].flags, "below_noise");
    EXPECT_FALSE(r.points[1].clean());
    // This step has no generator frequency, so the requested one takes its place.
    EXPECT_DOUBLE_EQ(r.points[2].hz, 2000.0);
    EXPECT_EQ(r.points[2].flags, "no_figures");
    // A step without figures contributes no sweep to its point, and the flag no_figures is set
    // although the fit itself had none.
    EXPECT_EQ(r.points[2].count, 0);
}

}  // namespace
