// Start-up, the main loop and shutdown.

#include <algorithm>
#include <cstring>

#include "app/state.h"
#include "app/steps.h"
#include "app/vantrel.h"
#include "graphics/bitmap.h"
#include "graphics/line.h"
#include "graphics/video.h"
#include "pc/platform.h"
#include "serial/com.h"
#include "serial/link.h"

std::int16_t max_hold;
std::int16_t sys_delay;
std::int16_t plot_x0;
std::int16_t plot_y0;
std::int16_t video_palette;
std::int16_t video_background;
std::int16_t gen_mode;

std::int16_t frame_buf[FRAME_LEN];
std::int16_t max_buf[FRAME_LEN];
TracePoint trace_pts[FRAME_LEN];
std::uint16_t sweep_resp[FRAME_LEN];
RowBitmap back_bmp;

namespace {

// The labels follow the order of F1 to F10 in key_table. The text is 79 characters long, one short
// of the row, so it does not run over the end of the bottom line.
constexpr const char* kLabelBar =
    "    freq++  freq-- level++ level-- scoFFT freq =  level= pts/swp decimat lp/gen";
constexpr const char* kBanner = "Vantrel 1.0 - support@vantrel.example";

}  // namespace

void load_settings() {
    max_hold = 0;
    sys_delay = 0;
    scr_width = 640;
    scr_height = 200;
    // The box then spans columns 109 to 622 of 640, which leaves 13 text columns of 8 pixels at
    // its left for the readouts.
    plot_x0 = 109;
    plot_y0 = 0;
    video_palette = 0;
    video_background = 1;
    gen_mode = 1;
    std::memset(frame_buf, 0, sizeof frame_buf);
    std::memset(max_buf, 0, sizeof max_buf);
    std::memset(trace_pts, 0, sizeof trace_pts);
    std::memset(sweep_resp, 0, sizeof sweep_resp);
}

std::int16_t port_argument(const char* argument) {
    long port;
    if (!read_int_entry(argument, port)) return 1;
    // Limited before the narrowing, so 70000 gives port 4 and -2 gives port 1.
    return std::int16_t(std::clamp(port, 1L, 4L));
}

std::int16_t start_up(MainState& st, int argc, char** argv) {
    st = MainState{};
    if (argc > 1) st.com_port = port_argument(argv[1]);

    // The null device discards the messages that the acquisition steps write. The stream has to be
    // open before the first pass.
    diag_stream = dos_fopen("nul", "wt");
    // The row table comes first, since the box is drawn and then copied through cga_rows.
    cga_build_rows(cga_rows);
    work_bmp = bitmap_alloc(scr_width, std::uint16_t(scr_height));
    back_bmp = bitmap_alloc(scr_width, std::uint16_t(scr_height));
    video_set_mode(6, video_palette, video_background);

    // The plot box, straight onto the screen: top, right, bottom, left.
    std::int16_t x1 = std::int16_t(plot_x0 + 513);
    std::int16_t y1 = std::int16_t(plot_y0 + 193);
    draw_line(plot_x0, plot_y0, x1, plot_y0, cga_rows, scr_width, scr_height, 0, 0);
    draw_line(x1, plot_y0, x1, y1, cga_rows, scr_width, scr_height, 0, 0);
    draw_line(x1, y1, plot_x0, y1, cga_rows, scr_width, scr_height, 0, 0);
    draw_line(plot_x0, y1, plot_x0, plot_y0, cga_rows, scr_width, scr_height, 0, 0);

    video_set_cursor(24, 0, 0);
    dos_printf("%s", kLabelBar);
    // Keeps the finished box and labels as the background that draw_plot starts each frame from.
    // Anything fixed has to be drawn before this copy, or the next frame wipes it.
    bitmap_copy(back_bmp, cga_rows);

    std::int16_t code = com_install(st.com_port);
    if (code != 0) {
        dos_printf("com_install() error: %d\n", code);
        return code;
    }
    com_dtr_on();
    com_set_baud(28800);
    com_set_line(0, 1);

    // dspi, the counters, running and pkt_len still hold their start values:
    // the first acquisition step takes this all-zero frame as complete.
    std::memset(frame_buf, 0, sizeof frame_buf);
    // Only queues the packet; it goes out when status_step has received a status byte after the
    // handshake.
    tone_step(st);
    return 0;
}

void continue_at(MainState& st, Continuation next) {
    switch (next) {
    case Continuation::next_pass:
        break;
    case Continuation::tone_step:
        tone_step(st);
        break;
    case Continuation::acquisition_step:
        // The acquisition step itself ends with the next pass or, after the
        // frame step, with the tone step.
        continue_at(st, acquisition_step(st));
        break;
    }
}

void main_pass(MainState& st) {
    // A pass without a key does a single acquisition step, at most one frame word, so keys are
    // noticed between words and not just between frames.
    if (!key_waiting()) {
        continue_at(st, Continuation::acquisition_step);
        return;
    }
    continue_at(st, run_key(st, get_key()));
}

void main_loop(MainState& st) {
    while (st.running != 0) main_pass(st);
}

int shut_down() {
    com_remove();
    // The mode changes before the banner is printed, so that the banner appears on the text
    // screen.
    video_set_mode(3, 0, 0);
    dos_fclose(diag_stream);
    diag_stream = nullptr;
    return dos_puts(kBanner) < 0 ? 1 : 0;
}

int vantrel_main(int argc, char** argv) {
    // Has to precede start_up, which uses the screen size, plot origin and colours set here to
    // allocate the bitmaps and draw the box.
    load_settings();
    MainState st;
    std::int16_t code = start_up(st, argc, argv);
    if (code != 0) return code;
    main_loop(st);
    return shut_down();
}
