// The terminal's row under the picture repeats the readouts and the key
// labels in every display mode, although the spectrum's trace runs through
// the label row: the front panel on the built-in board, through F5's cycle.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/vantrel.h"
#include "host/frontends/terminal_screen.h"
#include "host/lines/board_line.h"
#include "host/panel/key_script.h"
#include "pc/machine.h"

namespace {

constexpr const char* kLabels = "freq++  freq-- level++ level-- scoFFT freq =  level= pts/swp decimat lp/gen";

TEST(StatusRow, HoldsTheReadoutsAndLabelsInEveryDisplayMode) {
    pc::MachineConfig config;
    config.start_ticks = 1000;
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    host::BoardLine line(machine.clock(), board::BoardConfig{});
    machine.uart(1)->attach(&line);
    line.attach(machine.uart(1));

    auto steps = host::parse_key_script("frames:3 text:scope F5 frames:3 text:spectrum F5 frames:3 text:maxhold "
                                        "F5 frames:3 text:split Esc");
    ASSERT_TRUE(steps) << steps.error();
    host::TextRowReader reader;
    std::map<std::string, std::string> status;
    host::KeyScriptPlayer player(panel, std::move(*steps), 0, nullptr, [&](const std::string& mode) {
        host::ScreenView view = host::read_screen(machine.video(), host::Colours::Readable, false);
        view.rows = reader.read(machine.video());
        status[mode] = host::status_text(view);
    });
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) { player.step(); });
    char program[] = "VANTREL.EXE";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);

    ASSERT_EQ(status.size(), 4u);
    for (const auto& [mode, text] : status) {
        EXPECT_NE(text.find(kLabels), std::string::npos) << mode << ": " << text;
        EXPECT_EQ(text.rfind("1000 Hz | 4000 lvl | 6.0 dB | ", 0), 0u) << mode << ": " << text;
    }
}

}  // namespace
