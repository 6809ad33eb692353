// The operator's keys: the table, each handler's changes, the packet it
// queues and where the loop goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace {

using app_test::AppTest;
using app_test::tone_packet;

// Hands key codes to run_key on the simulated machine and checks the variables that changed, the
// pending packet and the Continuation that came back. When a handler answers with tone_step, the
// helpers run that step too, as the loop would, so that its packet can be compared. Some state
// lives in st and some in globals such as gen_mode, sys_delay and max_buf, so the settings are
// loaded before each test. Plain keys are pressed without a start-up; the help screen and the
// prompts get a full one first, because they leave graphics and must return to it.
class KeyTest : public AppTest {
protected:
    void SetUp() override {
        load_settings();
        st = MainState{};
    }

    // Runs the key's handler; a handler that ends with the tone step gets it.
    Continuation press(std::int16_t key) {
        Continuation next = Continuation::next_pass;
        in_machine([&] {
            next = run_key(st, key);
            if (next == Continuation::tone_step) tone_step(st);
        });
        return next;
    }

    // A packet that a handler must leave alone.
    void queue_marker() {
        // No key pressed in the KeyTest cases queues a decimation packet, so finding these two
        // words afterwards shows that the handler queued nothing.
        const std::int16_t words[] = {CMD_DECIM, 77};
        queue_packet(st, words, 2);
    }

    bool max_buf_reset() const {
        // -32768 is the lowest 16-bit value, so no later value can be below a maximum that was
        // reset to it.
        return std::all_of(std::begin(max_buf), std::end(max_buf), [](std::int16_t w) { return w == -32768; });
    }
};

// The expected array takes its size from KEY_TABLE_LEN: a table of fewer than twenty keys does not
// compile, and a longer one has its extra entries compared with 0. The codes ascend, and function
// keys are 1000 plus their scan code, so F1 (59) is 1059.
TEST_F(KeyTest, TableHoldsTheTwentyKeysInSearchOrder) {
    const std::int16_t expected[KEY_TABLE_LEN] = {9,    32,   42,   43,   45,   47,   63,   72,   102,  104,
                                                  1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1067, 1068};
    for (int i = 0; i < KEY_TABLE_LEN; ++i) EXPECT_EQ(key_table[i].code, expected[i]) << "entry " << i;
}

// Up has scan code 72, which is also the character code of 'H', a help key. Only the added 1000
// keeps them apart, so 1072 must end the program while 72 must not.
TEST_F(KeyTest, KeysOutsideTheTableEndTheProgram) {
    // Escape, Enter, Up, Left, F11, letters other than f, h and H, a digit.
    for (int key : {27, 13, 1072, 1075, 1133, int('a'), int('F'), int('q'), int('x'), int('0'), 8}) {
        // The key before this one cleared running, so each key needs a fresh state. The marker
        // comes after it because the packet's length is kept in st.
        st = MainState{};
        queue_marker();
        EXPECT_EQ(press(std::int16_t(key)), Continuation::next_pass) << key;
        EXPECT_EQ(st.running, 0) << key;
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DECIM, 77})) << key;
    }
}

TEST_F(KeyTest, KeysInTheTableKeepTheProgramRunning) {
    // Left out are the keys that wait for more input: tab, the three help keys and F6 to F9 (1064
    // to 1067).
    for (std::int16_t key : std::to_array<std::int16_t>({32, 42, 43, 45, 47, 102, 1059, 1060, 1061, 1062, 1063, 1068})) {
        press(key);
        EXPECT_EQ(st.running, 1) << key;
    }
}

// The limit is 24000 / 1.414, about 16973.126, and the comparison is strict. From 16973 one step
// gives about 23999.8, still below 24000; from the limit itself the step is refused. The tone is
// queued even when the frequency stays.
TEST_F(KeyTest, F1RaisesTheFrequencyBelowItsLimitAndAlwaysQueuesTheTone) {
    struct Case {
        double before;
        double after;
    };
    const Case cases[] = {
        {1000.0, 1414.0},
        {16973.0, 16973.0 * 1.414},
        {16973.125884016972, 16973.125884016972},  // exactly at the limit: unchanged
        {20000.0, 20000.0},
    };
    for (const Case& c : cases) {
        st.tone_freq = c.before;
        // Emptied first, so that a length of 5 can only come from this press.
        st.pkt_len = 0;
        EXPECT_EQ(press(KEY_F1), Continuation::tone_step);
        EXPECT_DOUBLE_EQ(st.tone_freq, c.after) << c.before;
        EXPECT_EQ(st.pkt_len, 5) << c.before;
        EXPECT_EQ(pkt_buf[0], CMD_TONE);
    }
}

TEST_F(KeyTest, F1RepeatedClimbsToTheLimitAndStopsBelow24000) {
    int presses = 0;
    // The bound of 100 presses ends the loop should the key ever stop raising the frequency.
    while (st.tone_freq < 16973.125884016972 && presses < 100) {
        press(KEY_F1);
        ++presses;
    }
    // Eight steps of 1.414 from 1000 reach about 15981, still under the limit, so a ninth is taken
    // and ends near 22597.
    EXPECT_EQ(presses, 9);
    EXPECT_LT(st.tone_freq, 24000.0);
    double top = st.tone_freq;
    press(KEY_F1);
    EXPECT_EQ(st.tone_freq, top);
}

TEST_F(KeyTest, F2LowersTheFrequencyAbove40) {
    st.tone_freq = 40.0;
    EXPECT_EQ(press(KEY_F2), Continuation::tone_step);
    EXPECT_EQ(st.tone_freq, 40.0);
    EXPECT_EQ(st.pkt_len, 5);

    st.tone_freq = 1000.0;
    int presses = 0;
    while (st.tone_freq > 40.0 && presses < 100) {
        press(KEY_F2);
        ++presses;
    }
    // Nine steps down by a factor of about 1.414 end near 44, still above 40, so a tenth is taken
    // and ends near 31. A step starts only above 40, so the result cannot fall below about 28.28.
    EXPECT_EQ(presses, 10);
    EXPECT_GT(st.tone_freq, 28.28);
    EXPECT_LE(st.tone_freq, 40.0);
}

// 0x3FFF doubles to 0x7FFE, which still fits 16 bits; 0x4000 would become 32768 and overflow, so
// from there on the level is set to 0x7FF0. At 0x7FFF the key therefore lowers the level a little.
TEST_F(KeyTest, F3DoublesTheLevelOrSetsNearFullScale) {
    struct Case {
        std::int16_t before;
        std::int16_t after;
    };
    for (Case c : {Case{0x3FFF, 0x7FFE}, Case{0x4000, 0x7FF0}, Case{0x7FF0, 0x7FF0}, Case{0x7FFF, 0x7FF0},
                   Case{2, 4}, Case{3, 6}}) {
        st.level = c.before;
        EXPECT_EQ(press(KEY_F3), Continuation::tone_step);
        EXPECT_EQ(st.level, c.after) << c.before;
        EXPECT_EQ(pending_packet(), tone_packet(3193, 32138, c.after));
    }
}

// The halving drops the remainder: 5 becomes 2, the lowest level this key can produce.
TEST_F(KeyTest, F4HalvesTheLevelAbove4) {
    st.level = 5;
    EXPECT_EQ(press(KEY_F4), Continuation::tone_step);
    EXPECT_EQ(st.level, 2);
    EXPECT_EQ(pending_packet(), tone_packet(3193, 32138, 2));

    st.level = 0x4000;
    EXPECT_EQ(press(KEY_F4), Continuation::tone_step);
    EXPECT_EQ(st.level, 0x2000);
}

// Unlike F2, which queues its tone even at the lower limit, F4 leaves a pending packet alone here
// and asks for no tone step.
TEST_F(KeyTest, F4AtLevel4OrBelowChangesAndQueuesNothing) {
    for (std::int16_t level : std::to_array<std::int16_t>({4, 3, 2})) {
        st.level = level;
        queue_marker();
        EXPECT_EQ(press(KEY_F4), Continuation::next_pass) << level;
        EXPECT_EQ(st.level, level);
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DECIM, 77}));
    }
}

// Plus and minus move the delay by 1, star and slash by 15, and the result stays in 0 to 1023:
// 1020 + 15 = 1035 wraps to 11, and 5 - 15 = -10 wraps to 1014. C++'s % keeps the sign of a
// negative value, so the downward steps need more than a plain remainder.
TEST_F(KeyTest, DelayKeysWrapModulo1024) {
    struct Case {
        std::int16_t key;
        std::int16_t before;
        std::int16_t after;
    };
    const Case cases[] = {
        {'+', 0, 1},     {'+', 1023, 0},   {'-', 0, 1023}, {'-', 500, 499},
        {'*', 1020, 11}, {'*', 0, 15},     {'/', 5, 1014}, {'/', 100, 85},
    };
    for (const Case& c : cases) {
        sys_delay = c.before;
        EXPECT_EQ(press(c.key), Continuation::next_pass);
        EXPECT_EQ(sys_delay, c.after) << char(c.key) << " from " << c.before;
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DELAY, c.after}));
    }
}

TEST_F(KeyTest, F10CyclesTheGeneratorModes) {
    ASSERT_EQ(gen_mode, 1);
    for (std::int16_t expected : std::to_array<std::int16_t>({2, 0, 1, 2})) {
        EXPECT_EQ(press(KEY_F10), Continuation::acquisition_step);
        EXPECT_EQ(gen_mode, expected);
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_GEN_MODE, expected}));
    }
}

// Only mode 1 looks at the hold: without it the mode stays and the hold comes on, with it the mode
// goes to 2. Every other step clears the hold, and an unknown mode such as 7 goes to 1 as mode 0
// does. The mode is queued even when it has not changed.
TEST_F(KeyTest, F5FollowsItsCycleTable) {
    struct Case {
        std::int16_t mode;
        std::int16_t hold;
        std::int16_t mode_after;
        std::int16_t hold_after;
    };
    const Case cases[] = {
        {1, 1, 2, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}, {2, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 1, 0}, {7, 1, 1, 0},
    };
    for (const Case& c : cases) {
        st.disp_mode = c.mode;
        max_hold = c.hold;
        // Spoiled before each press, since the previous case left the buffer reset.
        max_buf[100] = 1234;
        EXPECT_EQ(press(KEY_F5), Continuation::acquisition_step);
        EXPECT_EQ(st.disp_mode, c.mode_after) << c.mode << "/" << c.hold;
        EXPECT_EQ(max_hold, c.hold_after) << c.mode << "/" << c.hold;
        EXPECT_TRUE(max_buf_reset());
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DISP_MODE, c.mode_after}));
    }
}

TEST_F(KeyTest, F5FromTheStartGoesThroughScopeSpectrumHoldSplitScope) {
    struct State {
        std::int16_t mode;
        std::int16_t hold;
    };
    const State expected[] = {{1, 0}, {1, 1}, {2, 0}, {0, 0}};
    for (const State& e : expected) {
        press(KEY_F5);
        EXPECT_EQ(st.disp_mode, e.mode);
        EXPECT_EQ(max_hold, e.hold);
    }
}

TEST_F(KeyTest, SpaceResetsTheMaximaAndQueuesTheTone) {
    max_buf[0] = 5;
    max_buf[511] = -7;
    queue_marker();
    EXPECT_EQ(press(' '), Continuation::tone_step);
    EXPECT_TRUE(max_buf_reset());
    EXPECT_EQ(pending_packet(), tone_packet(3193, 32138, 16384));
}

// Switching the hold either way clears the maxima, so old peaks never carry over. Nothing is
// queued, and the marker stays.
TEST_F(KeyTest, FTogglesMaximumHoldAndResetsTheMaxima) {
    queue_marker();
    max_buf[3] = 99;
    EXPECT_EQ(press('f'), Continuation::acquisition_step);
    EXPECT_EQ(max_hold, 1);
    EXPECT_TRUE(max_buf_reset());
    EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DECIM, 77}));
    max_buf[3] = 99;
    press('f');
    EXPECT_EQ(max_hold, 0);
    EXPECT_TRUE(max_buf_reset());
}

TEST_F(KeyTest, FInScopeModeThenF5ClearsTheHoldAndShowsTheSpectrum) {
    press('f');
    ASSERT_EQ(max_hold, 1);
    press(KEY_F5);
    EXPECT_EQ(max_hold, 0);
    EXPECT_EQ(st.disp_mode, 1);
}

// There is one packet slot. The last packet has two words where the tone had five, so the length
// must shrink with it or old tone words would follow the delay.
TEST_F(KeyTest, ANewerCommandReplacesThePendingOne) {
    press(KEY_F10);
    press(' ');
    EXPECT_EQ(pending_packet(), tone_packet(3193, 32138, 16384));
    press('+');
    EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DELAY, 1}));
}

TEST_F(KeyTest, GetKeyGivesCharactersAndExtendedKeysAs1000PlusScan) {
    machine.keyboard().push_char('a');
    machine.keyboard().push_extended(0x3B);
    machine.keyboard().push_extended(0x44);
    machine.keyboard().push_char(9);
    std::vector<std::int16_t> keys;
    in_machine([&] {
        for (int i = 0; i < 4; ++i) keys.push_back(get_key());
    });
    EXPECT_EQ(keys, (std::vector<std::int16_t>{'a', KEY_F1, KEY_F10, 9}));
}

// An extended key reaches a DOS program as a zero and then a scan code. If tab took only the first
// part, the next get_key would return the rest instead of 'q'.
TEST_F(KeyTest, TabWaitsForOneKeyAndUsesItUpWhole) {
    machine.keyboard().push_extended(0x3B);  // F1, which must not act
    machine.keyboard().push_char('q');
    bool waited = false;
    machine.set_input_observer([&](pc::InputPoint point) { waited |= point == pc::InputPoint::KeyWait; });
    std::int16_t next_key = 0;
    in_machine([&] {
        EXPECT_EQ(run_key(st, 9), Continuation::next_pass);
        next_key = get_key();
    });
    EXPECT_EQ(st.tone_freq, 1000.0);
    EXPECT_EQ(next_key, 'q');
    EXPECT_FALSE(waited);  // the key was already there
}

// --- Help screen ---

// The key that a help row names in its first six columns ("<F1>", "<tab>",
// "' '", "?"), as get_key returns it; 0 for none.
std::int16_t named_key(const std::string& row) {
    std::string name = row.substr(0, 6);
    // On a blank name find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole name
    // is erased and the result is 0.
    name.erase(name.find_last_not_of(' ') + 1);
    if (name == "<tab>") return 9;
    if (name == "' '") return ' ';
    // atoi stops at the closing bracket: "<F10>" gives 10, and KEY_F1 - 1 + 10 is 1068, the code
    // of F10.
    if (name.size() > 3 && name.starts_with("<F") && name.ends_with('>'))
        return std::int16_t(KEY_F1 - 1 + std::atoi(name.c_str() + 2));
    return name.size() == 1 ? std::int16_t(name[0]) : 0;
}

TEST_F(AppTest, HelpScreenListsTheKeysOfTheTableAndTheStateThenReturnsToGraphics) {
    in_machine([&] { start(); });
    for (std::int16_t key : {'?', 'h', 'H'}) {
        std::vector<std::string> shown;
        machine.set_input_observer([&](pc::InputPoint point) {
            // Only the first wait takes the screen and supplies a key. If the help screen never
            // waits, shown stays empty and the row count below fails.
            if (point != pc::InputPoint::KeyWait || !shown.empty()) return;
            shown = screen();
            machine.keyboard().push_extended(0x3C);  // F2, used up whole
        });
        Continuation next = Continuation::next_pass;
        in_machine([&] {
            st.dspi = -2;
            next = run_key(st, key);
        });
        EXPECT_EQ(next, Continuation::acquisition_step);
        ASSERT_EQ(shown.size(), 25u);
        // From the top, a row for each key: its name, then from column 6 what it does.
        std::set<std::int16_t> named;
        std::size_t row = 0;
        for (; row < 23 && !shown[row].empty(); ++row) {
            const std::int16_t code = named_key(shown[row]);
            EXPECT_TRUE(std::any_of(std::begin(key_table), std::end(key_table),
                                    [&](const KeyEntry& entry) { return entry.code == code; }))
                << "row " << row << " names no key of the table: " << shown[row];
            EXPECT_TRUE(named.insert(code).second) << "row " << row << " names its key again: " << shown[row];
            EXPECT_TRUE(shown[row].size() > 6 && shown[row][5] == ' ' && shown[row][6] != ' ')
                << "row " << row << " does not say what its key does from column 6: " << shown[row];
        }
        // All keys but the help screen's other two and the maximum hold's.
        std::set<std::int16_t> left_out;
        // Twenty keys less these three leave seventeen rows, which fit above the two status lines
        // at rows 23 and 24.
        for (const KeyEntry& entry : key_table)
            if (!named.contains(entry.code)) left_out.insert(entry.code);
        EXPECT_EQ(left_out, (std::set<std::int16_t>{'H', 'f', 'h'}));
        for (; row < 23; ++row) EXPECT_EQ(shown[row], "") << "row " << row;
        EXPECT_EQ(shown[23], "dspi == -2");
        EXPECT_EQ(shown[24], "Press any key to continue...");
        EXPECT_EQ(machine.video().mode(), 6);
        EXPECT_TRUE(machine.keyboard().empty());
        EXPECT_EQ(st.tone_freq, 1000.0);
    }
}

// --- Prompts ---

class PromptTest : public AppTest {
protected:
    void SetUp() override {
        in_machine([&] { start(); });
    }

    // Presses `key`, types `entry` at its prompt and returns where the loop goes on.
    Continuation answer(std::int16_t key, const std::string& entry) {
        // The text is not pushed at once: the observer feeds it when the machine asks for input,
        // and characters the keyboard refuses wait for the next request.
        type_line(entry);
        Continuation next = Continuation::next_pass;
        in_machine([&] {
            next = run_key(st, key);
            prompt_screen = screen();
            if (next == Continuation::tone_step) tone_step(st);
        });
        // Removed so that later runs on the machine are not fed from this entry.
        machine.set_input_observer(nullptr);
        return next;
    }

    // Presses `key` at the end of input.
    Continuation end_of_input(std::int16_t key) {
        machine.end_input();
        // Starts as a value the test does not expect, so a handler that never returned one would
        // show.
        Continuation next = Continuation::tone_step;
        in_machine([&] { next = run_key(st, key); });
        return next;
    }

    std::vector<std::string> prompt_screen;
};

// Reading skips leading blanks and stops at the first character that does not fit, so "  2e3xyz"
// is 2000. Infinities and overflow leave the frequency unchanged instead of clamping it, and NaN
// needs its own check because it compares false with both limits. The clamp also applies to a
// value that was kept: F1 can climb past 15900, and "abc" then lowers it.
TEST_F(PromptTest, FrequencyPromptShowsTheSettingsAndClamps) {
    struct Case {
        const char* entry;
        double before;
        double after;
    };
    const Case cases[] = {
        {"20000", 1000.0, 15900.0},
        {"15900", 1000.0, 15900.0},
        {"10", 1000.0, 40.0},
        {"40", 1000.0, 40.0},
        {"-5", 1000.0, 40.0},
        {"1234.5", 1000.0, 1234.5},
        {"  2e3xyz", 1000.0, 2000.0},
        {"1e999", 1000.0, 1000.0},  // too large for a double: unchanged
        {"abc", 1000.0, 1000.0},
        {"", 440.0, 440.0},
        {"nan", 440.0, 440.0},
        {"inf", 440.0, 440.0},
        {"-inf", 440.0, 440.0},
        {"abc", 23999.0, 15900.0},  // unchanged, then clamped
    };
    for (const Case& c : cases) {
        st.tone_freq = c.before;
        EXPECT_EQ(answer(KEY_F6, c.entry), Continuation::tone_step) << c.entry;
        EXPECT_EQ(st.tone_freq, c.after) << '"' << c.entry << '"';
        EXPECT_EQ(st.pkt_len, 5);
        EXPECT_EQ(machine.video().mode(), 6);
    }
}

TEST_F(PromptTest, FrequencyPromptText) {
    answer(KEY_F6, "20000");
    ASSERT_GE(prompt_screen.size(), 3u);
    // The prompt returned to graphics, which clears the screen.
    for (const std::string& row : prompt_screen) EXPECT_EQ(row, "");

    std::vector<std::string> shown;
    type_line("500");
    // This takes the place of the observer set by type_line, so it has to feed the keys itself.
    // The screen is copied first, before any typed character can appear on it.
    machine.set_input_observer([&](pc::InputPoint point) {
        if (point == pc::InputPoint::LineWait && shown.empty()) shown = screen();
        feed_keys();
    });
    st.tone_freq = 1000.0;
    in_machine([&] { run_key(st, KEY_F6); });
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "frequency   : 1000.000000");
    // The level is 16384, and 20 * log10(32767 / 16384) is 6.020335; full scale is 32767, not
    // 32768.
    EXPECT_EQ(shown[1], "attenuation : 6.020335");
    EXPECT_EQ(shown[2], "Please enter frequency ( < 16000.000000) :");
}

// The sign is ignored and the level is 32767 * 10^(-dB / 20), cut to a whole number: 6 gives 16422
// and 20 gives 3276. 100 dB would come to 0, but the attenuation stops at 80, which gives 3.
TEST_F(PromptTest, AttenuationPromptSetsTheLevel) {
    struct Case {
        const char* entry;
        std::int16_t after;
    };
    const Case cases[] = {
        {"0", 32767}, {"6", 16422}, {"-6", 16422}, {"20", 3276}, {"80", 3},   {"100", 3},
        {"-100", 3},  {"1e300", 3}, {"abc", 1234}, {"nan", 1234}, {"1e999", 1234}, {"-inf", 1234},
    };
    for (const Case& c : cases) {
        st.level = 1234;
        EXPECT_EQ(answer(KEY_F7, c.entry), Continuation::tone_step) << c.entry;
        EXPECT_EQ(st.level, c.after) << '"' << c.entry << '"';
        EXPECT_EQ(pending_packet(), tone_packet(3193, 32138, c.after));
    }
}

// Numbers too large for any integer type still clamp by their sign, unlike the frequency prompt,
// which ignores overflow. 4294967303 is 2^32 + 7 and must give 100; cut to 32 bits before the
// clamp it would pass as 7.
TEST_F(PromptTest, DecimationPromptClampsAndQueuesTheRatio) {
    struct Case {
        const char* entry;
        std::int16_t after;
    };
    const Case cases[] = {
        {"0", 1},   {"-5", 1}, {"1", 1}, {"7", 7}, {"99", 99}, {"100", 100}, {"250", 100}, {"12abc", 12},
        {"abc", 5}, {"", 5},   {"99999999999999999999", 100},  {"-99999999999999999999", 1}, {"4294967303", 100},
    };
    for (const Case& c : cases) {
        st.decim = 5;
        EXPECT_EQ(answer(KEY_F9, c.entry), Continuation::acquisition_step) << c.entry;
        EXPECT_EQ(st.decim, c.after) << '"' << c.entry << '"';
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_DECIM, c.after}));
    }
}

// End of input differs from an empty line, which keeps the value but still queues a packet at the
// frequency and decimation prompts. Here the pending packet survives, no sweep starts, the program
// keeps running and the screen is back in graphics.
TEST_F(PromptTest, EndOfInputAtAPromptChangesNothing) {
    st.tone_freq = 777.0;
    st.level = 1000;
    st.decim = 3;
    st.sweep_steps = 20;
    const std::int16_t words[] = {CMD_GEN_MODE, 2};
    queue_packet(st, words, 2);
    for (std::int16_t key : {KEY_F6, KEY_F7, KEY_F8, KEY_F9}) {
        EXPECT_EQ(end_of_input(key), Continuation::next_pass) << key;
        EXPECT_EQ(st.tone_freq, 777.0);
        EXPECT_EQ(st.level, 1000);
        EXPECT_EQ(st.decim, 3);
        EXPECT_EQ(st.sweep_steps, 20);
        EXPECT_EQ(st.sweep_phase, 0);
        EXPECT_EQ(st.running, 1);
        EXPECT_EQ(pending_packet(), (std::vector<std::int16_t>{CMD_GEN_MODE, 2}));
        EXPECT_EQ(machine.video().mode(), 6);
    }
}

}  // namespace
