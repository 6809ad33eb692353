// Markers read off a response: the peak, the -3 dB points with the band they
// give, and the response at a chosen frequency; on shapes whose answers are
// known exactly, and on the presets as the panel sweeps them.

#include "host/decide/markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tests/host/decide/fixtures.h"

namespace {

using decide::Minus3dbReference;

constexpr double kSigmaDb = 0.1;
constexpr double kSigmaDeg = 0.5;
constexpr double kExact = 1e-9;  // relative: shapes that a line through two steps follows exactly

// Points at `hz` with the gain `db(hz)`, the phase `deg(hz)` where given,
// and the standard deviations above.
decide::Response shaped(const std::vector<double>& hz, const std::function<double(double)>& db,
                        const std::function<double(double)>& deg = nullptr) {
    decide::Response r{"shape", {}};
    for (double f : hz) {
        decide::ResponsePoint p;
        p.hz = f;
        p.db = db(f);
        p.sigma_db = kSigmaDb;
        if (deg) {
            p.deg = deg(f);
            p.sigma_deg = kSigmaDeg;
        }
        r.points.push_back(p);
    }
    return r;
}

std::vector<double> every_100_hz() {
    std::vector<double> hz;
    for (int k = 1; k <= 30; ++k) hz.push_back(100.0 * k);  // 100 .. 3000 Hz
    return hz;
}

std::vector<double> quarter_octaves() {
    std::vector<double> hz;
    for (int k = 0; k <= 24; ++k) hz.push_back(125.0 * std::exp2(k / 4.0));  // 125 .. 8000 Hz, 2000 at k = 16
    return hz;
}

// Flat to 1000 Hz, then 12 dB an octave down: 3 dB down at 1000 * 2^(1/4) Hz,
// between the steps at 1100 and 1200 Hz.
double low_pass_db(double hz) { return hz <= 1000.0 ? 0.0 : -12.0 * std::log2(hz / 1000.0); }
const double kLowPassMinus3Hz = 1000.0 * std::exp2(0.25);

// The mirror, with its corner at the sweep's top: 3 dB down at 3000 / 2^(1/4) Hz.
double high_pass_db(double hz) { return -12.0 * std::log2(3000.0 / hz); }
const double kHighPassMinus3Hz = 3000.0 / std::exp2(0.25);

// 0 dB at 2000 Hz, 10 dB an octave down on either side: 3 dB down 0.3 octave
// away, between quarter-octave steps.
double band_pass_db(double hz) { return -10.0 * std::abs(std::log2(hz / 2000.0)); }
const double kBandLowHz = 2000.0 / std::exp2(0.3), kBandHighHz = 2000.0 * std::exp2(0.3);

// The point at `hz` flagged, its figures made wild so that counting it shows.
void flag(decide::Response& r, double hz, double db, const char* why) {
    for (decide::ResponsePoint& p : r.points)
        if (p.hz == hz) {
            p.db = db;
            p.flags = why;
        }
}

decide::Response low_pass_flagged() {
    decide::Response r = shaped(every_100_hz(), low_pass_db);
    flag(r, 100.0, -10.0, "clipped");       // counted, the passband would start 10 dB down: a peak reference
    flag(r, 500.0, 20.0, "clipped");        // counted, the peak
    flag(r, 1200.0, -40.0, "below_noise");  // counted, the crossing between 1100 and 1200 Hz
    r.points[24].db.reset();                // 2500 Hz: no figures
    r.points[24].flags = "no_figures";
    return r;
}

struct MarkersCase {
    const char* name;
    std::function<decide::Response()> response;
    double peak_hz, peak_db;
    Minus3dbReference reference;
    std::optional<double> low_hz, high_hz, centre_hz, q;
    const char* note;  // a part of the note
};

class MarkersOf : public ::testing::TestWithParam<MarkersCase> {};

void expect_near_relative(const std::optional<double>& expected, const std::optional<decide::Estimate>& found,
                          const char* what) {
    ASSERT_EQ(expected.has_value(), found.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(found->value, *expected, kExact * std::abs(*expected)) << what;
    }
}

TEST_P(MarkersOf, FindsThePeakTheMinus3dbPointsAndTheBand) {
    const MarkersCase& c = GetParam();
    const decide::Markers m = decide::find_markers(c.response());
    ASSERT_TRUE(m.peak_hz && m.peak_db) << m.note;
    EXPECT_NEAR(*m.peak_hz, c.peak_hz, kExact * c.peak_hz);
    EXPECT_NEAR(m.peak_db->value, c.peak_db, kExact);
    EXPECT_EQ(m.minus_3db_reference, c.reference);
    expect_near_relative(c.low_hz, m.minus_3db_low ? std::optional(m.minus_3db_low->hz) : std::nullopt, "low");
    expect_near_relative(c.high_hz, m.minus_3db_high ? std::optional(m.minus_3db_high->hz) : std::nullopt, "high");
    expect_near_relative(c.centre_hz, m.centre_hz, "centre");
    expect_near_relative(c.q, m.q, "q");
    if (c.low_hz && c.high_hz) {
        EXPECT_NEAR(m.bandwidth_hz->value, *c.high_hz - *c.low_hz, kExact * *c.high_hz);
    }
    EXPECT_NE(m.note.find(c.note), std::string::npos) << m.note;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MarkersOf,
    ::testing::Values(
        MarkersCase{"low_pass", [] { return shaped(every_100_hz(), low_pass_db); }, 100.0, 0.0,
                    Minus3dbReference::Passband, std::nullopt, kLowPassMinus3Hz, std::nullopt, std::nullopt,
                    "no lower -3 dB point: the passband reaches down to the lowest clean point, 100.0 Hz"},
        MarkersCase{"high_pass", [] { return shaped(every_100_hz(), high_pass_db); }, 3000.0, 0.0,
                    Minus3dbReference::Peak, kHighPassMinus3Hz, std::nullopt, std::nullopt, std::nullopt,
                    "no upper -3 dB point within the sweep: the gain stays within 3 dB of the peak up to 3000.0 Hz"},
        MarkersCase{"band_pass", [] { return shaped(quarter_octaves(), band_pass_db); }, 2000.0, 0.0,
                    Minus3dbReference::Peak, kBandLowHz, kBandHighHz, 2000.0, 2000.0 / (kBandHighHz - kBandLowHz),
                    ""},
        // The highest point is noise 0.01 dB above the lowest: still the passband's.
        MarkersCase{"flat", [] { return shaped(every_100_hz(), [](double hz) { return hz < 3000.0 ? 0.0 : 0.01; }); },
                    3000.0, 0.01, Minus3dbReference::Passband, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    "no upper -3 dB point within the sweep: the gain stays within 3 dB of the passband up to 3000.0 Hz"},
        MarkersCase{"low_pass_flagged", low_pass_flagged, 200.0, 0.0, Minus3dbReference::Passband, std::nullopt,
                    kLowPassMinus3Hz, std::nullopt, std::nullopt, "4 flagged points left out"}),
    [](const ::testing::TestParamInfo<MarkersCase>& param_info) { return std::string(param_info.param.name); });

TEST(Markers, PeakIsTheTopOfTheParabolaThroughTheHighestPointAndItsNeighbours) {
    // 2 dB at 1500 Hz, a parabola in dB over log frequency, steps unevenly placed around it.
    const auto parabola = [](double hz) { return 2.0 - 30.0 * std::pow(std::log(hz / 1500.0), 2); };
    const decide::Markers m = decide::find_markers(shaped({800.0, 1200.0, 1400.0, 1700.0, 2600.0}, parabola));
    ASSERT_TRUE(m.peak_hz && m.peak_db);
    EXPECT_NEAR(*m.peak_hz, 1500.0, 1e-9);
    EXPECT_NEAR(m.peak_db->value, 2.0, 1e-9);
    ASSERT_TRUE(m.peak_db->sigma);
    EXPECT_GT(*m.peak_db->sigma, 0.0);
}

// The crossing's sigma is the three gains' carried through the line:
// t = (L - y1) / (y2 - y1) at log frequency x1 + t (x2 - x1), with L the
// reference less 3 dB.
TEST(Markers, Minus3dbSigmaIsTheGainsCarriedThroughTheCrossingAndAbsentWithoutThem) {
    decide::Response r = shaped(every_100_hz(), low_pass_db);
    r.points[11].sigma_db = 0.3;  // 1200 Hz
    const double y1 = low_pass_db(1100.0), y2 = low_pass_db(1200.0), level = -3.0;
    const double t = (level - y1) / (y2 - y1);
    const double sigma_t = std::sqrt(std::pow((1 - t) * kSigmaDb, 2) + std::pow(t * 0.3, 2) + kSigmaDb * kSigmaDb) /
                           std::abs(y2 - y1);
    const double sigma_hz = kLowPassMinus3Hz * std::log(1200.0 / 1100.0) * sigma_t;

    const decide::Markers m = decide::find_markers(r);
    ASSERT_TRUE(m.minus_3db_high && m.minus_3db_high->hz.sigma);
    EXPECT_NEAR(*m.minus_3db_high->hz.sigma, sigma_hz, 1e-6 * sigma_hz);
    EXPECT_EQ(m.minus_3db_high->from_hz, 1100.0);
    EXPECT_EQ(m.minus_3db_high->to_hz, 1200.0);

    r.points[10].sigma_db.reset();  // a file's points carry none
    const decide::Markers without = decide::find_markers(r);
    ASSERT_TRUE(without.minus_3db_high);
    EXPECT_FALSE(without.minus_3db_high->hz.sigma);
}

// Level at 900 and 1000 Hz, 50 dB down at 800: the parabola puts the peak
// between the two, over 3 dB above either, so no step is within 3 dB of it.
TEST(Markers, APeakNarrowerThanTheStepsHasNoMinus3dbPoints) {
    const decide::Markers m = decide::find_markers(shaped(every_100_hz(), [](double hz) {
        return hz == 900.0 || hz == 1000.0 ? 10.0 : -40.0;
    }));
    ASSERT_TRUE(m.peak_hz && m.peak_db);
    EXPECT_GT(*m.peak_hz, 900.0);
    EXPECT_LT(*m.peak_hz, 1000.0);
    EXPECT_GT(m.peak_db->value, 13.0);
    EXPECT_FALSE(m.minus_3db_low || m.minus_3db_high || m.q);
    EXPECT_EQ(m.note, "no -3 dB points: the peak is narrower than the steps around it; "
                      "no bandwidth, centre or Q: they need both -3 dB points");
}

TEST(Markers, NoCleanPointMarksNothing) {
    decide::Response r = shaped({100.0, 200.0}, low_pass_db);
    for (decide::ResponsePoint& p : r.points) p.flags = "below_noise";
    const decide::Markers m = decide::find_markers(r);
    EXPECT_FALSE(m.peak_hz);
    EXPECT_FALSE(m.minus_3db_reference);
    EXPECT_EQ(m.note, "2 flagged points left out; no clean point: nothing to mark");
}

TEST(MarkersJson, NamesEachMarkerWithItsSigmaAndNullWhereAbsent) {
    const nlohmann::json band = decide::to_json(decide::find_markers(shaped(quarter_octaves(), band_pass_db)));
    EXPECT_EQ(band["minus_3db_reference"], "peak");
    EXPECT_NEAR(band["minus_3db_low_hz"].get<double>(), kBandLowHz, 1e-6);
    EXPECT_NEAR(band["minus_3db_high_hz"].get<double>(), kBandHighHz, 1e-6);
    EXPECT_GT(band["minus_3db_high_hz_sigma"].get<double>(), 0.0);
    EXPECT_EQ(band["minus_3db_high_hz_between"], nlohmann::json::array({125.0 * std::exp2(4.25),
                                                                       125.0 * std::exp2(4.5)}));
    EXPECT_TRUE(band["minus_3db_hz"].is_null());  // two points: no single corner
    EXPECT_NEAR(band["centre_hz"].get<double>(), 2000.0, 1e-6);
    for (const char* key : {"peak_hz", "peak_db", "peak_db_sigma", "minus_3db_reference_db", "bandwidth_hz",
                            "bandwidth_hz_sigma", "centre_hz_sigma", "q", "q_sigma"})
        EXPECT_TRUE(band[key].is_number()) << key << " in " << band.dump();

    const nlohmann::json low = decide::to_json(decide::find_markers(shaped(every_100_hz(), low_pass_db)));
    EXPECT_EQ(low["minus_3db_reference"], "passband");
    EXPECT_TRUE(low["minus_3db_low_hz"].is_null());
    EXPECT_TRUE(low["minus_3db_low_hz_sigma"].is_null());
    EXPECT_NEAR(low["minus_3db_hz"].get<double>(), kLowPassMinus3Hz, 1e-6);
    EXPECT_EQ(low["minus_3db_hz_sigma"], low["minus_3db_high_hz_sigma"]);
    for (const char* key : {"bandwidth_hz", "centre_hz", "q", "q_sigma"}) EXPECT_TRUE(low[key].is_null()) << key;
    EXPECT_NE(low["note"].get<std::string>().find("no bandwidth, centre or Q"), std::string::npos);
}

// A pure delay of 1 ms: the phase -360 f tau degrees (through +-180 between
// steps), the gain 20 dB a decade down from 0 dB at 100 Hz, both followed
// exactly by the interpolation.
constexpr double kDelayS = 1e-3;
double delay_deg(double hz) {
    const double deg = std::remainder(-360.0 * hz * kDelayS, 360.0);
    return deg == -180.0 ? 180.0 : deg;  // in (-180, 180], as a point's phase is
}
double decade_db(double hz) { return -20.0 * std::log10(hz / 100.0); }

decide::Response delayed() {
    decide::Response r = shaped(every_100_hz(), decade_db, delay_deg);
    flag(r, 1500.0, 30.0, "clipped");
    r.points[14].deg = 90.0;
    return r;
}

struct ReadingCase {
    const char* name;
    double hz;
    double spacing_hz;  // of the clean neighbours; 0: outside them
};

class ReadAt : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadAt, InterpolatesGainAndPhaseAndGivesTheDelayFromThePhaseSlope) {
    const ReadingCase& c = GetParam();
    const decide::PointReading r = decide::read_at(delayed(), c.hz);
    EXPECT_EQ(r.hz, c.hz);
    if (c.spacing_hz == 0.0) {
        EXPECT_FALSE(r.db || r.deg || r.group_delay_s);
        EXPECT_NE(r.note.find("it needs clean points on either side"), std::string::npos) << r.note;
        return;
    }
    ASSERT_TRUE(r.db && r.deg && r.group_delay_s) << r.note;
    EXPECT_NEAR(r.db->value, decade_db(c.hz), 1e-9);
    EXPECT_NEAR(std::remainder(r.deg->value - delay_deg(c.hz), 360.0), 0.0, 1e-9);
    EXPECT_GT(r.deg->value, -180.0);
    EXPECT_LE(r.deg->value, 180.0);
    EXPECT_NEAR(r.group_delay_s->value, kDelayS, 1e-12);
    const double delay_sigma = std::sqrt(2.0) * kSigmaDeg / (360.0 * c.spacing_hz);
    EXPECT_NEAR(*r.group_delay_s->sigma, delay_sigma, 1e-6 * delay_sigma);
    EXPECT_LE(*r.db->sigma, kSigmaDb + 1e-12);
    EXPECT_GE(*r.db->sigma, kSigmaDb / std::sqrt(2.0) - 1e-12);
    EXPECT_EQ(r.note, "");
}

INSTANTIATE_TEST_SUITE_P(
    Delay, ReadAt,
    ::testing::Values(ReadingCase{"phase_through_180", 450.0, 100.0},  // -144 at 400 Hz, +180 at 500 Hz
                      ReadingCase{"at_a_step", 700.0, 100.0},
                      ReadingCase{"lowest_step", 100.0, 100.0},
                      ReadingCase{"highest_step", 3000.0, 100.0},
                      ReadingCase{"across_a_flagged_step", 1450.0, 200.0},
                      ReadingCase{"below_the_sweep", 50.0, 0.0},
                      ReadingCase{"above_the_sweep", 3100.0, 0.0}),
    [](const ::testing::TestParamInfo<ReadingCase>& param_info) { return std::string(param_info.param.name); });

TEST(ReadAt, WithoutPhaseGivesTheGainAlone) {
    const decide::PointReading r = decide::read_at(shaped(every_100_hz(), decade_db), 1234.0);
    ASSERT_TRUE(r.db);
    EXPECT_NEAR(r.db->value, decade_db(1234.0), 1e-9);
    EXPECT_FALSE(r.deg || r.group_delay_s);
    EXPECT_EQ(r.note, "no phase or group delay at 1234.0 Hz: they need clean points with phase on either side");

    const nlohmann::json j = decide::to_json(r);
    EXPECT_EQ(j["hz"], 1234.0);
    EXPECT_NEAR(j["db"].get<double>(), decade_db(1234.0), 1e-9);
    EXPECT_TRUE(j["db_sigma"].is_number());
    for (const char* key : {"deg", "deg_sigma", "group_delay_s", "group_delay_s_sigma"})
        EXPECT_TRUE(j[key].is_null()) << key;
    EXPECT_EQ(j["note"], r.note);
}

TEST(ReadAtJson, GivesTheDelayInSeconds) {
    const nlohmann::json j = decide::to_json(decide::read_at(delayed(), 450.0));
    EXPECT_NEAR(j["group_delay_s"].get<double>(), kDelayS, 1e-12);
    EXPECT_NEAR(j["deg"].get<double>(), -162.0, 1e-9);
    for (const char* key : {"db_sigma", "deg_sigma", "group_delay_s_sigma"}) EXPECT_TRUE(j[key].is_number()) << key;
}

// The presets as the panel sweeps them on the board.

constexpr double kSigmas = 4.0;

// The preset's exact response, in dB.
double preset_db(board::SystemUnderTest system, double hz) {
    return 20.0 * std::log10(std::abs(decide_test::preset_response(system, hz)));
}

// Where the preset's gain is `level` dB between `a` and `b`, by bisection.
double exact_crossing(board::SystemUnderTest system, double level, double a, double b) {
    const bool falling_at_a = preset_db(system, a) > level;
    for (int k = 0; k < 100; ++k) {
        const double mid = 0.5 * (a + b);
        ((preset_db(system, mid) > level) == falling_at_a ? a : b) = mid;
    }
    return 0.5 * (a + b);
}

// The response of a swept-sine sweep of `steps` steps on the board with the
// preset `system`, as the panel runs it and the analyser fits it.
decide::Response swept(board::SystemUnderTest system, int steps) {
    return decide::response_of(decide_test::board_sweep(system, steps), "sweep");
}

// The panel's step spacing for a sweep of `steps` steps.
double spacing_hz(int steps) { return 15860.0 / (steps - 1); }

// A line through two steps misses the curve between them by its bend over
// one step; on these presets that moves a -3 dB point by less than a
// twentieth of the step spacing (the band-pass's peak, between steps, is the
// top of a parabola through three, within 0.1 dB at 100 steps). We allow
// that, and 4 sigmas of the points' noise.
double tolerance_hz(int steps) { return spacing_hz(steps) / 20.0; }

void expect_within(const decide::Estimate& found, double truth, double tolerance, const char* what) {
    ASSERT_TRUE(found.sigma) << what;
    EXPECT_NEAR(found.value, truth, tolerance + kSigmas * *found.sigma) << what << ": sigma " << *found.sigma;
    std::printf("%s: %.3f, truth %.3f, sigma %.2g, tolerance %.3f\n", what, found.value, truth, *found.sigma,
                tolerance + kSigmas * *found.sigma);
}

// A -3 dB point within the tolerance, and between the steps it names.
void expect_within(const decide::Crossing& found, double truth, double tolerance, const char* what) {
    expect_within(found.hz, truth, tolerance, what);
    EXPECT_LE(found.from_hz, truth) << what;
    EXPECT_GE(found.to_hz, truth) << what;
}

class PresetMarkers : public ::testing::TestWithParam<int> {};  // the sweep's steps

// The low-pass's -3 dB point is 3 dB below its gain at the lowest step:
// 998.8 Hz, where a Butterworth's is 3.01 dB down at its 1000 Hz corner.
TEST_P(PresetMarkers, LowPassMinus3dbIsAtItsCorner) {
    const int steps = GetParam();
    const decide::Response r = swept(board::SystemUnderTest::LowPass, steps);
    const decide::Markers m = decide::find_markers(r);
    EXPECT_EQ(m.minus_3db_reference, Minus3dbReference::Passband) << m.note;
    EXPECT_FALSE(m.minus_3db_low);
    ASSERT_TRUE(m.minus_3db_high) << m.note;
    const auto low_pass = board::SystemUnderTest::LowPass;
    const double lowest_hz = r.points.front().hz;
    const double truth = exact_crossing(low_pass, preset_db(low_pass, lowest_hz) - 3.0, lowest_hz, 15900.0);
    EXPECT_NEAR(truth, board::kLowPassHz, 2.0);
    expect_within(*m.minus_3db_high, truth, tolerance_hz(steps), "low-pass -3 dB");
}

// The band-pass's peak is 0 dB at 3000 Hz. Its -3 dB points lie where the
// prototype's are near W = sqrt(1 + 1/(4 Q^2)) -+ 1/(2 Q), which the bilinear
// design draws closer together in hertz: a centre of 2998.4 Hz and a Q of
// 5.3 where the prototype's is 5.
TEST_P(PresetMarkers, BandPassCentreAndQ) {
    const int steps = GetParam();
    const decide::Response r = swept(board::SystemUnderTest::BandPass, steps);
    const decide::Markers m = decide::find_markers(r);
    EXPECT_EQ(m.minus_3db_reference, Minus3dbReference::Peak) << m.note;
    ASSERT_TRUE(m.peak_hz && m.centre_hz && m.q && m.bandwidth_hz) << m.note;
    EXPECT_NEAR(*m.peak_hz, board::kBandPassHz, spacing_hz(steps) / 2.0);
    const auto band_pass = board::SystemUnderTest::BandPass;
    const double low = exact_crossing(band_pass, -3.0, 40.0, board::kBandPassHz);
    const double high = exact_crossing(band_pass, -3.0, board::kBandPassHz, 15900.0);
    const double centre = std::sqrt(low * high), q = centre / (high - low);
    EXPECT_NEAR(centre, board::kBandPassHz, 2.0);
    EXPECT_NEAR(q, 5.3, 0.05);
    const double tolerance = tolerance_hz(steps);
    expect_within(*m.minus_3db_low, low, tolerance, "band-pass lower -3 dB");
    expect_within(*m.minus_3db_high, high, tolerance, "band-pass upper -3 dB");
    expect_within(*m.centre_hz, centre, tolerance, "band-pass centre");
    // Q's error from the points': the bandwidth's, twice theirs, and the centre's.
    expect_within(*m.q, q, q * (2.0 * tolerance / (high - low) + tolerance / centre), "band-pass Q");
}

INSTANTIATE_TEST_SUITE_P(Steps, PresetMarkers, ::testing::Values(100, 200),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                             return std::to_string(param_info.param) + "_steps";
                         });

}  // namespace
