// The frame step: frequency estimate, maximum hold, the trace and the
// readouts beside the plot.

#include <algorithm>
#include <cmath>

#include "app/state.h"
#include "app/steps.h"
#include "graphics/bitmap.h"
#include "graphics/line.h"
#include "graphics/video.h"
#include "pc/platform.h"

namespace {

// The frequency estimate (mean crossings in a scope frame, the peak's bin in
// a spectrum), then the trace's points: loops of their own, each with
// nothing to decide a word.
void analyse_frame(MainState& st) {
    st.meas_freq = 0.0;
    if (st.disp_mode == 0) {
        std::int16_t mean = 0;
        // Each word is divided before it is added, so the 16-bit sum cannot overflow: 512 words of
        // 32767 add 63 each, 32256 in all, and 512 of -32768 reach exactly -32768.
        for (std::int16_t word : frame_buf) mean = std::int16_t(mean + word / 512);
        // -1 means no upward crossing yet. The first one only sets the start; each later one
        // completes a period, so crossings counts whole periods between first and last.
        std::int16_t crossings = -1;
        std::int16_t first = 0;
        std::int16_t last = 0;
        for (int i = 1; i < FRAME_LEN; ++i) {
            if (frame_buf[i - 1] < mean && frame_buf[i] >= mean) {
                if (crossings == -1) {
                    first = std::int16_t(i);
                    crossings = 0;
                } else {
                    last = std::int16_t(i);
                    crossings = std::int16_t(crossings + 1);
                }
            }
        }
        if (crossings > 0) {
            std::int16_t span = std::int16_t(last - first);
            // Crossings at 10, 42 and 74 give a span of 64 and 2 periods: 32000 / 64 * 2 = 1000 Hz
            // at decim 1. With fewer than two crossings the estimate stays 0.
            if (span > 0) st.meas_freq = 32000.0 / span * crossings / st.decim;
        }
    } else {
        std::int16_t peak = std::int16_t(-32768);
        int peak_index = 0;
        for (int i = 0; i < FRAME_LEN; ++i) {
            // Strictly greater, so the lowest bin wins among equal peaks.
            if (frame_buf[i] > peak) {
                peak = frame_buf[i];
                peak_index = i;
            }
        }
        // A bin is 16000 / 512 = 31.25 Hz wide: bin 32 reads 1000 Hz at decim 1 and 500 Hz at
        // decim 2.
        st.meas_freq = 31.25 * peak_index / st.decim;
    }

    if (max_hold != 0)
        for (int i = 0; i < FRAME_LEN; ++i) max_buf[i] = std::max(max_buf[i], frame_buf[i]);
    const std::int16_t* shown = max_hold == 0 ? frame_buf : max_buf;
    for (int i = 0; i < FRAME_LEN; ++i) trace_pts[i] = {std::int16_t(plot_x0 + i), value_to_row(shown[i])};
}

void sweep_result_trace(const MainState& st) {
    for (int i = 0; i < st.sweep_steps; ++i) {
        // Spreads the steps over 512 columns: of 50 steps, number 25 lands 256 columns in. Integer
        // division would put them all at the left edge.
        trace_pts[i].x = std::int16_t(double(i) / st.sweep_steps * 512.0 + plot_x0);
        trace_pts[i].y = value_to_row(frame_buf[i]);
    }
}

void draw_plot(const MainState& st) {
    // Starting from the background wipes the previous trace but keeps the box and labels.
    bitmap_copy(work_bmp, back_bmp);
    if (st.sweep_phase != 4) {
        if (st.disp_mode == 1) {
            std::int16_t v = 23405;
            for (int line = 0; line < 6; ++line) {
                std::int16_t y = value_to_row(v);
                draw_line(plot_x0, y, std::int16_t(plot_x0 + 512), y, work_bmp, scr_width, scr_height, 4, 2);
                v = std::int16_t(v - 9362);
            }
        }
        draw_polyline(FRAME_LEN, trace_pts);
    } else {
        draw_polyline(st.sweep_steps, trace_pts);
    }
    bitmap_to_screen(work_bmp);
}

void print_readouts(MainState& st) {
    video_set_cursor(0, 0, 0);
    dos_printf("%5.0f Hz\n %04x lvl\n%5.1f dB\n", st.tone_freq, unsigned(std::uint16_t(st.level)),
               -20.0 * std::log10(st.level / 32767.0));
    dos_printf("%d\n%d\n", st.frames_ok, st.frame_errors);
    st.frames_ok = std::int16_t(st.frames_ok + 1);
    dos_printf("%5.0f Hz\n", st.meas_freq);
    dos_printf("%d:1\n", st.decim);
    dos_printf("%5.0f Hz\n", 16000.0 / st.decim);
    if (gen_mode == 2) dos_printf("dly %d\n", sys_delay);
}

}  // namespace

// The two shifts take about 3/1024 of v: 32767 gives 96 - 63 - 31 = row 2, 0 gives row 96 and
// -32768 gives row 192, all inside the box, whose bottom edge is row 193.
std::int16_t value_to_row(std::int16_t v) { return std::int16_t(plot_y0 + 96 - (v >> 9) - (v >> 10)); }

Continuation frame_step(MainState& st) {
    // Must come before sweep_phase_step, which sets dspi to FRAME_LEN when a sweep completes and
    // would otherwise be overruled.
    st.dspi = DSPI_RESTART;
    if (st.sweep_phase == 4)
        sweep_result_trace(st);
    else
        analyse_frame(st);
    draw_plot(st);
    print_readouts(st);
    return sweep_phase_step(st);
}
