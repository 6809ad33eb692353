// The fitted response of a sweep on the built-in board against the truth: the
// system under test's exact transfer function at each step's frequency
// (test_support::preset_response).
//
// The accuracy asked of a step: the phase within 1 degree of the truth and
// the amplitude within 0.1 dB, or within 4 of the fit's own standard
// deviations where that is more. It is asked wherever the true response
// stands above the converter's noise: where the true amplitude is at least
// 20 dB above the amplitude's standard deviation the fit has on the
// converter's noise alone (its covariance over the samples it fitted, with
// the residual of that noise, 2 counts rms). Below that the phase's error is
// no longer the small, normal one its standard deviation describes. A step
// the analyser flags is left out too, and may be so only a few times a
// sweep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/system_under_test.h"
#include "host/analysis/analyser.h"
#include "host/web/analysis_json.h"
#include "tests/support/board_sweep.h"
#include "tests/support/test_files.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSigmas = 4.0;
constexpr double kPhaseToleranceDeg = 1.0;
constexpr double kAmplitudeToleranceDb = 0.1;
constexpr double kConverterNoise = 2.0;  // counts rms, board.h
constexpr double kAboveNoise = 10.0;     // 20 dB
constexpr int kFewFlagged = 3;
constexpr double kResidualBound = 1.5;   // times the converter's noise
constexpr double kSigmasRmsBound = 1.5;  // and its inverse

double degrees(double radians) { return radians * 180.0 / kPi; }

double wrap_degrees(double d) {
    d = std::fmod(d, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

// The response above is the board's own filter's: a sine run through it, once
// it has died away, comes out scaled and shifted by exactly that.
TEST(SweepTruthResponse, IsTheBoardFiltersOwn) {
    for (board::SystemUnderTest system : {board::SystemUnderTest::LowPass, board::SystemUnderTest::BandPass}) {
        for (double hz : {40.0, 1000.0, 3000.0, 9000.0, 15900.0}) {
            SCOPED_TRACE(std::string(board::system_under_test_name(system)) + " at " + std::to_string(hz) + " Hz");
            const double w = 2.0 * kPi * hz / board::kSampleRate;
            const std::complex<double> h = test_support::preset_response(system, hz);
            board::Biquad biquad(system);
            double worst = 0.0;
            for (int n = 0; n < 20000; ++n) {
                const double y = biquad.step(std::cos(w * n));
                if (n >= 10000) worst = std::max(worst, std::abs(y - std::real(h * std::polar(1.0, w * n))));
            }
            EXPECT_LT(worst, 1e-9);
        }
    }
}

struct Sweep {
    std::vector<analysis::SweepStep> steps;
    std::vector<std::vector<std::string>> csv;  // the fitted sweep CSV, header first
    nlohmann::json json;                        // as /api/analysis gives it
};

// The keys that set the system delay from its power-on 0: "*" adds 15, "+" 1.
std::string delay_keys(int sys_delay) {
    std::string keys;
    for (int k = 0; k < sys_delay / 15; ++k) keys += " *";
    for (int k = 0; k < sys_delay % 15; ++k) keys += " +";
    return keys;
}

// A sweep of `steps` steps in the swept-sine generator mode with the given
// further keys and decimation, as the panel runs it on the board.
Sweep run_sweep(board::SystemUnderTest system, const std::string& keys, int decim, int steps) {
    const std::string fitted_csv = test_support::temp_path("fitted.csv");
    analysis::Analyser analyser;
    test_support::run_panel_on_board(system,
                                     "frames:2 F10 frames:2 " + keys + " frames:2 F9 waitkey \"" +
                                         std::to_string(decim) + "\" Enter frames:2 F8 waitkey \"" +
                                         std::to_string(steps) + "\" Enter waitkey Esc",
                                     analyser, fitted_csv);
    Sweep sweep{analyser.last_sweep(), {}, analysis::analysis_json(analyser)};
    std::ifstream in(fitted_csv);
    for (std::string line_text; std::getline(in, line_text);) {
        std::vector<std::string> fields;
        std::stringstream fields_in(line_text);
        for (std::string field; std::getline(fields_in, field, ',');) fields.push_back(field);
        if (!line_text.empty() && line_text.back() == ',') fields.push_back("");
        sweep.csv.push_back(fields);
    }
    return sweep;
}

// The index of the column `name` in a CSV header.
std::size_t column(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// How a step's fit stands against the truth.
struct Deviation {
    double amplitude_db = 0.0, amplitude_sigmas = 0.0, amplitude_tolerance_db = 0.0;
    double phase_deg = 0.0, phase_sigmas = 0.0, phase_tolerance_deg = 0.0;
    bool above_noise = false;  // the true amplitude kAboveNoise times the fit's noise-limited deviation
    bool amplitude_ok() const { return std::abs(amplitude_db) <= amplitude_tolerance_db; }
    bool phase_ok() const { return std::abs(phase_deg) <= phase_tolerance_deg; }
};

Deviation deviation(const analysis::SweepStep& step, board::SystemUnderTest system) {
    const analysis::StepFit& fit = step.fit;
    const std::complex<double> h = test_support::preset_response(system, *fit.generator_hz);
    Deviation d;
    d.amplitude_db = *fit.amplitude_db - 20.0 * std::log10(std::abs(h));
    d.amplitude_sigmas = d.amplitude_db / *fit.amplitude_sigma_db;
    d.amplitude_tolerance_db = std::max(kAmplitudeToleranceDb, kSigmas * *fit.amplitude_sigma_db);
    d.phase_deg = wrap_degrees(*fit.phase_deg - degrees(std::arg(h)));
    d.phase_sigmas = d.phase_deg / *fit.phase_sigma_deg;
    d.phase_tolerance_deg = std::max(kPhaseToleranceDeg, kSigmas * *fit.phase_sigma_deg);
    const double noise_limited_sigma = fit.amplitude_sigma * kConverterNoise / fit.residual_rms;
    d.above_noise = step.frame->settings.level * std::abs(h) >= kAboveNoise * noise_limited_sigma;
    return d;
}

struct Case {
    board::SystemUnderTest system;
    int decim;
    int sys_delay;
};

std::string case_name(const Case& c) {
    return std::string(board::system_under_test_name(c.system)) + "_decim" + std::to_string(c.decim) + "_delay" +
           std::to_string(c.sys_delay);
}

class SweepTruth : public ::testing::TestWithParam<Case> {};

constexpr int kSteps = 100;

// The largest and the RMS of a list of errors.
struct ErrorSummary {
    double worst = 0.0, sum_of_squares = 0.0;
    int count = 0;
    void add(double error) {
        worst = std::max(worst, std::abs(error));
        sum_of_squares += error * error;
        ++count;
    }
    double rms() const { return count ? std::sqrt(sum_of_squares / count) : 0.0; }
};

// Prints the case's row of the accuracy table (bench/sweep_accuracy.sh
// collects them). Beside the tolerance, the errors must be what the fit's
// standard deviations say: their RMS in standard deviations near 1 (neither
// a bias the deviations do not cover, nor deviations that cover more than
// the error), and the residual that of the converter's noise (no ringing
// left in, which would widen the deviations with it).
TEST_P(SweepTruth, MeetsTheResponseWhereverItStandsAboveTheNoise) {
    const Case& c = GetParam();
    Sweep sweep = run_sweep(c.system, delay_keys(c.sys_delay), c.decim, kSteps);
    ASSERT_EQ(sweep.steps.size(), std::size_t(kSteps));

    ErrorSummary phase, amplitude, phase_sigmas, amplitude_sigmas, of_tolerance;
    int flagged = 0, below_noise = 0;
    for (const analysis::SweepStep& step : sweep.steps) {
        SCOPED_TRACE("step " + std::to_string(step.step) + " at " + std::to_string(step.frequency_hz) + " Hz");
        ASSERT_TRUE(step.frame) << step.fit.note;
        EXPECT_EQ(step.frame->settings.sys_delay, c.sys_delay);
        EXPECT_EQ(step.frame->settings.decim, c.decim);
        const analysis::StepFit& fit = step.fit;
        ASSERT_TRUE(fit.generator_hz);
        // The generator runs at the frequency of its tone words, near the panel's.
        EXPECT_NEAR(*fit.generator_hz, step.frequency_hz, 0.5);
        ASSERT_TRUE(fit.amplitude_db && fit.amplitude_sigma_db && fit.phase_deg && fit.phase_sigma_deg) << fit.note;
        const Deviation d = deviation(step, c.system);
        if (!d.above_noise) {
            ++below_noise;
            continue;
        }
        if (!fit.flags.empty()) {
            ++flagged;
            std::printf("step %d at %.1f Hz left out, flagged %s: %s\n", step.step, step.frequency_hz,
                        fit.flags.c_str(), fit.note.c_str());
            continue;
        }
        phase.add(d.phase_deg);
        amplitude.add(d.amplitude_db);
        phase_sigmas.add(d.phase_sigmas);
        amplitude_sigmas.add(d.amplitude_sigmas);
        of_tolerance.add(std::max(std::abs(d.phase_deg) / d.phase_tolerance_deg,
                                  std::abs(d.amplitude_db) / d.amplitude_tolerance_db));
        EXPECT_TRUE(d.phase_ok()) << d.phase_deg << " degrees off, tolerance " << d.phase_tolerance_deg;
        EXPECT_TRUE(d.amplitude_ok()) << d.amplitude_db << " dB off, tolerance " << d.amplitude_tolerance_db;
        EXPECT_LE(fit.residual_rms, kResidualBound * kConverterNoise) << fit.samples_left_out << " samples left out";
    }
    std::printf("sweep accuracy: | %s | %d | %d | %d (%d, %d) | %.4f / %.4f | %.4f / %.4f | %.2f, %.2f | %.2f |\n",
                board::system_under_test_name(c.system), c.decim, c.sys_delay, phase.count, flagged, below_noise,
                phase.worst, phase.rms(), amplitude.worst, amplitude.rms(), phase_sigmas.rms(), amplitude_sigmas.rms(),
                of_tolerance.worst);
    EXPECT_LE(flagged, kFewFlagged);
    EXPECT_GE(phase.count, kSteps / 2);
    for (const ErrorSummary* sigmas : {&phase_sigmas, &amplitude_sigmas}) {
        EXPECT_GT(sigmas->rms(), 1.0 / kSigmasRmsBound);
        EXPECT_LT(sigmas->rms(), kSigmasRmsBound);
    }

    // The CSV carries the same figures in its named columns.
    ASSERT_EQ(sweep.csv.size(), std::size_t(kSteps + 1));
    const std::size_t amplitude_column = column(sweep.csv[0], "amplitude_db");
    const std::size_t phase_column = column(sweep.csv[0], "phase_deg");
    for (int k = 0; k < kSteps; ++k) {
        const std::vector<std::string>& row = sweep.csv[std::size_t(k + 1)];
        const analysis::StepFit& fit = sweep.steps[std::size_t(k)].fit;
        ASSERT_GT(row.size(), std::max(amplitude_column, phase_column));
        ASSERT_TRUE(fit.amplitude_db && fit.phase_deg) << fit.note;
        EXPECT_NEAR(std::stod(row[amplitude_column]), *fit.amplitude_db, 1e-6);
        EXPECT_NEAR(std::stod(row[phase_column]), *fit.phase_deg, 1e-6);
    }
}

// The same frames fitted with the delay taken one sample off either way: the
// phase leaves its tolerance.
TEST_P(SweepTruth, ADelayOffByOneSampleFails) {
    const Case& c = GetParam();
    Sweep sweep = run_sweep(c.system, delay_keys(c.sys_delay), c.decim, kSteps);
    ASSERT_EQ(sweep.steps.size(), std::size_t(kSteps));
    for (int off : {-1, 1}) {
        int failed = 0;
        for (const analysis::SweepStep& step : sweep.steps) {
            ASSERT_TRUE(step.frame);
            board::Settings wrong = step.frame->settings;
            wrong.sys_delay += off;
            const analysis::SweepStep shifted{step.step, step.frequency_hz, step.frame,
                                              analysis::fit_step(step.frame->words, wrong)};
            if (!shifted.fit.phase_deg) continue;
            if (!deviation(shifted, c.system).phase_ok()) ++failed;
        }
        EXPECT_GT(failed, kSteps / 2) << "delay " << off;
    }
}

std::vector<Case> accuracy_cases() {
    std::vector<Case> cases;
    for (board::SystemUnderTest system :
         {board::SystemUnderTest::Wire, board::SystemUnderTest::LowPass, board::SystemUnderTest::BandPass})
        for (int decim : {1, 3, 7})
            for (int sys_delay : {0, 30}) cases.push_back({system, decim, sys_delay});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Presets, SweepTruth, ::testing::ValuesIn(accuracy_cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return case_name(param_info.param); });

// The JSON of the web panel's /api/analysis holds the same sweep, and the
// latest scope frame's figures: in the swept-sine mode the step frames are
// scope frames of the generator's tone, the last at 15900 Hz.
TEST(SweepJson, HoldsTheFittedSweepAndTheLatestScopeFigures) {
    Sweep sweep = run_sweep(board::SystemUnderTest::Wire, "+", 1, 5);
    const nlohmann::json& sweep_json = sweep.json["sweep"];
    ASSERT_TRUE(sweep_json.is_object()) << sweep.json.dump();
    EXPECT_EQ(sweep_json["phase"], true);
    ASSERT_EQ(sweep_json["steps"].size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const nlohmann::json& step = sweep_json["steps"][k];
        EXPECT_EQ(step["step"], int(k));
        EXPECT_EQ(step["frame"], sweep.steps[k].frame->number);
        EXPECT_DOUBLE_EQ(step["phase_deg"].get<double>(), *sweep.steps[k].fit.phase_deg);
        EXPECT_DOUBLE_EQ(step["amplitude_db"].get<double>(), *sweep.steps[k].fit.amplitude_db);
    }
    const nlohmann::json& scope = sweep.json["scope"];
    ASSERT_TRUE(scope.is_object());
    EXPECT_GE(scope["frame"].get<std::uint64_t>(), sweep.steps.back().frame->number);
    EXPECT_EQ(scope["flags"], "");
    ASSERT_TRUE(scope["frequency_hz"].is_number()) << scope.dump();
    EXPECT_NEAR(scope["frequency_hz"].get<double>(), *sweep.steps.back().fit.generator_hz, 0.01);
    EXPECT_TRUE(scope["snr_db"].is_number());
}

// The generator's frequency is given where the fit took it from the
// generator; in loopback, or with a display other than the scope, the CSV
// leaves it empty and the JSON null, and the note says why.
struct GeneratorCase {
    const char* name;
    const char* keys;  // after the first F10, which selects the swept sine
    bool generator;
    const char* note;  // a part of the steps' note
};

class SweepGenerator : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(SweepGenerator, GivesTheGeneratorsFrequencyWhereTheFitTookIt) {
    const GeneratorCase& c = GetParam();
    constexpr int kFew = 3;
    Sweep sweep = run_sweep(board::SystemUnderTest::Wire, c.keys, 1, kFew);
    ASSERT_EQ(sweep.steps.size(), std::size_t(kFew));
    ASSERT_EQ(sweep.csv.size(), std::size_t(kFew + 1));
    const std::size_t generator = column(sweep.csv[0], "generator_hz");
    for (std::size_t k = 0; k < std::size_t(kFew); ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        const analysis::SweepStep& step = sweep.steps[k];
        ASSERT_TRUE(step.frame);
        EXPECT_NE(step.fit.note.find(c.note), std::string::npos) << step.fit.note;
        const std::string& field = sweep.csv[k + 1].at(generator);
        const nlohmann::json& json = sweep.json["sweep"]["steps"][k]["generator_hz"];
        if (c.generator) {
            ASSERT_FALSE(field.empty());
            EXPECT_NEAR(std::stod(field), step.frequency_hz, 0.5);
            ASSERT_TRUE(json.is_number());
            EXPECT_NEAR(json.get<double>(), step.frequency_hz, 0.5);
        } else {
            EXPECT_EQ(field, "");
            EXPECT_TRUE(json.is_null()) << json.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SweepGenerator,
    ::testing::Values(GeneratorCase{"swept_sine", "", true, ""},
                      GeneratorCase{"tone_generator", "F10", true, "tone generator"},
                      GeneratorCase{"loopback", "F10 F10", false, "loopback"},
                      GeneratorCase{"spectrum", "F5", false, "display mode spectrum"}),
    [](const ::testing::TestParamInfo<GeneratorCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
