// The fitted response of a sweep on the built-in board against the truth: the
// system under test's transfer function at each step's frequency.
//
// Each preset is a bilinear-transform design with its corner prewarped, so
// its exact response at w radians a sample is the analogue prototype's at
// W = tan(w / 2) / tan(w0 / 2):
//   low-pass   1 / (1 - W^2 + j W / Q)
//   band-pass  (j W / Q) / (1 - W^2 + j W / Q)
//   wire       1.
// Tolerances, per step, from the noise: the fit's own standard deviations
// (from the residual it leaves) times kSigmas, and for the phase also the
// board's trigger resolution, half a phase step: the generator began its
// period somewhere in the sample interval before the frame's reference.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "board/board.h"
#include "board/system_under_test.h"
#include "host/analysis/analyser.h"
#include "host/web/analysis_json.h"
#include "host/analysis/analysis_tap.h"
#include "host/lines/board_line.h"
#include "host/panel/key_script.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace {

constexpr double kSigmas = 5.0;
constexpr double kPi = std::numbers::pi;

std::complex<double> response(board::SystemUnderTest system, double hz) {
    if (system == board::SystemUnderTest::Wire) return 1.0;
    const bool low = system == board::SystemUnderTest::LowPass;
    const double corner = low ? board::kLowPassHz : board::kBandPassHz;
    const double q = low ? board::kLowPassQ : board::kBandPassQ;
    const double w = std::tan(kPi * hz / board::kSampleRate) / std::tan(kPi * corner / board::kSampleRate);
    const std::complex<double> denominator(1.0 - w * w, w / q);
    return (low ? std::complex<double>(1.0) : std::complex<double>(0.0, w / q)) / denominator;
}

double wrap_degrees(double d) {
    d = std::fmod(d, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

struct Sweep {
    std::vector<analysis::SweepStep> steps;
    std::vector<std::vector<std::string>> csv;  // the fitted sweep CSV, header first
    nlohmann::json json;                        // as /api/analysis gives it
};

// A sweep of `steps` steps in the swept-sine generator mode with the given
// delay keys and decimation, as the panel runs it on the board.
Sweep run_sweep(board::SystemUnderTest system, const std::string& delay_keys, int decim, int steps) {
    const std::string panel_csv = test_support::temp_path("panel.csv");
    const std::string fitted_csv = test_support::temp_path("fitted.csv");
    pc::MachineConfig config;
    config.start_ticks = 1000;
    config.environment["SWEEPCSV"] = panel_csv;
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    board::BoardConfig board_config;
    board_config.system = system;
    analysis::Analyser analyser;
    analysis::AnalysisTap line(std::make_unique<host::BoardLine>(machine.clock(), board_config), analyser,
                               machine.clock());
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));
    machine.set_file_observer([&](const std::string& name) {
        host::Result<> written = analyser.write_sweep_csv(name, fitted_csv);
        EXPECT_TRUE(written) << written.error();
    });

    const std::string script = "frames:2 F10 frames:2 " + delay_keys + " frames:2 F9 waitkey \"" +
                               std::to_string(decim) + "\" Enter frames:2 F8 waitkey \"" + std::to_string(steps) +
                               "\" Enter waitkey Esc";
    host::Result<std::vector<host::ScriptStep>> script_steps = host::parse_key_script(script);
    EXPECT_TRUE(script_steps) << script_steps.error();
    host::KeyScriptPlayer player(panel, std::move(*script_steps), 0, [](const std::string&) {},
                                 [](const std::string&) {});
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) { player.step(); });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);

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

// How a fit stands against the truth at its step.
struct Deviation {
    double amplitude_db = 0.0, amplitude_tolerance_db = 0.0;
    double phase_deg = 0.0, phase_tolerance_deg = 0.0;
    bool amplitude_ok() const { return std::abs(amplitude_db) <= amplitude_tolerance_db; }
    bool phase_ok() const { return std::abs(phase_deg) <= phase_tolerance_deg; }
};

Deviation deviation(const analysis::StepFit& fit, board::SystemUnderTest system) {
    const std::complex<double> h = response(system, *fit.generator_hz);
    Deviation d;
    d.amplitude_db = *fit.amplitude_db - 20.0 * std::log10(std::abs(h));
    const double relative = kSigmas * fit.amplitude_sigma / fit.amplitude;
    d.amplitude_tolerance_db = relative < 1.0 ? -20.0 * std::log10(1.0 - relative) : INFINITY;
    d.phase_deg = wrap_degrees(*fit.phase_deg - std::arg(h) * 180.0 / kPi);
    d.phase_tolerance_deg = kSigmas * *fit.phase_sigma_deg;
    return d;
}

struct Case {
    const char* name;
    board::SystemUnderTest system;
    const char* delay_keys;
    int sys_delay;
    int decim;
};

class SweepTruth : public ::testing::TestWithParam<Case> {};

constexpr int kSteps = 50;

TEST_P(SweepTruth, FitsTheTransferFunctionAtEveryStep) {
    const Case& c = GetParam();
    Sweep sweep = run_sweep(c.system, c.delay_keys, c.decim, kSteps);
    ASSERT_EQ(sweep.steps.size(), std::size_t(kSteps));

    // The worst deviations: in dB over the steps whose amplitude is known to
    // 1 %, in degrees (and samples) over those whose phase is known to 90
    // degrees, and over all steps in standard deviations beyond the tolerance's
    // fixed part.
    double worst_db = 0.0, worst_db_hz = 0.0, worst_deg = 0.0, worst_deg_hz = 0.0, worst_samples = 0.0;
    double worst_amplitude_sigmas = 0.0, worst_phase_sigmas = 0.0;
    int checked_phase = 0;
    for (const analysis::SweepStep& step : sweep.steps) {
        SCOPED_TRACE("step " + std::to_string(step.step) + " at " + std::to_string(step.frequency_hz) + " Hz");
        ASSERT_TRUE(step.frame) << step.fit.note;
        EXPECT_EQ(step.frame->settings.sys_delay, c.sys_delay);
        EXPECT_EQ(step.frame->settings.decim, c.decim);
        ASSERT_TRUE(step.fit.amplitude_db && step.fit.phase_deg) << step.fit.note;
        // The generator runs at the frequency of its tone words, near the panel's.
        ASSERT_TRUE(step.fit.generator_hz);
        EXPECT_NEAR(*step.fit.generator_hz, step.frequency_hz, 0.5);

        const analysis::StepFit& fit = step.fit;
        Deviation d = deviation(fit, c.system);
        EXPECT_TRUE(d.amplitude_ok()) << d.amplitude_db << " dB off, tolerance " << d.amplitude_tolerance_db;
        EXPECT_TRUE(d.phase_ok()) << d.phase_deg << " degrees off, tolerance " << d.phase_tolerance_deg;
        const double expected = fit.amplitude / std::pow(10.0, d.amplitude_db / 20.0);
        worst_amplitude_sigmas =
            std::max(worst_amplitude_sigmas, std::abs(fit.amplitude - expected) / fit.amplitude_sigma);
        worst_phase_sigmas = std::max(worst_phase_sigmas,
                                      std::abs(d.phase_deg) / *fit.phase_sigma_deg);
        if (fit.amplitude_sigma < 0.01 * fit.amplitude && std::abs(d.amplitude_db) > std::abs(worst_db)) {
            worst_db = d.amplitude_db;
            worst_db_hz = *fit.generator_hz;
        }
        if (d.phase_tolerance_deg < 90.0) {
            ++checked_phase;
            if (std::abs(d.phase_deg) > std::abs(worst_deg)) {
                worst_deg = d.phase_deg;
                worst_deg_hz = *fit.generator_hz;
                worst_samples = d.phase_deg / (360.0 * *fit.generator_hz / board::kSampleRate);
            }
        }
    }
    std::printf("%s: worst amplitude deviation %+.4f dB at %.1f Hz, at most %.2f sigma; worst phase deviation "
                "%+.3f degrees = %+.3f samples at %.1f Hz (%d steps), beyond the half-sample trigger band at most "
                "%.2f sigma\n",
                c.name, worst_db, worst_db_hz, worst_amplitude_sigmas, worst_deg, worst_samples, worst_deg_hz,
                checked_phase, std::max(0.0, worst_phase_sigmas));
    EXPECT_GE(checked_phase, kSteps / 2);

    // The CSV carries the same figures in its named columns.
    ASSERT_EQ(sweep.csv.size(), std::size_t(kSteps + 1));
    const std::size_t amplitude = column(sweep.csv[0], "amplitude_db"), phase = column(sweep.csv[0], "phase_deg");
    for (int k = 0; k < kSteps; ++k) {
        const std::vector<std::string>& row = sweep.csv[std::size_t(k + 1)];
        ASSERT_GT(row.size(), std::max(amplitude, phase));
        EXPECT_NEAR(std::stod(row[amplitude]), *sweep.steps[std::size_t(k)].fit.amplitude_db, 1e-6);
        EXPECT_NEAR(std::stod(row[phase]), *sweep.steps[std::size_t(k)].fit.phase_deg, 1e-6);
    }
}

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

// The same frames fitted with the delay taken one sample off either way: the
// phase leaves its tolerance.
TEST_P(SweepTruth, ADelayOffByOneSampleFails) {
    const Case& c = GetParam();
    Sweep sweep = run_sweep(c.system, c.delay_keys, c.decim, kSteps);
    ASSERT_EQ(sweep.steps.size(), std::size_t(kSteps));
    for (int off : {-1, 1}) {
        int failed = 0;
        for (const analysis::SweepStep& step : sweep.steps) {
            ASSERT_TRUE(step.frame);
            board::Settings wrong = step.frame->settings;
            wrong.sys_delay += off;
            analysis::StepFit fit = analysis::fit_step(step.frame->words, wrong);
            ASSERT_TRUE(fit.phase_deg);
            if (!deviation(fit, c.system).phase_ok()) ++failed;
        }
        std::printf("%s, delay %+d sample: %d of %d steps outside the phase tolerance\n", c.name, off, failed, kSteps);
        EXPECT_GT(failed, kSteps / 2);
    }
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

INSTANTIATE_TEST_SUITE_P(
    Presets, SweepTruth,
    ::testing::Values(Case{"lowpass", board::SystemUnderTest::LowPass, "* * + +", 32, 1},
                      Case{"bandpass", board::SystemUnderTest::BandPass, "* * + +", 32, 1},
                      Case{"wire", board::SystemUnderTest::Wire, "+ + +", 3, 1},
                      Case{"lowpass_decimated", board::SystemUnderTest::LowPass, "*", 15, 3}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
