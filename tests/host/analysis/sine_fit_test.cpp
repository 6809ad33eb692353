// The waves the fits are made of, against the cosine and sine worked out
// directly at every sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/analysis/sine_fit.h"

namespace {

struct WaveCase {
    std::size_t count;
    double omega;
    double first;
    double spacing;
};

class WavesOf : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WavesOf, FollowTheDirectValuesToTheLastFewDigits) {
    const WaveCase& c = GetParam();
    const analysis::Waves waves = analysis::waves_of(c.count, c.omega, c.first, c.spacing);
    ASSERT_EQ(waves.size(), c.count);
    double worst = 0.0, widest = 0.0;
    for (std::size_t i = 0; i < c.count; ++i) {
        const double t = c.first + double(i) * c.spacing;
        worst = std::max({worst, std::abs(waves[i].cos - std::cos(c.omega * t)),
                          std::abs(waves[i].sin - std::sin(c.omega * t))});
        widest = std::max(widest, std::abs(c.omega * t));
    }
    // Beyond the rounding of omega t itself, which both ways share.
    const double argument_ulp = std::nextafter(widest, INFINITY) - widest;
    EXPECT_LT(worst, 2e-14 + 4.0 * argument_ulp);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, WavesOf,
    ::testing::Values(WaveCase{512, 0.19634954084936207, 0.0, 1.0},        // 1 kHz at 32 kHz
                      WaveCase{512, 3.1, -255.5, 1.0},                     // near Nyquist, centred
                      WaveCase{4096, 0.0015, 0.0, 1.0},                    // a long, slow frame
                      WaveCase{512, 0.7, 1.0e6, 8.0},                      // far from the origin, decimated
                      WaveCase{33, 2.0 * std::numbers::pi / 33.0, 0.0, 1.0},  // just past one anchor stretch
                      WaveCase{1, 1.0, 5.0, 1.0}));

}  // namespace
