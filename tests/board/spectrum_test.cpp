#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "board/spectrum.h"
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

// A bin's level the way the rule puts it, with libm's hypot and log10.
std::int16_t libm_level(const board::Spectrum& spectrum, double re, double im) {
    double magnitude = std::hypot(re, im);
    if (magnitude == 0.0) return -32768;
    double value = 32767.0 + 20.0 * std::log10(magnitude / spectrum.full_scale()) * board::Spectrum::kCountsPerDb;
    return std::int16_t(std::clamp(std::floor(value + 0.5), -32768.0, 32767.0));
}

// The level is worked out quickly; it is still the one libm gives, for bins
// from nothing to far above full scale, in every direction.
TEST(BoardSpectrum, BinLevelsAreTheOnesLibmGives) {
    board::Spectrum spectrum;
    EXPECT_EQ(spectrum.level(0.0, 0.0), -32768);
    for (double magnitude = 1e-3; magnitude < 1e9; magnitude *= 1.0001) {
        for (double angle : {0.0, 0.3, 1.0, 2.5, 4.0}) {
            double re = magnitude * std::cos(angle), im = magnitude * std::sin(angle);
            ASSERT_EQ(spectrum.level(re, im), libm_level(spectrum, re, im))
                << std::hexfloat << "bin " << re << " + i " << im;
        }
    }
}

// On either side of every step from one level to the next (the magnitudes a
// double apart), and at the floor and the ceiling, the levels are libm's:
// the quick logarithm never decides them.
TEST(BoardSpectrum, BinLevelsOnTheEdgeOfALevelAreLibmsToo) {
    board::Spectrum spectrum;
    const double full_scale = spectrum.full_scale();
    std::vector<int> levels;
    for (int level = -32767; level < 32767; level += 97) levels.push_back(level);
    levels.push_back(32767);
    int edges = 0;
    for (int level : levels) {
        for (double angle : {0.0, 0.7}) {
            auto at = [&](double magnitude) {
                return std::pair(magnitude * std::cos(angle), magnitude * std::sin(angle));
            };
            auto reference = [&](double magnitude) {
                auto [re, im] = at(magnitude);
                return libm_level(spectrum, re, im);
            };
            // Below the level at a tenth of its magnitude, at it at ten times.
            double nominal = full_scale * std::pow(10.0, (level - 32767.0) / (20.0 * board::Spectrum::kCountsPerDb));
            double low = nominal / 10.0, high = nominal * 10.0;
            if (reference(low) >= level || reference(high) < level) continue;
            for (;;) {
                double middle = low + (high - low) / 2;
                if (middle == low || middle == high) break;
                (reference(middle) < level ? low : high) = middle;
            }
            ++edges;
            for (double magnitude : {low, high}) {
                auto [re, im] = at(magnitude);
                ASSERT_EQ(spectrum.level(re, im), reference(magnitude))
                    << std::hexfloat << "bin " << re << " + i " << im;
            }
        }
    }
    EXPECT_GT(edges, 1300);
}

}  // namespace
