#pragma once

// What the tests of the decisions judge them with: a point's expected
// figures, sweeps as the panel runs them on the built-in board, and the
// presets' exact responses.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "board/board.h"
#include "board/system_under_test.h"
#include "host/analysis/analyser.h"
#include "host/analysis/analysis_tap.h"
#include "host/decide/response.h"
#include "host/lines/board_line.h"
#include "host/panel/key_script.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace decide_test {

// The point has the figures given, within 1e-9, and none of those not given.
inline void expect_figures(const decide::ResponsePoint& p, std::optional<double> db, std::optional<double> deg,
                           std::optional<double> sigma_db, std::optional<double> sigma_deg) {
    auto expect = [](const char* what, const std::optional<double>& got, const std::optional<double>& want) {
        ASSERT_EQ(got.has_value(), want.has_value()) << what;
        if (want) {
            EXPECT_NEAR(*got, *want, 1e-9) << what;
        }
    };
    expect("db", p.db, db);
    expect("deg", p.deg, deg);
    expect("sigma_db", p.sigma_db, sigma_db);
    expect("sigma_deg", p.sigma_deg, sigma_deg);
}

// The preset's exact response at `hz`. Each is a bilinear design with its
// corner prewarped, so its response at w radians a sample is the analogue
// prototype's at W = tan(w / 2) / tan(w0 / 2): low-pass 1 / (1 - W^2 + j W / Q),
// band-pass (j W / Q) / (1 - W^2 + j W / Q), wire 1.
inline std::complex<double> preset_response(board::SystemUnderTest system, double hz) {
    if (system == board::SystemUnderTest::Wire) return 1.0;
    const bool low = system == board::SystemUnderTest::LowPass;
    const double corner = low ? board::kLowPassHz : board::kBandPassHz;
    const double q = low ? board::kLowPassQ : board::kBandPassQ;
    constexpr double kPi = std::numbers::pi;
    const double w = std::tan(kPi * hz / board::kSampleRate) / std::tan(kPi * corner / board::kSampleRate);
    return (low ? std::complex<double>(1.0) : std::complex<double>(0.0, w / q)) /
           std::complex<double>(1.0 - w * w, w / q);
}

// The fitted steps of a swept-sine sweep of `steps` steps, as the panel runs
// it on the board with `system` under test.
inline std::vector<analysis::SweepStep> board_sweep(board::SystemUnderTest system, int steps) {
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
    host::Result<std::vector<host::ScriptStep>> script =
        host::parse_key_script("frames:2 F10 frames:2 F8 waitkey \"" + std::to_string(steps) + "\" Enter waitkey Esc");
    EXPECT_TRUE(script) << script.error();
    host::KeyScriptPlayer player(
        panel, std::move(*script), 0, [](const std::string&) {}, [](const std::string&) {});
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) { player.step(); });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);
    EXPECT_EQ(analyser.last_sweep().size(), std::size_t(steps));
    return analyser.last_sweep();
}

}  // namespace decide_test
