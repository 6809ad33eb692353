#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::Board;
using board::BoardConfig;
using board::SystemUnderTest;

// Sets the board up with `setup` packets, lets `settle_ms` pass, and returns
// the next frame.
Frame frame_after(Board& board, const std::vector<Words>& setup, double settle_ms = 10) {
    Link link(board);
    for (const Words& packet : setup) link.exchange(packet);
    link.wait_ms(settle_ms);
    return link.exchange();
}

Frame frame_after(const BoardConfig& config, const std::vector<Words>& setup, double settle_ms = 10) {
    Board board(config);
    return frame_after(board, setup, settle_ms);
}

TEST(BoardMeasurement, TheFrameOfATonePacketStillHoldsTheSignalBeforeIt) {
    Board board;
    Link link(board);
    Frame first = link.exchange(tone_packet(1000, 0x4000));
    EXPECT_LE(amplitude(first), 10.0);
    link.wait_ms(10);
    EXPECT_NEAR(amplitude(link.exchange()), 16384, 100);
}

TEST(BoardMeasurement, ToneFrequencyComesFromTheToneWords) {
    struct Case {
        double hz;
        double period;  // samples
    };
    for (Case c : {Case{1000, 32}, Case{440, 72.73}, Case{4000, 8}, Case{250, 128}, Case{15900, 2.0126}}) {
        Frame frame = frame_after(BoardConfig{}, {tone_packet(c.hz, 0x4000)});
        EXPECT_NEAR(crossing_frequency(frame), c.hz, c.hz * 0.005) << c.hz;
        if (c.hz <= 4000) {
            EXPECT_NEAR(32000.0 / crossing_frequency(frame), c.period, 0.15) << c.hz;
        }
    }
}

TEST(BoardMeasurement, ToneAboveHalfTheSampleRateAliases) {
    // 24000 Hz (the PC's F1 limit) is sampled as 8000 Hz.
    Frame frame = frame_after(BoardConfig{}, {tone_packet(24000, 0x4000)});
    EXPECT_NEAR(crossing_frequency(frame), 8000, 40);
}

TEST(BoardMeasurement, LevelSetsTheAmplitude) {
    for (std::uint16_t level : std::to_array<std::uint16_t>({0x7FFF, 0x4000, 0x1000, 0x0100, 0x0000})) {
        // 1001 Hz drifts over every phase within a frame, so its peaks are sampled.
        Frame frame = frame_after(BoardConfig{}, {tone_packet(1001, level)});
        EXPECT_NEAR(amplitude(frame), level, 0.002 * level + 8) << level;
    }
}

TEST(BoardMeasurement, SilenceCarriesALittleNoise) {
    Frame frame = frame_after(BoardConfig{}, {});
    double sum = 0, squares = 0;
    for (std::int16_t v : frame) {
        EXPECT_LE(std::abs(v), 7);
        sum += v;
        squares += double(v) * v;
    }
    double mean = sum / 512, rms = std::sqrt(squares / 512 - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.5);
    EXPECT_GT(rms, 1.0);
    EXPECT_LT(rms, 3.0);
}

TEST(BoardMeasurement, ConverterClipsAtFullScale) {
    BoardConfig config;
    config.external_freq = 1000;
    config.external_level = 2.0;
    Frame frame = frame_after(config, {command(board::kCmdGenMode, 1)});
    EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 32767);
    EXPECT_EQ(*std::min_element(frame.begin(), frame.end()), -32768);
    int clipped = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] == 32767 || frame[i] == -32768) ++clipped;
        // A converter that wrapped instead would jump by about 65536.
        if (i > 0) {
            EXPECT_LT(std::abs(frame[i] - frame[i - 1]), 14000) << i;
        }
    }
    // Above half of full scale for 2/3 of each period: the flat tops.
    EXPECT_NEAR(clipped, 512 * 2 / 3, 20);
}

TEST(BoardMeasurement, LoopbackPassesTheExternalSignalAroundTheSystemUnderTest) {
    BoardConfig config;
    config.system = SystemUnderTest::BandPass;
    config.external_freq = 2000;
    config.external_level = 0.25;
    Frame frame = frame_after(config, {tone_packet(440, 0x7FFF), command(board::kCmdGenMode, 1)});
    EXPECT_NEAR(crossing_frequency(frame), 2000, 10);
    EXPECT_NEAR(amplitude(frame), 0.25 * 32767, 50);
    // Back to the tone generator: the tone through the band-pass again.
    Board board(config);
    Frame tone = frame_after(board, {tone_packet(3000, 0x4000), command(board::kCmdGenMode, 1),
                                     command(board::kCmdGenMode, 0)});
    EXPECT_NEAR(crossing_frequency(tone), 3000, 15);
    EXPECT_NEAR(amplitude(tone), 16384, 100);
}

TEST(BoardMeasurement, DecimationKeepsEveryNthSampleUnfiltered) {
    struct Case {
        double hz;
        int decim;
        double read_hz;  // what the PC's crossing count gives
    };
    for (Case c : {Case{1000, 4, 1000}, Case{10, 100, 10}, Case{2000, 3, 2000},
                   // 15000 Hz kept at 16000 samples a second aliases to
                   // 1000 Hz: nothing filters it out.
                   Case{15000, 2, 1000}}) {
        Frame frame = frame_after(BoardConfig{}, {tone_packet(c.hz, 0x4000), command(board::kCmdDecim, std::uint16_t(c.decim))},
                                  2000);
        EXPECT_NEAR(crossing_frequency(frame, c.decim), c.read_hz, c.read_hz * 0.01) << c.hz << " / " << c.decim;
        EXPECT_NEAR(amplitude(frame), 16384, 200) << c.hz << " / " << c.decim;
    }
}

TEST(BoardMeasurement, SignalIsContinuousAndTimePassesWithTheLine) {
    // Fit the tone's phase on one frame and predict the next one from the
    // time between the two packets: 32000 samples a second from the first
    // byte, the frame ending at the last sample before the packet's end, the
    // decimated samples on the grid of every D-th sample from power on.
    struct Case {
        double wait_ms;
        int decim;
    };
    for (Case c : {Case{5, 1}, Case{1000, 1}, Case{20000, 1}, Case{5, 3}, Case{777, 7}}) {
        SCOPED_TRACE(c.wait_ms);
        SCOPED_TRACE(c.decim);
        Board board;
        Link link(board);
        std::int64_t power_on = kCharNs;  // the first byte's arrival
        Words tone = tone_packet(234, 0x4000);
        double w = tone_step(tone) * c.decim;  // per kept sample
        link.exchange(tone);
        link.exchange(command(board::kCmdDecim, std::uint16_t(c.decim)));
        link.wait_ms(100);
        auto last_kept = [&] { return (link.last_arrival() - power_on) / 31250 / c.decim; };
        Frame first = link.exchange();
        std::int64_t first_end = last_kept();
        // Least squares for x[i] = a sin(w i) + b cos(w i).
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (int i = 0; i < 512; ++i) {
            double si = std::sin(w * i), ci = std::cos(w * i), x = first[std::size_t(i)];
            ss += si * si;
            sc += si * ci;
            cc += ci * ci;
            xs += x * si;
            xc += x * ci;
        }
        double det = ss * cc - sc * sc;
        double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        link.wait_ms(c.wait_ms);
        Frame second = link.exchange();
        double shift = double(last_kept() - first_end);
        double error = 0;
        for (int i = 0; i < 512; ++i) {
            double expected = a * std::sin(w * (i + shift)) + b * std::cos(w * (i + shift));
            error = std::max(error, std::abs(second[std::size_t(i)] - expected));
        }
        EXPECT_LT(error, 40.0);
    }
}

double gain(SystemUnderTest system, double hz) {
    BoardConfig config;
    config.system = system;
    // Enough samples for a few periods even at 40 Hz.
    int decim = hz < 200 ? 10 : 1;
    Frame frame = frame_after(config, {tone_packet(hz, 0x4000), command(board::kCmdDecim, std::uint16_t(decim))}, 500);
    return amplitude(frame) / 16384.0;
}

TEST(BoardMeasurement, WirePassesEveryFrequency) {
    for (double hz : {40.0, 1000.0, 7000.0, 15900.0}) EXPECT_NEAR(gain(SystemUnderTest::Wire, hz), 1.0, 0.01) << hz;
}

TEST(BoardMeasurement, LowPassIsAButterworthAt1000Hz) {
    EXPECT_NEAR(gain(SystemUnderTest::LowPass, 40), 1.0, 0.01);
    EXPECT_NEAR(gain(SystemUnderTest::LowPass, 1000), std::sqrt(0.5), 0.01);
    // Two poles: -12 dB an octave well above the corner.
    EXPECT_NEAR(gain(SystemUnderTest::LowPass, 4000), 1.0 / 16, 0.015);
    EXPECT_LT(gain(SystemUnderTest::LowPass, 15900), 0.001);
}

TEST(BoardMeasurement, BandPassPeaksAtItsCentre) {
    double best_hz = 0, best = 0;
    for (double hz = 1000; hz <= 6000; hz += 100) {
        double g = gain(SystemUnderTest::BandPass, hz);
        if (g > best) {
            best = g;
            best_hz = hz;
        }
    }
    EXPECT_EQ(best_hz, 3000);
    EXPECT_NEAR(best, 1.0, 0.01);
    // Q 5: half power about 300 Hz either side.
    EXPECT_NEAR(gain(SystemUnderTest::BandPass, 2720), std::sqrt(0.5), 0.04);
    EXPECT_NEAR(gain(SystemUnderTest::BandPass, 3320), std::sqrt(0.5), 0.04);
    EXPECT_LT(gain(SystemUnderTest::BandPass, 40), 0.01);
    EXPECT_LT(gain(SystemUnderTest::BandPass, 15900), 0.01);
}

TEST(BoardMeasurement, SameSeedSameBytesAndTheSeedMatters) {
    auto run = [](std::uint64_t seed) {
        BoardConfig config;
        config.seed = seed;
        config.system = SystemUnderTest::LowPass;
        Board board(config);
        Link link(board);
        Bytes all;
        std::vector<Words> packets = {tone_packet(1000, 0x4000), {}, command(board::kCmdDispMode, 1),
                                      command(board::kCmdGenMode, 2), command(board::kCmdDispMode, 2),
                                      command(board::kCmdGenMode, 1), {}};
        for (const Words& packet : packets) {
            link.handshake();
            Bytes frame = link.transfer(packet);
            all.insert(all.end(), frame.begin(), frame.end());
            link.wait_ms(13);
        }
        return all;
    };
    Bytes a = run(7);
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a, run(8));
}

}  // namespace
