// The scope meter on made-up frames of known content: which figures it gives,
// how right they are, and what it says of those it leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/analysis/scope_figures.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 32000.0;
constexpr double kHalfScale = 16384.0;  // -6.02 dB FS

struct Tone {
    double hz = 1000.0;
    double amplitude = kHalfScale;
    double phase = 0.3;
    double third = 0.0;      // the third harmonic's amplitude
    double noise_rms = 0.0;  // as the board's converter adds it: a sum of four uniform variates
};

using Frame = std::array<std::int16_t, analysis::ScopeMeter::kPoints>;

// Rounded to whole counts and clipped at the converter's limits, as the
// board sends it, `rate` samples a second.
Frame make_frame(const Tone& t, std::uint64_t seed = 1, double rate = kRate) {
    std::mt19937_64 random(seed);
    auto uniform = [&] { return double(random() >> 11) / 9007199254740992.0; };
    Frame frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const double x = 2.0 * kPi * t.hz * double(i) / rate + t.phase;
        const double noise = (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0) * t.noise_rms;
        const double v = std::round(t.amplitude * std::sin(x) + t.third * std::sin(3.0 * x) + noise);
        frame[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return frame;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

struct Case {
    const char* name;
    Tone tone;
    const char* flags;   // exactly
    bool tone_figures;   // frequency and fundamental
    bool thd;
    bool snr;
    bool sinad;          // with THD+N and ENOB
    const char* note;    // a part of it; "" for none at all
    double hz_tolerance = 0.0;        // of the frequency, when given
    double level_tolerance_db = 0.0;  // of the fundamental, when given
    int phases = 1;                   // the tone at this many phases, each its own frame
};

class ScopeMeterCases : public ::testing::TestWithParam<Case> {};

TEST_P(ScopeMeterCases, GivesWhatMeansSomethingAndSaysWhyNot) {
    const Case& c = GetParam();
    analysis::ScopeMeter meter;
    for (int p = 0; p < c.phases; ++p) {
        Tone tone = c.tone;
        tone.phase += 2.0 * kPi * p / c.phases;
        SCOPED_TRACE("phase " + std::to_string(tone.phase));
        const analysis::ScopeFigures f = meter.measure(make_frame(tone, std::uint64_t(p + 1)), 1);
        EXPECT_EQ(f.flags, c.flags);
        if (*c.note)
            EXPECT_NE(f.note.find(c.note), std::string::npos) << f.note;
        else
            EXPECT_EQ(f.note, "");

        EXPECT_EQ(f.frequency_hz.has_value(), c.tone_figures);
        EXPECT_EQ(f.fundamental.has_value(), c.tone_figures);
        if (f.frequency_hz && f.fundamental) {
            EXPECT_NEAR(*f.frequency_hz, tone.hz, c.hz_tolerance);
            EXPECT_NEAR(db(*f.fundamental / tone.amplitude), 0.0, c.level_tolerance_db);
        }
        EXPECT_EQ(f.thd_db.has_value(), c.thd);
        EXPECT_EQ(f.thd_percent.has_value(), c.thd);
        EXPECT_EQ(f.snr_db.has_value(), c.snr);
        EXPECT_EQ(f.sinad_db.has_value(), c.sinad);
        EXPECT_EQ(f.thdn_db.has_value(), c.sinad);
        EXPECT_EQ(f.enob_bits.has_value(), c.sinad);
        // The frame's own level is always there.
        EXPECT_GT(f.rms, 0.0);
        EXPECT_TRUE(f.rms_dbfs.has_value());
    }
}

constexpr double kBoardNoise = 2.0;  // counts rms, about the board's converter

INSTANTIATE_TEST_SUITE_P(
    Frames, ScopeMeterCases,
    ::testing::Values(
        Case{"clean_tone", {1000.0, kHalfScale, 0.3, 0.0, kBoardNoise}, "", true, true, true, true, "", 0.01, 0.01},
        Case{"silent", {1000.0, 0.0, 0.3, 0.0, kBoardNoise}, "no_tone", false, false, false, false, "no clear tone"},
        // -81 dB FS: a tone in its band, but within the noise of the whole band.
        Case{"below_the_noise", {1000.0, 5.0, 0.3, 0.0, kBoardNoise}, "below_noise", true, false, true, true,
             "no THD", 3.0, 1.5},
        // Every sample +-16384: a tone at fs/2 and not a count of noise.
        Case{"noise_free_at_nyquist", {16000.0, kHalfScale, kPi / 2.0}, "no_noise", true, false, false, false,
             "no noise measurable", 0.001, 0.001},
        // Clipping takes the peaks off, and its harmonics pull the fit a little.
        Case{"clipped", {1000.0, 40000.0, 0.3, 0.0, kBoardNoise}, "clipped", true, true, true, true,
             "at the converter's limits", 0.1, 1.0},
        Case{"too_low_to_fit", {1.0, kHalfScale}, "", false, false, false, false, "period is too long", 0.0, 0.0, 4},
        Case{"low_tone_10_hz", {10.0, kHalfScale}, "", true, false, false, false, "below 9 bins", 0.02, 0.05, 8},
        Case{"low_tone_40_hz", {40.0, kHalfScale}, "", true, false, false, false, "below 9 bins", 0.002, 0.002, 8},
        Case{"low_tone_40_hz_in_noise", {40.0, kHalfScale, 0.3, 0.0, kBoardNoise}, "", true, false, false, false,
             "below 9 bins", 0.01, 0.01, 8}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// The third harmonic of 7 kHz lies at 21 kHz, above the Nyquist frequency:
// sampled, it lands at 11 kHz, where it counts as distortion, not noise.
TEST(ScopeMeter, FoldsHarmonicsAboveNyquist) {
    const double third = kHalfScale * std::pow(10.0, -50.0 / 20.0);
    const Tone tone{7000.0, kHalfScale, 0.3, third, kBoardNoise};
    analysis::ScopeMeter meter;
    const analysis::ScopeFigures f = meter.measure(make_frame(tone), 1);
    ASSERT_TRUE(f.thd_db && f.snr_db && f.sinad_db) << f.note;
    EXPECT_EQ(f.harmonics, 4);
    EXPECT_NEAR(*f.thd_db, -50.0, 0.1);
    // The noise alone, rounding included: its truth from the noise added.
    const double noise = kBoardNoise * kBoardNoise + 1.0 / 12.0;
    EXPECT_NEAR(*f.snr_db, 10.0 * std::log10(kHalfScale * kHalfScale / 2.0 / noise), 1.5);
    EXPECT_NEAR(*f.sinad_db, 50.0, 0.1);
}

// Harmonics that sampling folds onto the fundamental or DC cannot be told
// from them: a tone at fs/4 has its third on itself, its second at fs/2.
TEST(ScopeMeter, LeavesOutHarmonicsFoldedOntoTheFundamentalOrDc) {
    analysis::ScopeMeter meter;
    const analysis::ScopeFigures f = meter.measure(make_frame({8000.0, kHalfScale, 0.3, 0.0, kBoardNoise}), 1);
    EXPECT_EQ(f.harmonics, 1);
    EXPECT_TRUE(f.thd_db);
}

// What `frame` holds at bin `k`, as the amplitude of a sine: the plain
// transform, unwindowed, is exact for a component of whole periods.
double amplitude_at_bin(const Frame& frame, long k) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < frame.size(); ++n)
        sum += double(frame[n]) * std::polar(1.0, -2.0 * kPi * double(k) * double(n) / double(frame.size()));
    return 2.0 * std::abs(sum) / double(frame.size());
}

// The spectrum the figures come from, as the page shows it: a tone on a
// bin's centre peaks at its own level in dB FS there, and its third
// harmonic, 80 dB down, stands at its level where it lands, folded when it
// lies above Nyquist.
struct SpectrumCase {
    const char* name;
    double hz;
    int decim;
    double third_hz;  // where the third harmonic lands
};

class ScopeMeterSpectrum : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(ScopeMeterSpectrum, ShowsTheToneAndItsThirdHarmonicAtTheirLevels) {
    const SpectrumCase& c = GetParam();
    const double rate = kRate / c.decim, bin_hz = rate / analysis::ScopeMeter::kPoints;
    const double level = db(kHalfScale / 32767.0), third_level = level - 80.0;
    const Tone tone{c.hz, kHalfScale, 0.3, kHalfScale * std::pow(10.0, -80.0 / 20.0)};
    analysis::ScopeMeter meter;
    const Frame frame = make_frame(tone, 1, rate);
    const analysis::ScopeFigures f = meter.measure(frame, c.decim);
    ASSERT_TRUE(f.spectrum) << f.note;
    const analysis::ScopeSpectrum& s = *f.spectrum;
    EXPECT_DOUBLE_EQ(s.bin_hz, bin_hz);
    const std::vector<double> levels = s.dbfs();
    ASSERT_EQ(levels.size(), std::size_t(analysis::ScopeMeter::kPoints / 2 + 1));
    auto bin = [&](double hz) { return std::lround(hz / bin_hz); };
    auto level_at = [&](double hz) { return levels[std::size_t(bin(hz))]; };
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), bin(c.hz));
    EXPECT_NEAR(level_at(c.hz), level, 0.001);
    // Rounding the tone to whole counts adds harmonics of its own, 0.06
    // counts at the third: the frame's third stands 0.3 dB off the 1.64
    // counts put in, and is measured against what the frame holds.
    const double third_held = db(amplitude_at_bin(frame, bin(c.third_hz)) / 32767.0);
    EXPECT_NEAR(third_held, third_level, 0.5);
    EXPECT_NEAR(level_at(c.third_hz), third_held, 0.001);
    // Between the two, away from any harmonic, only rounding's noise.
    EXPECT_LT(level_at((c.hz + c.third_hz) / 2.0), -110.0);

    ASSERT_EQ(f.harmonics, 4);
    ASSERT_EQ(s.lines.size(), 5u);
    for (std::size_t i = 0; i < s.lines.size(); ++i) EXPECT_EQ(s.lines[i].n, int(i) + 1);
    EXPECT_NEAR(s.lines[0].hz, c.hz, 0.01);
    EXPECT_NEAR(s.lines[0].dbfs, level, 0.01);
    EXPECT_NEAR(s.lines[2].hz, c.third_hz, 0.01);
    EXPECT_NEAR(s.lines[2].dbfs, third_held, 0.001);  // its whole band: no other component in it
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScopeMeterSpectrum,
    ::testing::Values(SpectrumCase{"tone_1_khz", 1000.0, 1, 3000.0},
                      // 21 kHz, above the Nyquist frequency, lands at 32 - 21 kHz.
                      SpectrumCase{"third_folded_at_7_khz", 7000.0, 1, 11000.0},
                      // At 32 / 3 kHz a second, 9 kHz lands at 10.667 - 9 kHz.
                      SpectrumCase{"third_folded_at_decimation_3", 3000.0, 3, 32000.0 / 3.0 - 9000.0}),
    [](const ::testing::TestParamInfo<SpectrumCase>& param_info) { return std::string(param_info.param.name); });

// A frame of the converter's noise alone has a spectrum, at the noise's
// level, and nothing in it marked; a frame of one value has none.
TEST(ScopeMeter, SpectrumOfNoiseMarksNothing) {
    analysis::ScopeMeter meter;
    const analysis::ScopeFigures noise = meter.measure(make_frame({1000.0, 0.0, 0.3, 0.0, kBoardNoise}), 1);
    ASSERT_TRUE(noise.spectrum);
    EXPECT_TRUE(noise.spectrum->lines.empty());
    const std::vector<double> levels = noise.spectrum->dbfs();
    EXPECT_LT(*std::max_element(levels.begin(), levels.end()), -80.0);
    EXPECT_FALSE(meter.measure(Frame{}, 1).spectrum);
}

}  // namespace
