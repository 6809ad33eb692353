// The frame step: the frequency estimate, maximum hold, the trace, the grid
// and the readouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace {

using app_test::AppTest;

class FrameTest : public AppTest {
protected:
    // Tests start from the state that start() leaves, so a test sets only the fields it wants to
    // differ.
    void SetUp() override { in_machine([&] { start(); }); }

    void fill(const std::function<std::int16_t(int)>& word) {
        for (int i = 0; i < FRAME_LEN; ++i) frame_buf[i] = word(i);
    }

    // Runs the frame step on frame_buf and returns the screen's text rows.
    std::vector<std::string> show() {
        // Setting dspi to FRAME_LEN presents frame_buf as a complete frame. The step must ask for
        // the next pass and leave dspi at DSPI_RESTART, ready for a new acquisition.
        std::vector<std::string> rows;
        in_machine([&] {
            st.dspi = FRAME_LEN;
            EXPECT_EQ(frame_step(st), Continuation::next_pass);
            rows = screen();
        });
        EXPECT_EQ(st.dspi, DSPI_RESTART);
        return rows;
    }

    // Reads the CGA bitmap directly: even rows start at 0xB8000, odd rows 0x2000 bytes later, 80
    // bytes to a row, with the leftmost pixel in the top bit. Pixel (109, 96) is therefore bit 2
    // of byte 80 * 48 + 13.
    bool pixel(int x, int y) {
        const std::uint8_t* cga = machine.memory() + 0xB8000;
        const std::uint8_t* row = cga + (y % 2) * 0x2000 + 80 * (y / 2);
        return (row[x / 8] >> (7 - x % 8)) & 1;
    }

    // Both ends count: 110 to 620 is 511 pixels.
    int lit_in_row(int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x <= x1; ++x) n += pixel(x, y);
        return n;
    }

    // Display mode and decimation are taken from st as the caller left them, so a change made
    // between two calls stays in force for the later ones.
    double measured(const std::function<std::int16_t(int)>& word) {
        fill(word);
        show();
        return st.meas_freq;
    }
};

// A square wave of period 32 whose upward crossings lie at 10, 42, 74, ...
std::int16_t square_32(int i) { return ((i + 22) % 32) < 16 ? 1000 : -1000; }

// Larger words lie higher on the screen. The rows mirror around 97, which neither 0 nor -1
// reaches: 32767 and -32768 are 95 rows from it, 23405 and -23405 are 68, 0 and -1 are one. The
// plot origin is set here because this test has no fixture to run start().
TEST(ValueToRow, MapsTheWordRangeOnto190Rows) {
    plot_y0 = 0;
    EXPECT_EQ(value_to_row(32767), 2);
    EXPECT_EQ(value_to_row(0), 96);
    EXPECT_EQ(value_to_row(-1), 98);
    EXPECT_EQ(value_to_row(-32768), 192);
    EXPECT_EQ(value_to_row(23405), 29);
    EXPECT_EQ(value_to_row(-23405), 165);
}

// Goes through main_pass rather than show(), so the pass itself has to supply the flat frame. A
// word of 0 lands on row 96.
TEST_F(FrameTest, TheFirstFrameAfterStartUpIsFlatWithZeroReadouts) {
    std::vector<std::string> rows;
    in_machine([&] {
        main_pass(st);
        rows = screen();
    });
    EXPECT_EQ(st.dspi, DSPI_RESTART);
    EXPECT_EQ(st.frames_ok, 1);
    for (int i = 0; i < FRAME_LEN; ++i) {
        EXPECT_EQ(trace_pts[i].x, 109 + i);
        EXPECT_EQ(trace_pts[i].y, 96);
    }
    EXPECT_EQ(lit_in_row(96, 110, 620), 511);
    EXPECT_EQ(lit_in_row(95, 110, 620), 0);
    EXPECT_EQ(lit_in_row(97, 110, 620), 0);
    ASSERT_EQ(rows.size(), 25u);
    // The level is printed in hexadecimal: 4000 is 16384, and 20 * log10(32767 / 16384) gives the
    // 6.0 dB below it.
    EXPECT_EQ(rows[0], " 1000 Hz");
    EXPECT_EQ(rows[1], " 4000 lvl");
    EXPECT_EQ(rows[2], "  6.0 dB");
    EXPECT_EQ(rows[3], "0");
    EXPECT_EQ(rows[4], "0");
    EXPECT_EQ(rows[5], "    0 Hz");
    EXPECT_EQ(rows[6], "1:1");
    EXPECT_EQ(rows[7], "16000 Hz");
    EXPECT_EQ(rows[8], "");
    EXPECT_EQ(rows[24], "    freq++  freq-- level++ level-- scoFFT freq =  level= pts/swp decimat lp/gen");
    // The plot box; its bottom edge lies in text row 24, under the label bar.
    EXPECT_EQ(lit_in_row(0, 108, 623), 514);
    for (int y = 1; y < 192; ++y) EXPECT_TRUE(pixel(109, y) && pixel(622, y) && !pixel(108, y)) << y;
}

// One period is 32 words. At 32000 words a second that is 1000 Hz, and decimation by 4 leaves 8000
// words a second, hence 250 Hz.
TEST_F(FrameTest, ScopeFrequencyFromTheUpwardCrossings) {
    EXPECT_DOUBLE_EQ(measured(square_32), 1000.0);
    st.decim = 4;
    EXPECT_DOUBLE_EQ(measured(square_32), 250.0);
}

// A period is the distance between two crossings, so a constant frame with none and a single step
// with one both have to read 0.
TEST_F(FrameTest, FewerThanTwoCrossingsReadZero) {
    EXPECT_EQ(measured([](int) { return std::int16_t(300); }), 0.0);
    EXPECT_EQ(measured([](int i) { return std::int16_t(i < 200 ? -1000 : 1000); }), 0.0);
    // Index 0 never counts: the only rise is into word 0.
    EXPECT_EQ(measured([](int i) { return std::int16_t(i == 0 ? 1000 : (i < 300 ? -1000 : 1000)); }), 0.0);
}

// Each word is divided by the frame length before it is added, and integer division drops the
// fraction. The exact mean of the first frame is about 472, which the dips to 200 would cross once
// every 32 words, giving 1000 Hz instead of 0.
TEST_F(FrameTest, TheMeanIsASumOfTruncatedQuotients) {
    // Every quotient truncates to 0, so the mean is 0 and the dips to 200
    // never fall below it.
    EXPECT_EQ(measured([](int i) { return std::int16_t(i % 32 < 4 ? 200 : 511); }), 0.0);
    // Division truncates towards zero for negative words too: the mean is 0 and the whole frame
    // stays below it.
    EXPECT_EQ(measured([](int i) { return std::int16_t(i % 32 < 4 ? -511 : -200); }), 0.0);
    // A crossing needs the word before strictly below the mean: 0 to 0 is none,
    // -1 to 0 is one.
    EXPECT_EQ(measured([](int i) { return std::int16_t(i % 32 < 16 ? 0 : 100); }), 0.0);
    EXPECT_DOUBLE_EQ(measured([](int i) { return std::int16_t(i % 32 < 16 ? -1 : 100); }), 1000.0);
}

// A bin is 31.25 Hz wide at decimation 1, so bin 32 reads 1000 Hz. Of two equal peaks the lower
// bin wins; bin 64 would read 2000 Hz. A frame entirely at the lowest word reads 0.
TEST_F(FrameTest, SpectrumFrequencyFromThePeakBin) {
    st.disp_mode = 1;
    EXPECT_DOUBLE_EQ(measured([](int i) { return std::int16_t(i == 32 ? 100 : -20000); }), 1000.0);
    EXPECT_DOUBLE_EQ(measured([](int i) { return std::int16_t(i == 32 || i == 64 ? 100 : -20000); }), 1000.0);
    EXPECT_EQ(measured([](int) { return std::int16_t(-32768); }), 0.0);
    // Decimation halves the bin width to 15.625 Hz, so 1000 Hz moves to bin 64.
    st.decim = 2;
    EXPECT_DOUBLE_EQ(measured([](int i) { return std::int16_t(i == 64 ? 0 : -100); }), 1000.0);
    st.disp_mode = 2;
    st.decim = 1;
    EXPECT_DOUBLE_EQ(measured([](int i) { return std::int16_t(i == 3 ? 0 : -100); }), 93.75);
}

TEST_F(FrameTest, TheGridIsDrawnInSpectrumModeOnly) {
    const int grid_rows[] = {29, 56, 83, 111, 138, 165};
    // The lowest word puts the trace on row 192, clear of the grid rows, so that pixels counted
    // there can only come from the grid.
    fill([](int) { return std::int16_t(-32768); });
    // Mode 2 comes after mode 1, so this order also shows that a redraw removes an earlier grid.
    for (std::int16_t mode : std::to_array<std::int16_t>({0, 1, 2})) {
        st.disp_mode = mode;
        show();
        for (int y : grid_rows) {
            // Half of the 512 columns, and perhaps the line's end point.
            int lit = lit_in_row(y, 110, 621);
            if (mode == 1)
                EXPECT_NEAR(lit, 256, 1) << "row " << y;
            else
                EXPECT_EQ(lit, 0) << "mode " << mode << " row " << y;
        }
    }
    // Dashes of two pixels anchored to the bitmap: row 29 lights columns 0 and 1 mod 4.
    st.disp_mode = 1;
    show();
    EXPECT_TRUE(pixel(112, 29) && pixel(113, 29));
    EXPECT_FALSE(pixel(114, 29) || pixel(115, 29));
    // On row 83 the dashes are shifted by two pixels: columns 2 and 3 mod 4 are lit.
    EXPECT_TRUE(pixel(114, 83) && pixel(115, 83));
    EXPECT_FALSE(pixel(112, 83) || pixel(113, 83));
}

TEST_F(FrameTest, MaximumHoldKeepsTheLargestWordPerIndex) {
    max_hold = 1;
    // The hold buffer starts at the lowest word, so that any word of the first frame can replace
    // it.
    std::fill(std::begin(max_buf), std::end(max_buf), std::int16_t(-32768));
    fill([](int i) { return std::int16_t(i < 256 ? 10000 : -10000); });
    show();
    fill([](int) { return std::int16_t(0); });
    show();
    // Index 0 keeps 10000 against the later 0, while index 300 rises from -10000 to 0. The trace
    // shows the held words, not the latest frame.
    EXPECT_EQ(trace_pts[0].y, value_to_row(10000));
    EXPECT_EQ(trace_pts[300].y, value_to_row(0));
    EXPECT_EQ(max_buf[0], 10000);
    EXPECT_EQ(max_buf[300], 0);

    // Without this reset the held 10000 and 0 would hide the frame of -5000.
    std::fill(std::begin(max_buf), std::end(max_buf), std::int16_t(-32768));
    fill([](int) { return std::int16_t(-5000); });
    show();
    EXPECT_EQ(trace_pts[0].y, value_to_row(-5000));
}

// Decimation by 100 leaves 320 words a second: a period of 32 words reads 10 Hz, and the upper
// limit falls from 16000 to 160 Hz. Level 3276 is 0ccc in hexadecimal, 20 dB below 32767.
TEST_F(FrameTest, ReadoutsForOtherSettings) {
    st.decim = 100;
    st.level = 3276;
    st.tone_freq = 440.4;
    st.frame_errors = 7;
    gen_mode = 2;
    sys_delay = 5;
    fill(square_32);
    auto rows = show();
    EXPECT_EQ(rows[0], "  440 Hz");
    EXPECT_EQ(rows[1], " 0ccc lvl");
    EXPECT_EQ(rows[2], " 20.0 dB");
    EXPECT_EQ(rows[4], "7");
    EXPECT_EQ(rows[5], "   10 Hz");
    EXPECT_EQ(rows[6], "100:1");
    EXPECT_EQ(rows[7], "  160 Hz");
    EXPECT_EQ(rows[8], "dly 5");

    // The delay readout depends on gen_mode: sys_delay is still 5, but the row goes blank.
    gen_mode = 0;
    rows = show();
    EXPECT_EQ(rows[8], "");
}

}  // namespace
