/*
 * Follows the board's state by applying its commands one at a time, derives the generator's
 * frequency from the stored tone words, and names the modes for display.
 */
#include "host/analysis/board_settings.h"

#include <cmath>
#include <numbers>

#include "board/board.h"

namespace analysis {

// The two words have different scales, so each is divided by its own before atan2. With tone_sin
// 16368 and tone_cos 0 the step is pi/2, a quarter of the sample rate.
double BoardSettings::tone_step() const { return std::atan2(tone_sin / 16368.0, tone_cos / 32768.0); }

double BoardSettings::tone_hz() const { return tone_step() * board::kSampleRate / (2.0 * std::numbers::pi); }

bool BoardSettings::apply(const board::Command& command) {
    switch (command.code) {
    case board::kCmdTone:
        tone_set = true;
        tone_sin = command.tone_sin;
        tone_cos = command.tone_cos;
        level = command.value;
        return true;
    case board::kCmdDecim:
        decim = command.value;
        break;
    case board::kCmdGenMode:
        gen_mode = command.value;
        break;
    case board::kCmdDispMode:
        disp_mode = command.value;
        break;
    case board::kCmdDelay:
        sys_delay = command.value;
        break;
    }
    // Reached by the other settings and by unknown codes, which change nothing.
    return false;
}

const char* gen_mode_name(int gen_mode) {
    static const char* const names[] = {"tone generator", "loopback", "swept sine"};
    return gen_mode >= 0 && gen_mode <= 2 ? names[gen_mode] : "?";
}

const char* disp_mode_name(int disp_mode) {
    static const char* const names[] = {"scope", "spectrum", "split screen"};
    return disp_mode >= 0 && disp_mode <= 2 ? names[disp_mode] : "?";
}

}  // namespace analysis
