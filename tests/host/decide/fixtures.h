#pragma once

// What the tests of the decisions judge them with: a point's expected
// figures, sweeps as the panel runs them on the built-in board, and the
// presets' exact responses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/decide/response.h"
#include "tests/support/board_sweep.h"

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

using test_support::preset_response;

// The fitted steps of a swept-sine sweep of `steps` steps, as the panel runs
// it on the board with `system` under test.
inline std::vector<analysis::SweepStep> board_sweep(board::SystemUnderTest system, int steps) {
    analysis::Analyser analyser;
    test_support::run_panel_on_board(
        system, "frames:2 F10 frames:2 F8 waitkey \"" + std::to_string(steps) + "\" Enter waitkey Esc", analyser,
        test_support::temp_path("fitted.csv"));
    EXPECT_EQ(analyser.last_sweep().size(), std::size_t(steps));
    return analyser.last_sweep();
}

}  // namespace decide_test
