// The operator's keys: the key table, the help screen and the prompts.

#include <cmath>
#include <cstdlib>

#include "app/state.h"
#include "app/steps.h"
#include "graphics/video.h"
#include "pc/platform.h"

namespace {

// DOS direct console input without echo (interrupt 21h function 07h).
std::int16_t direct_input() {
    Regs regs{};
    regs.h.ah = 0x07;
    int86(0x21, regs);
    return regs.h.al;
}

// Empties the maximum: -32768 is the smallest word, so the next frame analysed with max_hold set
// replaces every entry.
void reset_max_buf() {
    for (std::int16_t& word : max_buf) word = std::int16_t(-32768);
}

// Queues a two-word command, the code and then its value. queue_packet writes from word 0 and sets
// the length anew, so a packet that has not gone out yet is replaced, not extended.
void queue_word(MainState& st, std::int16_t code, std::int16_t value) {
    const std::int16_t words[] = {code, value};
    queue_packet(st, words, 2);
}

void text_mode() { video_set_mode(3, 0, 0); }
void graphics_mode() { video_set_mode(6, video_palette, video_background); }

Continuation pause_key(MainState&) {
    // The loop stands still inside this call, and the key that ends the pause is consumed here
    // instead of being run as a command.
    wait_key();
    return Continuation::next_pass;
}

Continuation space_key(MainState&) {
    reset_max_buf();
    return Continuation::tone_step;
}

Continuation step_delay(MainState& st, int step) {
    // The mask wraps the delay within 0 to 1023 both ways: from 0 a step of -1 gives 1023, and
    // from 1020 a step of 15 gives 1035 & 1023 = 11.
    sys_delay = std::int16_t((sys_delay + step) & 1023);
    queue_word(st, CMD_DELAY, sys_delay);
    return Continuation::next_pass;
}

Continuation delay_up_15(MainState& st) { return step_delay(st, 15); }
Continuation delay_up_1(MainState& st) { return step_delay(st, 1); }
Continuation delay_down_1(MainState& st) { return step_delay(st, -1); }
Continuation delay_down_15(MainState& st) { return step_delay(st, -15); }

Continuation help_screen(MainState& st) {
    static const char* const lines[] = {
        "<F1>  increase frequency by 41%",
        "<F2>  decrease frequency by 41%",
        "<F3>  decrease attenuation by 6 dB",
        "<F4>  increase attenuation by 6 dB",
        "<F5>  scope/spectrogram/max of spectrogram/split screen",
        "<F6>  tone generator frequency",
        "<F7>  output attenuation",
        "<F8>  enter pts/sweep for sys response and start",
        "<F9>  decimation (no filter)",
        "<F10> tone generator/loopback/swept sine",
        "<tab> pause",
        "' '   reset max of spectrogram",
        "?     this screen",
        "+     increase swept sine system delay by 1",
        "-     decrease swept sine system delay by 1",
        "*     increase swept sine system delay by 10",
        "/     decrease swept sine system delay by 10",
    };
    text_mode();
    video_set_cursor(0, 0, 0);
    for (const char* line : lines) dos_puts(line);
    video_set_cursor(23, 0, 0);
    dos_printf("dspi == %d\n", st.dspi);
    video_set_cursor(24, 0, 0);
    dos_printf("Press any key to continue...");
    wait_key();
    graphics_mode();
    // Nothing changes dspi while the key is awaited, so the acquisition goes on from the state the
    // screen showed.
    return Continuation::acquisition_step;
}

Continuation toggle_max_hold(MainState&) {
    max_hold = max_hold == 0 ? 1 : 0;
    reset_max_buf();
    return Continuation::acquisition_step;
}

Continuation freq_up(MainState& st) {
    // The bound is 24000 / 1.414, so no step goes past 24000 Hz.
    if (st.tone_freq < 16973.125884016972) st.tone_freq = st.tone_freq * 1.414;
    return Continuation::tone_step;
}

Continuation freq_down(MainState& st) {
    if (st.tone_freq > 40.0) st.tone_freq = st.tone_freq / 1.414;
    return Continuation::tone_step;
}

Continuation level_up(MainState& st) {
    // Doubles only while the result fits in 16 signed bits: 0x2000 becomes 0x4000, but 0x4000
    // would become 0x8000, so from there on the level is set to 0x7FF0.
    st.level = st.level < 0x4000 ? std::int16_t(st.level * 2) : std::int16_t(0x7FF0);
    return Continuation::tone_step;
}

Continuation level_down(MainState& st) {
    // Stopping at 4 keeps the level from being shifted down to 0, whose logarithm the readouts
    // could not show; 5 still halves to 2.
    if (st.level <= 4) return Continuation::next_pass;
    st.level = std::int16_t(st.level >> 1);
    return Continuation::tone_step;
}

// Four views are held in disp_mode and max_hold together: 0/0, 1/0, 1/1, 2/0 and back to 0/0. The
// 'f' key changes max_hold alone, so a press can also start from 0/1 or 2/1; the hold is then
// cleared on the way to the next mode.
Continuation next_display_mode(MainState& st) {
    if (st.disp_mode == 1) {
        if (max_hold != 0) {
            st.disp_mode = 2;
            max_hold = 0;
        } else {
            max_hold = 1;
        }
    } else if (st.disp_mode == 2) {
        st.disp_mode = 0;
        max_hold = 0;
    } else {
        st.disp_mode = 1;
        max_hold = 0;
    }
    reset_max_buf();
    queue_word(st, CMD_DISP_MODE, st.disp_mode);
    return Continuation::acquisition_step;
}

Continuation frequency_prompt(MainState& st) {
    text_mode();
    print_settings(st);
    dos_printf("Please enter frequency ( < %lf) : ", 16000.0);
    char line[ENTRY_LEN];
    if (!read_entry(line)) return Continuation::next_pass;
    double entry;
    if (read_double_entry(line, entry)) st.tone_freq = entry;
    // The limits apply even when no number was entered, so a tone that F1 has raised above 15900
    // Hz comes down to 15900 here.
    if (st.tone_freq <= 40.0) st.tone_freq = 40.0;
    if (st.tone_freq >= 15900.0) st.tone_freq = 15900.0;
    graphics_mode();
    return Continuation::tone_step;
}

Continuation attenuation_prompt(MainState& st) {
    text_mode();
    print_settings(st);
    dos_printf("Please enter attenuation if dB : ");
    char line[ENTRY_LEN];
    if (!read_entry(line)) return Continuation::next_pass;
    double atten_db;
    if (read_double_entry(line, atten_db)) {
        // The sign of the entry does not matter: 6 and -6 both mean 6 dB down.
        if (atten_db > 0) atten_db = -atten_db;
        if (atten_db <= -80.0) atten_db = -80.0;
        if (atten_db >= 0.0) atten_db = 0.0;
        // -6 dB gives 32767 * 0.5012, cut to 16422. The limit of -80 dB gives 3, so the level
        // cannot become 0 here.
        st.level = std::int16_t(32767.0 * std::pow(10.0, atten_db / 20.0));
    }
    graphics_mode();
    return Continuation::tone_step;
}

Continuation decimation_prompt(MainState& st) {
    text_mode();
    dos_printf("Please enter decimation ratio : ");
    char line[ENTRY_LEN];
    if (!read_entry(line)) return Continuation::next_pass;
    long value;
    // Without a number the present ratio is kept, and the same value is sent again.
    if (!read_int_entry(line, value)) value = st.decim;
    graphics_mode();
    // Limited while still a long, before the narrowing to 16 bits: 70000 becomes 100 instead of
    // wrapping.
    if (value <= 1) value = 1;
    if (value >= 100) value = 100;
    st.decim = std::int16_t(value);
    queue_word(st, CMD_DECIM, st.decim);
    return Continuation::acquisition_step;
}

Continuation next_gen_mode(MainState& st) {
    gen_mode = std::int16_t((gen_mode + 1) % 3);
    queue_word(st, CMD_GEN_MODE, gen_mode);
    return Continuation::acquisition_step;
}

}  // namespace

void print_settings(const MainState& st) {
    dos_printf("frequency   : %lf\n", st.tone_freq);
    // Relative to full scale 32767: a level of 0x4000 prints about 6.02. The level must be above 0
    // for the logarithm.
    dos_printf("attenuation : %lf\n", -20.0 * std::log10(st.level / 32767.0));
}

bool read_entry(char* line) {
    bool got = dos_read_line(line, ENTRY_LEN);
    if (!got) graphics_mode();
    return got;
}

bool read_int_entry(const char* line, long& value) {
    char* end;
    long v = std::strtol(line, &end, 10);  // saturates at the range of long
    // strtol leaves end at the start of the line when it finds no digits; value is then untouched
    // and the caller supplies its own fallback. Text after the number is ignored, so "12abc" reads
    // as 12.
    if (end == line) return false;
    value = v;
    return true;
}

bool read_double_entry(const char* line, double& value) {
    char* end;
    double v = std::strtod(line, &end);
    // Besides text without a number, this turns away an overflow such as 1e999 and the words "inf"
    // and "nan", which strtod accepts.
    if (end == line || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool key_waiting() {
    Regs regs{};
    // Function 0Bh only reports the keyboard status; the key stays queued until get_key takes it.
    regs.h.ah = 0x0B;
    int86(0x21, regs);
    return regs.h.al != 0;
}

std::int16_t get_key() {
    std::int16_t c = direct_input();
    // DOS delivers an extended key in two reads, a 0 and then the scan code: F1 comes as 0 and 59
    // and is returned as 1059.
    if (c != 0) return c;
    return std::int16_t(EXT_KEY_BASE + direct_input());
}

void wait_key() {
    // The second read removes the scan code of an extended key. Left behind, it would be the next
    // pass's key: the 59 of F1 is not in the table and would end the program.
    if (direct_input() == 0) direct_input();
}

// Ordinary keys are listed by ASCII code, such as 63 for '?' and 102 for 'f'. A new entry needs
// KEY_TABLE_LEN raised with it; a length larger than the list would leave entries with null
// handlers.
const KeyEntry key_table[KEY_TABLE_LEN] = {
    {9, pause_key},
    {32, space_key},
    {42, delay_up_15},
    {43, delay_up_1},
    {45, delay_down_1},
    {47, delay_down_15},
    {63, help_screen},
    {72, help_screen},
    {102, toggle_max_hold},
    {104, help_screen},
    {KEY_F1, freq_up},
    {KEY_F2, freq_down},
    {KEY_F3, level_up},
    {KEY_F4, level_down},
    {KEY_F5, next_display_mode},
    {KEY_F6, frequency_prompt},
    {KEY_F7, attenuation_prompt},
    {KEY_F8, start_sweep},
    {KEY_F9, decimation_prompt},
    {KEY_F10, next_gen_mode},
};

Continuation run_key(MainState& st, std::int16_t key) {
    for (const KeyEntry& entry : key_table) {
        if (entry.code == key) return entry.handler(st);
    }
    st.running = 0;
    return Continuation::next_pass;
}
