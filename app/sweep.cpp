// The swept-sine measurement: the tone steps from 40 Hz to 15900 Hz, the
// peak-to-peak response of one frame per step, and the result in dB.

#include <cmath>

#include "app/state.h"
#include "app/steps.h"
#include "app/sweep_csv.h"
#include "graphics/video.h"
#include "pc/platform.h"

namespace {

constexpr double kFirstFreq = 40.0;
constexpr double kSweepSpan = 15860.0;  // up to 15900 Hz
constexpr double kFloorDb = 90.0;

// The response of each step, in dB below a span of 65536, as frame values.
void convert_responses(const MainState& st) {
    for (int i = 0; i < st.sweep_steps; ++i) {
        unsigned r = sweep_resp[i];
        // A span of 0 has no finite logarithm and goes straight to the bottom of the plot.
        if (r == 0) {
            frame_buf[i] = std::int16_t(-32768);
            continue;
        }
        double d = -20.0 * std::log10(r / 65536.0);
        // Maps 0 dB to 32767 and 90 dB to -32768. A span of 32768 is 6.02 dB down and gives about
        // 28383; a span of 1 is 96.3 dB down and falls below the floor.
        frame_buf[i] = d > kFloorDb ? std::int16_t(-32768) : std::int16_t(32767.0 - d / kFloorDb * 65535.0);
    }
    for (int i = st.sweep_steps; i < FRAME_LEN; ++i) frame_buf[i] = std::int16_t(-32768);
}

Continuation measure_step(MainState& st) {
    st.sweep_phase = 1;
    std::int16_t smallest = 32767;
    std::int16_t largest = std::int16_t(-32768);
    for (std::int16_t word : frame_buf) {
        if (word < smallest) smallest = word;
        if (word > largest) largest = word;
    }
    // The difference is formed as int and can reach 65535, which only an unsigned 16-bit entry
    // holds.
    sweep_resp[st.sweep_step] = std::uint16_t(largest - smallest);
    // n steps have n - 1 gaps, so the last tone is 15900 Hz: 50 steps are 15860 / 49 = 323.67 Hz
    // apart. The minimum of 3 in start_sweep keeps the divisor above 0.
    st.tone_freq = st.tone_freq + kSweepSpan / (st.sweep_steps - 1);
    st.sweep_step = std::int16_t(st.sweep_step + 1);
    if (st.sweep_step < st.sweep_steps) return Continuation::tone_step;

    // Complete: the next acquisition step shows the result without an exchange.
    st.sweep_phase = 4;
    st.dspi = FRAME_LEN;
    // Overwrites frame_buf, so it must follow the measurement of the last step.
    convert_responses(st);
    write_sweep_csv(st.sweep_steps, kFirstFreq, kSweepSpan / (st.sweep_steps - 1));
    return Continuation::next_pass;
}

}  // namespace

Continuation start_sweep(MainState& st) {
    video_set_mode(3, 0, 0);
    print_settings(st);
    dos_printf("steps/sweep : %d\n", st.sweep_steps);
    dos_printf("Please enter number of steps per sweep : ");
    char line[ENTRY_LEN];
    if (!read_entry(line)) return Continuation::next_pass;
    long steps;
    if (!read_int_entry(line, steps)) steps = st.sweep_steps;
    if (steps <= 3) steps = 3;
    // The upper limit matches the length of sweep_resp, which has one entry per step.
    if (steps >= 512) steps = 512;
    st.sweep_steps = std::int16_t(steps);
    video_set_mode(6, video_palette, video_background);
    st.sweep_step = 0;
    st.sweep_phase = 1;
    st.tone_freq = kFirstFreq;
    return Continuation::tone_step;
}

Continuation sweep_phase_step(MainState& st) {
    switch (st.sweep_phase) {
    case 1:
        // Frames in phases 1 and 2 pass unmeasured after a tone change: one at 100 Hz and above,
        // two below it. Phase 3 then measures.
        st.sweep_phase = st.tone_freq >= 100.0 ? 3 : 2;
        return Continuation::next_pass;
    case 2:
        st.sweep_phase = 3;
        return Continuation::next_pass;
    case 3:
        return measure_step(st);
    case 4:
        st.tone_freq = 440.0;
        st.sweep_phase = 0;
        // The result has already been drawn by frame_step and stays on screen until a key is
        // pressed; then the 440 Hz tone is queued.
        wait_key();
        return Continuation::tone_step;
    default:
        return Continuation::next_pass;
    }
}
