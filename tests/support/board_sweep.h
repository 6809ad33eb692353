#pragma once

// The front panel run on the emulated PC against the built-in board, as a
// user's key script runs it, with the host's analyser on the line; and the
// presets' exact responses to judge what it fitted. For the test programs
// that link the session's layers.

#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <numbers>
#include <string>

#include "app/vantrel.h"
#include "board/board.h"
#include "board/system_under_test.h"
#include "host/analysis/analyser.h"
#include "host/analysis/analysis_tap.h"
#include "host/lines/board_line.h"
#include "host/panel/key_script.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace test_support {

// Runs the panel with `system` under test until `keys` end, its sweeps
// fitted by `analyser` and each fitted sweep CSV written to `fitted_csv`.
inline void run_panel_on_board(board::SystemUnderTest system, const std::string& keys,
                               analysis::Analyser& analyser, const std::string& fitted_csv) {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    config.environment["SWEEPCSV"] = temp_path("panel.csv");
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    board::BoardConfig board_config;
    board_config.system = system;
    analysis::AnalysisTap line(std::make_unique<host::BoardLine>(machine.clock(), board_config), analyser,
                               machine.clock());
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));
    machine.set_file_observer([&](const std::string& name) {
        host::Result<> written = analyser.write_sweep_csv(name, fitted_csv);
        EXPECT_TRUE(written) << written.error();
    });
    host::Result<std::vector<host::ScriptStep>> script = host::parse_key_script(keys);
    ASSERT_TRUE(script) << script.error();
    host::KeyScriptPlayer player(panel, std::move(*script), 0, [](const std::string&) {}, [](const std::string&) {});
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) { player.step(); });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);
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

}  // namespace test_support
