#include "host/analysis/board_settings.h"

#include <cmath>
#include <numbers>

#include "board/board.h"

namespace analysis {

double BoardSettings::tone_step() const { return std::atan2(tone_sin / 16368.0, tone_cos / 32768.0); }

double BoardSettings::tone_hz() const { return tone_step() * board::kSampleRate / (2.0 * std::numbers::pi); }

bool BoardSettings::apply(std::span<const std::int16_t> packet) {
    if (packet.empty()) return false;
    auto value = [&](std::size_t i) { return int(packet[i]); };
    auto setting = [&](int lo, int hi, int& out) {
        if (packet.size() == 2 && value(1) >= lo && value(1) <= hi) out = value(1);
    };
    switch (value(0)) {
    case board::kCmdTone:
        if (packet.size() != 5 || value(4) < 0 || (value(2) == 0 && value(3) == 0)) return false;
        tone_set = true;
        tone_sin = value(2);
        tone_cos = value(3);
        level = value(4);
        return true;
    case board::kCmdDecim:
        setting(1, 100, decim);
        break;
    case board::kCmdGenMode:
        setting(0, 2, gen_mode);
        break;
    case board::kCmdDispMode:
        setting(0, 2, disp_mode);
        break;
    case board::kCmdDelay:
        setting(0, 1023, sys_delay);
        break;
    default:
        break;
    }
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
