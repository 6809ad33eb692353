/*
 * Keeps the board's settings as commands change them, and converts a tone's two words into a phase
 * step and a frequency. Values are stored unchecked, as read_command() has already limited their
 * ranges.
 */
#include "board/settings.h"

#include <cmath>
#include <numbers>

#include "board/board.h"

namespace board {

// Only the ratio of the scaled words matters: 16368 and 0 give pi / 2 a sample, which tone_hz()
// turns into 8000 Hz. A negative sine gives a negative step.
double tone_step(int tone_sin, int tone_cos) { return std::atan2(tone_sin / 16368.0, tone_cos / 32768.0); }

double tone_hz(int tone_sin, int tone_cos) {
    return tone_step(tone_sin, tone_cos) * kSampleRate / (2.0 * std::numbers::pi);
}

bool Settings::apply(const Command& command) {
    switch (command.code) {
    case kCmdTone:
        tone_set = true;
        tone_sin = command.tone_sin;
        tone_cos = command.tone_cos;
        level = command.value;
        return true;
    case kCmdDecim: decim = command.value; break;
    case kCmdGenMode: gen_mode = command.value; break;
    case kCmdDispMode: disp_mode = command.value; break;
    case kCmdDelay: sys_delay = command.value; break;
    }
    return false;
}

const char* gen_mode_name(int gen_mode) {
    static const char* const names[] = {"tone generator", "loopback", "swept sine"};
    return gen_mode >= 0 && gen_mode <= 2 ? names[gen_mode] : "unknown";
}

const char* disp_mode_name(int disp_mode) {
    static const char* const names[] = {"scope", "spectrum", "split screen"};
    return disp_mode >= 0 && disp_mode <= 2 ? names[disp_mode] : "unknown";
}

}  // namespace board
