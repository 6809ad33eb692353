#pragma once

// The front panel's state: the main loop's variables, the static settings
// and the buffers shared by the loop's steps.

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/line.h"

constexpr std::int16_t FRAME_LEN = 512;

// Acquisition states below the frame word indices 0..511.
constexpr std::int16_t DSPI_RESTART = -4;
constexpr std::int16_t DSPI_PING = -3;
constexpr std::int16_t DSPI_ECHO = -2;
constexpr std::int16_t DSPI_STATUS = -1;

// The status byte of a board that is ready to send a frame ("Z").
constexpr std::int16_t DSP_READY = 0x5A;

// Command packet codes.
constexpr std::int16_t CMD_TONE = 1;
constexpr std::int16_t CMD_DECIM = 2;
constexpr std::int16_t CMD_GEN_MODE = 3;
constexpr std::int16_t CMD_DISP_MODE = 4;
constexpr std::int16_t CMD_DELAY = 5;

// Key codes: extended keys are this base plus their scan code.
constexpr std::int16_t EXT_KEY_BASE = 1000;
constexpr std::int16_t KEY_F1 = 1059;
constexpr std::int16_t KEY_F2 = 1060;
constexpr std::int16_t KEY_F3 = 1061;
constexpr std::int16_t KEY_F4 = 1062;
constexpr std::int16_t KEY_F5 = 1063;
constexpr std::int16_t KEY_F6 = 1064;
constexpr std::int16_t KEY_F7 = 1065;
constexpr std::int16_t KEY_F8 = 1066;
constexpr std::int16_t KEY_F9 = 1067;
constexpr std::int16_t KEY_F10 = 1068;

// The main loop's variables. They live in vantrel_main and every step works
// on them directly.
struct MainState {
    std::int16_t com_port = 1;
    double tone_freq = 1000.0;
    std::int16_t level = 0x4000;
    std::int16_t decim = 1;
    std::int16_t disp_mode = 0;
    std::int16_t sweep_phase = 0;
    std::int16_t sweep_steps = 50;
    std::int16_t sweep_step = 0;
    double meas_freq = 0.0;
    std::int16_t dspi = FRAME_LEN;
    std::int16_t ping_byte = 0;
    std::uint32_t ping_deadline = 0;
    std::int16_t pkt_len = 0;
    std::int16_t frames_ok = 0;
    std::int16_t frame_errors = 0;
    std::int16_t running = 1;
};

// Where the loop goes on after a key handler or the frame step.
enum class Continuation { next_pass, tone_step, acquisition_step };

// Static settings.
extern std::int16_t max_hold;
extern std::int16_t sys_delay;
extern std::int16_t plot_x0;
extern std::int16_t plot_y0;
extern std::int16_t video_palette;
extern std::int16_t video_background;
extern std::int16_t gen_mode;

// Buffers.
extern std::int16_t frame_buf[FRAME_LEN];
extern std::int16_t max_buf[FRAME_LEN];
extern TracePoint trace_pts[FRAME_LEN];
extern std::uint16_t sweep_resp[FRAME_LEN];
extern RowBitmap back_bmp;

// Gives the static settings and buffers the values they have when the
// program is loaded, so that each run starts as a freshly loaded program.
void load_settings();
