#pragma once

// What the board was set to, followed from the packets the PC sent it.

#include "board/protocol.h"

namespace analysis {

struct BoardSettings {
    // The board's power-on settings: the PC sends a mode only when the
    // operator changes it.
    int gen_mode = 0;  // 0 tone generator, 1 loopback, 2 swept sine
    int disp_mode = 0;  // 0 scope, 1 spectrum, 2 split
    int decim = 1;
    int sys_delay = 0;  // samples at 32 kHz
    bool tone_set = false;  // the generator is silent until the first tone
    int tone_sin = 0, tone_cos = 0, level = 0;

    // The generator's phase step, radians a sample at 32 kHz, as the board
    // derives it from the tone words; and that as a frequency.
    double tone_step() const;
    double tone_hz() const;

    // Takes a command the board acted on; true when it was a tone.
    bool apply(const board::Command& command);

    bool operator==(const BoardSettings&) const = default;
};

const char* gen_mode_name(int gen_mode);
const char* disp_mode_name(int disp_mode);

}  // namespace analysis
