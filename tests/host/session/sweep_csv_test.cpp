// A swept-sine measurement on the built-in board, written as CSV through the
// DOS environment, against the result trace that the screen shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "board/board.h"
#include "host/lines/board_line.h"
#include "host/panel/key_script.h"
#include "pc/machine.h"
#include "pc/screen_image.h"
#include "tests/support/test_files.h"

namespace {

struct CsvRow {
    int step = 0;
    double frequency = 0;
    long span = 0;
    std::string db;  // as written: empty for a span of 0
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

bool read_csv(const std::string& path, std::string& header, std::vector<CsvRow>& rows) {
    std::ifstream in(path);
    if (!std::getline(in, header)) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split(line);
        if (f.size() != 4) return false;
        rows.push_back({std::stoi(f[0]), std::stod(f[1]), std::stol(f[2]), f[3]});
    }
    return true;
}

// Runs the front panel on the built-in board with `system` under test and
// `script`; `shot` receives the screen at the script's shot step.
int run_panel(const std::string& csv_path, board::SystemUnderTest system, const std::string& script,
              pc::ScreenImage& shot) {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    if (!csv_path.empty()) config.environment["SWEEPCSV"] = csv_path;
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    board::BoardConfig board;
    board.system = system;
    host::BoardLine line(machine.clock(), board);
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));

    auto steps = host::parse_key_script(script);
    if (!steps) {
        ADD_FAILURE() << steps.error();
        return -1;
    }
    host::KeyScriptPlayer player(
        panel, std::move(*steps), 0, [&](const std::string&) { shot = pc::render_screen(machine.video()); },
        [](const std::string&) {});
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) { player.step(); });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    return machine.run([&] { return vantrel_main(1, argv); });
}

constexpr int kSteps = 40;
constexpr int kPlotX0 = 109;
constexpr int kLabelBarTop = 192;  // text row 24 covers the pixel rows from here on

TEST(SweepCsv, HoldsTheResultThatTheScreenShows) {
    const std::string csv = test_support::temp_path("sweep.csv");
    std::remove(csv.c_str());
    pc::ScreenImage shot;
    int status = run_panel(csv, board::SystemUnderTest::BandPass,
                           "frames:3 F8 waitkey \"" + std::to_string(kSteps) + "\" Enter waitkey shot:result Esc frames:1",
                           shot);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(shot.width, 640);

    std::string header;
    std::vector<CsvRow> rows;
    ASSERT_TRUE(read_csv(csv, header, rows));
    EXPECT_EQ(header, "step,frequency_hz,span,db");
    ASSERT_EQ(rows.size(), std::size_t(kSteps));

    std::vector<int> trace_rows(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        const CsvRow& r = rows[std::size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.step, i);
        EXPECT_NEAR(r.frequency, 40.0 + i * 15860.0 / (kSteps - 1), 1e-6);
        ASSERT_GT(r.span, 0);
        ASSERT_LE(r.span, 65535);
        const double db = std::stod(r.db);
        EXPECT_NEAR(db, -20.0 * std::log10(double(r.span) / 65536.0), 1e-6);
        // The row the result trace gives this response (plot_y0 is 0).
        const std::int16_t v = db > 90.0 ? std::int16_t(-32768) : std::int16_t(std::trunc(32767.0 - db / 90.0 * 65535.0));
        trace_rows[std::size_t(i)] = 96 - (v >> 9) - (v >> 10);
    }
    // A band-pass response: the trace is far from flat, so rows tell the steps apart.
    const auto [low, high] = std::minmax_element(trace_rows.begin(), trace_rows.end());
    EXPECT_GT(*high - *low, 40);

    // Each point is lit where its dB value puts it, and its column holds
    // nothing outside the rows of its two segments.
    auto lit = [&](int x, int y) { return shot.at(x, y) != 0; };
    for (int i = 1; i < kSteps; ++i) {
        SCOPED_TRACE(i);
        const int x = int(double(i) / kSteps * 512.0 + kPlotX0);
        const int row = trace_rows[std::size_t(i)];
        const int next = i + 1 < kSteps ? trace_rows[std::size_t(i + 1)] : row;
        const int top = std::min({trace_rows[std::size_t(i - 1)], row, next});
        const int bottom = std::max({trace_rows[std::size_t(i - 1)], row, next});
        if (row < kLabelBarTop) {
            EXPECT_TRUE(lit(x, row)) << "column " << x << " row " << row;
        }
        for (int y = 1; y < kLabelBarTop; ++y) {
            if (y < top || y > bottom) {
                EXPECT_FALSE(lit(x, y)) << "column " << x << " row " << y;
            }
        }
    }
}

}  // namespace
