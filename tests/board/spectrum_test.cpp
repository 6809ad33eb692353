#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::Board;

Frame spectrum_frame(double hz, std::uint16_t level, int decim, int disp_mode = 1) {
    Board board;
    Link link(board);
    link.exchange(tone_packet(hz, level));
    link.exchange(command(board::kCmdDecim, std::uint16_t(decim)));
    link.exchange(command(board::kCmdDispMode, std::uint16_t(disp_mode)));
    link.wait_ms(1024.0 * decim / 32.0);
    return link.exchange();
}

std::size_t peak_bin(const Frame& frame, std::size_t count = 512) {
    return std::size_t(std::max_element(frame.begin(), frame.begin() + std::ptrdiff_t(count)) - frame.begin());
}

TEST(BoardSpectrum, PeakBinAndLevelInDisplayCounts) {
    struct Case {
        double hz;
        std::uint16_t level;
        int decim;
        std::size_t bin;  // 31.25 / decim Hz a bin
    };
    for (Case c : {Case{1000, 0x4000, 1, 32}, Case{1000, 0x7FFF, 1, 32}, Case{1000, 0x0400, 1, 32},
                   Case{1000, 0x4000, 2, 64}, Case{500, 0x1000, 4, 64}, Case{7500, 0x2000, 1, 240},
                   Case{15000, 0x4000, 1, 480}}) {
        SCOPED_TRACE(c.hz);
        SCOPED_TRACE(c.level);
        Frame frame = spectrum_frame(c.hz, c.level, c.decim);
        EXPECT_EQ(peak_bin(frame), c.bin);
        EXPECT_NEAR(frame[c.bin], spectrum_value(c.level), 15);
        // The Hann window's neighbours are 6 dB down (on average: the tone
        // words put the tone a little off the bin centre), and nothing
        // leaks further.
        EXPECT_NEAR((frame[c.bin - 1] + frame[c.bin + 1]) / 2.0, spectrum_value(c.level / 2.0), 15);
        for (std::size_t k = 0; k < 512; ++k) {
            if (k + 3 < c.bin || k > c.bin + 3) {
                EXPECT_LE(frame[k], std::max(-32768.0, spectrum_value(c.level) - 50 * 936.2)) << k;
            }
        }
    }
}

TEST(BoardSpectrum, ToneBetweenTwoBinsLosesTheWindowsScallop) {
    // 1015.625 Hz lies half way between bins 32 and 33: Hann loses 1.42 dB.
    Frame frame = spectrum_frame(1015.625, 0x4000, 1);
    EXPECT_NEAR(frame[32], frame[33], 60);
    EXPECT_NEAR(frame[32], spectrum_value(0x4000) - 1.42 * 936.2, 30);
}

TEST(BoardSpectrum, EverythingBelow70DbSitsOnTheFloor) {
    // 0x0100 is 42 dB down: its bins stand out, the noise does not.
    Frame frame = spectrum_frame(1000, 0x0100, 1);
    EXPECT_NEAR(frame[32], spectrum_value(0x0100), 15);
    for (std::size_t k = 0; k < 512; ++k) {
        if (k < 30 || k > 34) {
            EXPECT_EQ(frame[k], -32768) << k;
        }
    }
    // 0x0008 is 72 dB down: the whole frame is the floor.
    Frame quiet = spectrum_frame(1000, 0x0008, 1);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), -32768), 512);
}

TEST(BoardSpectrum, SplitScreenHasBinsFirstAndTheTraceAfter) {
    Frame split = spectrum_frame(1000, 0x4000, 1, 2);
    Frame spectrum = spectrum_frame(1000, 0x4000, 1, 1);
    EXPECT_TRUE(std::equal(split.begin(), split.begin() + 256, spectrum.begin()));
    EXPECT_EQ(peak_bin(split), 32u);  // what the PC reads for the frequency
    EXPECT_NEAR(crossing_frequency(split, 256, 256, 1), 1000, 5);
    EXPECT_NEAR(amplitude(split, 256, 256), 16384, 100);
}

}  // namespace
