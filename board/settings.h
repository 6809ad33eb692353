#pragma once

// What the board was set to, followed from the commands it acted on.

#include "board/protocol.h"

namespace board {

// The generator's phase step, radians a sample at kSampleRate, from a tone
// command's words; and that as a frequency (negative past Nyquist).
double tone_step(int tone_sin, int tone_cos);
double tone_hz(int tone_sin, int tone_cos);

struct Settings {
    // The board's power-on settings.
    int gen_mode = 0;   // 0 tone generator, 1 loopback, 2 swept sine
    int disp_mode = 0;  // 0 scope, 1 spectrum, 2 split
    int decim = 1;
    int sys_delay = 0;      // samples at kSampleRate
    bool tone_set = false;  // the generator is silent until the first tone
    int tone_sin = 0, tone_cos = 0, level = 0;

    double tone_step() const { return board::tone_step(tone_sin, tone_cos); }
    double tone_hz() const { return board::tone_hz(tone_sin, tone_cos); }

    // Takes a command the board acted on; true when it was a tone.
    bool apply(const Command& command);

    bool operator==(const Settings&) const = default;
};

// "tone generator", "loopback", "swept sine"; "scope", "spectrum", "split
// screen"; "unknown" for a mode the board does not have.
const char* gen_mode_name(int gen_mode);
const char* disp_mode_name(int disp_mode);

}  // namespace board
