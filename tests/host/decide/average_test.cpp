// The vector average of sweeps: noise falls by the square root of their
// count, flagged points are left out, and the mean's deviations are the
// larger of the spread's and the points' own.

#include "host/decide/average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>

#include "tests/host/decide/fixtures.h"

namespace {

constexpr double kDbPerRatio = 20.0 / std::numbers::ln10;
constexpr double kDegPerRadian = 180.0 / std::numbers::pi;

decide::ResponsePoint point(double db, std::optional<double> deg, std::optional<double> sigma_db = {},
                            std::optional<double> sigma_deg = {}, std::string flags = "") {
    decide::ResponsePoint p;
    p.hz = 1000.0;
    p.db = db;
    p.deg = deg;
    p.sigma_db = sigma_db;
    p.sigma_deg = sigma_deg;
    p.flags = std::move(flags);
    return p;
}

decide::Response sweep_of(std::vector<decide::ResponsePoint> points) { return {"sweep", std::move(points)}; }

double wrap(double deg) { return std::remainder(deg, 360.0); }

// Sweeps of a known response with complex normal noise of a known deviation
// in each component; each point carries the deviations that noise gives it,
// as the fit's do.
struct NoiseCase {
    int sweeps;
    bool phase;  // in the swept sine; else amplitudes alone, as in the tone generator mode
};

class AverageNoise : public testing::TestWithParam<NoiseCase> {};

TEST_P(AverageNoise, FallsByTheSquareRootOfTheSweepsAndTheDeviationsSayHowFar) {
    const NoiseCase& c = GetParam();
    constexpr int kSteps = 2000;
    constexpr double kNoise = 0.02;  // of a unit amplitude, each component
    std::mt19937 random(1234);
    std::normal_distribution<double> normal(0.0, kNoise);
    auto truth = [](int k) {
        return std::polar(std::pow(10.0, -(k % 40) / 20.0 * 0.25), (k * 0.37 - 180.0) / kDegPerRadian);
    };

    decide::Averager averager(c.sweeps);
    for (int s = 0; s < c.sweeps; ++s) {
        std::vector<decide::ResponsePoint> points;
        for (int k = 0; k < kSteps; ++k) {
            const std::complex<double> z = truth(k) + std::complex<double>(normal(random), normal(random));
            const double relative = kNoise / std::abs(z);
            points.push_back(point(20.0 * std::log10(std::abs(z)),
                                   c.phase ? std::optional<double>(std::arg(z) * kDegPerRadian) : std::nullopt,
                                   kDbPerRatio * relative,
                                   c.phase ? std::optional<double>(kDegPerRadian * relative) : std::nullopt));
        }
        averager.add(sweep_of(std::move(points)));
    }
    std::optional<decide::Response> average = averager.average();
    ASSERT_TRUE(average);
    ASSERT_EQ(average->points.size(), std::size_t(kSteps));

    double db_squares = 0.0, deg_squares = 0.0, db_sigmas = 0.0, deg_sigmas = 0.0;
    for (int k = 0; k < kSteps; ++k) {
        const decide::ResponsePoint& p = average->points[std::size_t(k)];
        ASSERT_TRUE(p.clean()) << p.flags;
        EXPECT_EQ(p.count, c.sweeps);
        ASSERT_TRUE(p.sigma_db);
        const double db_error = *p.db - 20.0 * std::log10(std::abs(truth(k)));
        db_squares += db_error * db_error;
        db_sigmas += db_error * db_error / (*p.sigma_db * *p.sigma_db);
        ASSERT_EQ(p.deg.has_value(), c.phase);
        ASSERT_EQ(p.sigma_deg.has_value(), c.phase);
        if (!c.phase) continue;
        const double deg_error = wrap(*p.deg - std::arg(truth(k)) * kDegPerRadian);
        deg_squares += deg_error * deg_error;
        deg_sigmas += deg_error * deg_error / (*p.sigma_deg * *p.sigma_deg);
    }
    // The deviation a single point has (about the noise over the amplitude),
    // over the root of the count.
    double expected = 0.0;
    for (int k = 0; k < kSteps; ++k) expected += std::pow(kNoise / std::abs(truth(k)), 2);
    expected = std::sqrt(expected / kSteps / c.sweeps);
    std::printf("average of %d: rms error %.4f dB (expected %.4f), %.3f sigmas", c.sweeps,
                std::sqrt(db_squares / kSteps), kDbPerRatio * expected, std::sqrt(db_sigmas / kSteps));
    if (c.phase)
        std::printf("; %.4f deg (expected %.4f), %.3f sigmas", std::sqrt(deg_squares / kSteps),
                    kDegPerRadian * expected, std::sqrt(deg_sigmas / kSteps));
    std::printf("\n");
    EXPECT_NEAR(std::sqrt(db_squares / kSteps) / (kDbPerRatio * expected), 1.0, 0.08);
    // The errors in units of the deviations: near 1, a little below it where
    // a spread larger than the noise was taken.
    EXPECT_GT(std::sqrt(db_sigmas / kSteps), 0.8);
    EXPECT_LT(std::sqrt(db_sigmas / kSteps), 1.1);
    if (!c.phase) return;
    EXPECT_NEAR(std::sqrt(deg_squares / kSteps) / (kDegPerRadian * expected), 1.0, 0.08);
    EXPECT_GT(std::sqrt(deg_sigmas / kSteps), 0.8);
    EXPECT_LT(std::sqrt(deg_sigmas / kSteps), 1.1);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, AverageNoise,
                         testing::Values(NoiseCase{1, true}, NoiseCase{2, true}, NoiseCase{4, true},
                                         NoiseCase{16, true}, NoiseCase{4, false}, NoiseCase{16, false}),
                         [](const testing::TestParamInfo<NoiseCase>& param_info) {
                             return std::to_string(param_info.param.sweeps) +
                                    (param_info.param.phase ? "_vector" : "_amplitude");
                         });

// One step of the average of the sweeps' points there.
decide::ResponsePoint averaged(const std::vector<decide::ResponsePoint>& points) {
    decide::Averager averager(int(points.size()));
    for (const decide::ResponsePoint& p : points) averager.add(sweep_of({p}));
    return averager.average()->points.at(0);
}

// Which points a step uses, and what its deviations come from.
struct StepCase {
    const char* name;
    std::vector<decide::ResponsePoint> points;
    std::optional<double> db, deg, sigma_db, sigma_deg;
    int count;
    const char* flags;
};

class AverageStep : public testing::TestWithParam<StepCase> {};

TEST_P(AverageStep, UsesTheCleanPointsAndTheLargerDeviation) {
    const StepCase& c = GetParam();
    const decide::ResponsePoint p = averaged(c.points);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.flags, c.flags);
    decide_test::expect_figures(p, c.db, c.deg, c.sigma_db, c.sigma_deg);
}

const double kHalf = 20.0 * std::log10(0.5);
const double kTenDegreesOff = 20.0 * std::log10(std::cos(10.0 / kDegPerRadian));

INSTANTIATE_TEST_SUITE_P(
    Steps, AverageStep,
    testing::Values(
        // A flagged point, however far off, is left out and the count says so.
        StepCase{"flagged_left_out",
                 {point(0.0, 30.0, 0.1, 0.5), point(40.0, -90.0, 0.1, 0.5, "below_noise"), point(0.0, 30.0, 0.1, 0.5)},
                 0.0,
                 30.0,
                 0.1 / std::sqrt(2.0),
                 0.5 / std::sqrt(2.0),
                 2,
                 ""},
        StepCase{"all_flagged",
                 {point(0.0, 0.0, 0.1, 0.5, "below_noise"), point(0.0, 0.0, 0.1, 0.5, "stale")},
                 {},
                 {},
                 {},
                 {},
                 0,
                 "no_figures"},
        // Phases either side of 180 degrees average to it, as vectors do.
        StepCase{"across_180",
                 {point(0.0, 170.0), point(0.0, -170.0)},
                 kTenDegreesOff,
                 180.0,
                 0.0,
                 std::tan(10.0 / kDegPerRadian) * kDegPerRadian,
                 2,
                 ""},
        // Equal points: their own deviations over the root of the count.
        StepCase{"spread_smaller_than_own",
                 {point(-6.0, 45.0, 0.2, 2.0), point(-6.0, 45.0, 0.2, 2.0)},
                 -6.0,
                 45.0,
                 0.2 / std::sqrt(2.0),
                 2.0 / std::sqrt(2.0),
                 2,
                 ""},
        // Points far apart in phase that claim to be precise: the phase's
        // deviation from their spread, the amplitude's their own.
        StepCase{"spread_larger_than_own",
                 {point(0.0, 10.0, 1e-3, 1e-3), point(0.0, -10.0, 1e-3, 1e-3)},
                 kTenDegreesOff,
                 0.0,
                 1e-3 / std::cos(10.0 / kDegPerRadian) / std::sqrt(2.0),
                 std::tan(10.0 / kDegPerRadian) * kDegPerRadian,
                 2,
                 ""},
        // Amplitudes 1 and 0.5: the mean 0.75 and its spread 0.25.
        StepCase{"amplitude_spread",
                 {point(0.0, 0.0), point(kHalf, 0.0)},
                 20.0 * std::log10(0.75),
                 0.0,
                 kDbPerRatio * 0.25 / 0.75,
                 0.0,
                 2,
                 ""},
        StepCase{"one_point_own_deviations", {point(-3.0, -60.0, 0.05, 0.3)}, -3.0, -60.0, 0.05, 0.3, 1, ""},
        StepCase{"one_point_without_deviations", {point(-3.0, -60.0)}, -3.0, -60.0, {}, {}, 1, ""},
        // A point without a phase: the amplitudes alone, their linear mean.
        StepCase{"a_point_without_phase",
                 {point(0.0, 90.0, 0.1, 1.0), point(kHalf, {}, 0.1)},
                 20.0 * std::log10(0.75),
                 {},
                 kDbPerRatio * 0.25 / 0.75,
                 {},
                 2,
                 ""}),
    [](const testing::TestParamInfo<StepCase>& param_info) { return std::string(param_info.param.name); });

TEST(Averager, HoldsTheLastNSweepsOfOneSizeAndNamesTheirCount) {
    decide::Averager averager(3);
    EXPECT_EQ(averager.held(), 0);
    EXPECT_FALSE(averager.average());
    for (double db : {10.0, 20.0, 30.0, 40.0}) averager.add(sweep_of({point(db, {}), point(db, {})}));
    EXPECT_EQ(averager.held(), 3);
    std::optional<decide::Response> average = averager.average();
    ASSERT_TRUE(average);
    EXPECT_EQ(average->name, "average of 3 sweeps");
    ASSERT_EQ(average->points.size(), 2u);
    // The first sweep went: the linear mean of 20, 30 and 40 dB.
    const double mean = (10.0 + std::pow(10.0, 1.5) + 100.0) / 3.0;
    EXPECT_NEAR(*average->points[1].db, 20.0 * std::log10(mean), 1e-9);

    averager.add(sweep_of({point(-6.0, 0.0)}));  // another size
    EXPECT_EQ(averager.held(), 1);
    average = averager.average();
    EXPECT_EQ(average->name, "average of 1 sweep");
    ASSERT_EQ(average->points.size(), 1u);
    EXPECT_NEAR(*average->points[0].db, -6.0, 1e-9);
}

// Exactly, as a reference's range needs it: the steps of a 100-step sweep,
// three times.
TEST(Averager, KeepsEachStepsFrequency) {
    constexpr int kSteps = 100;
    decide::Averager averager(3);
    std::vector<decide::ResponsePoint> points(kSteps, point(0.0, 0.0));
    for (int k = 0; k < kSteps; ++k) points[std::size_t(k)].hz = 40.0 + k * 15860.0 / (kSteps - 1);
    for (int s = 0; s < 3; ++s) averager.add(sweep_of(points));
    const decide::Response average = *averager.average();
    for (int k = 0; k < kSteps; ++k) EXPECT_EQ(average.points[std::size_t(k)].hz, points[std::size_t(k)].hz) << k;
}

}  // namespace
