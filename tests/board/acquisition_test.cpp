#include "board/acquisition.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/board/board_link.h"

namespace {

using board::Acquisition;
using board_test::tone_packet;
using board_test::tone_step;

constexpr double kPi = std::numbers::pi;
constexpr std::int64_t kRing = board::kRingSamples;

// The generator's settings for the next `samples` samples, and whether its
// sine restarts at phase 0 on the first of them.
struct Setting {
    double step;
    double amplitude;
    bool loopback;
    std::int64_t samples;
    bool restart = false;
};

struct Case {
    const char* name;
    std::vector<Setting> settings;
};

double step_of(double hz) { return tone_step(tone_packet(hz, 0x4000)); }

// An odd number of units of 2^-k: an odd number of half ulps of the phases
// in [2^(53-k), 2^(54-k)), where phase plus step is a tie.
double tie_step(std::int64_t odd, int k) { return std::ldexp(double(odd | 1), -k); }

Setting tone(double step, std::int64_t samples, double amplitude = 0.5) { return {step, amplitude, false, samples}; }
Setting restart(double step, std::int64_t samples, double amplitude = 0.5) {
    return {step, amplitude, false, samples, true};
}

// Run one sample at a time (runs of one sample take no shortcut) and in
// chunks of many sizes, an acquisition holds the same samples: phase and
// value, bit for bit. Settings longer than the ring are a gap for
// both: the same call carries the phase over what the ring cannot keep.
void expect_chunks_match_single_samples(const Case& c, board::SystemUnderTest system) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    config.system = system;
    Acquisition single(config);
    Acquisition chunked(config);
    const std::int64_t chunks[] = {11543, 1, 7, 2, 40000, 3, 1000};
    std::size_t chunk = 0;
    std::int64_t next = 0;
    for (const Setting& s : c.settings) {
        for (Acquisition* a : {&single, &chunked}) {
            a->set_tone(s.step, s.amplitude);
            a->set_loopback(s.loopback);
            if (s.restart) a->restart_tone();
        }
        std::int64_t end = next + s.samples;
        if (s.samples > kRing) {
            single.run_to(end - 1);
            chunked.run_to(end - 1);
        } else {
            for (std::int64_t k = next; k < end; ++k) single.run_to(k);
            for (std::int64_t k = next; k < end;) {
                k = std::min(end, k + chunks[chunk++ % std::size(chunks)]);
                chunked.run_to(k - 1);
            }
        }
        next = end;
    }
    ASSERT_EQ(single.oldest(), chunked.oldest());
    std::vector<std::int16_t> expected(kRing), actual(kRing);
    single.read(single.oldest(), int(kRing), 1, expected.data());
    chunked.read(chunked.oldest(), int(kRing), 1, actual.data());
    int mismatches = 0;
    for (std::int64_t i = 0; i < kRing && mismatches < 5; ++i) {
        std::int64_t n = single.oldest() + i;
        double phase = single.tone_phase(n);
        if (expected[i] != actual[i] ||
            std::bit_cast<std::uint64_t>(phase) != std::bit_cast<std::uint64_t>(chunked.tone_phase(n))) {
            ++mismatches;
            ADD_FAILURE() << std::hexfloat << "sample " << n << ": " << expected[i] << ", phase " << phase
                          << " expected; got " << actual[i] << ", phase " << chunked.tone_phase(n);
        }
    }
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"the board's tones",
         {tone(step_of(1000), 5000), tone(step_of(20), 3300), tone(step_of(100), 4000), tone(step_of(440), 2000),
          tone(step_of(1234.5), 3000), tone(step_of(3000), 500), tone(step_of(5000), 700),
          tone(step_of(15000), 300), tone(step_of(16000), 300), tone(step_of(10), 7000)}},
        {"a low tone for long, over the ring's end",
         {tone(step_of(10), 150000), tone(step_of(10), 130000, 0.25)}},
        {"ties in [4, 8), [2, 4), [1, 2) and [1/2, 1)",
         {tone(tie_step(0x66666666666, 51), 4000), tone(tie_step(0x333333333333, 52), 4000),
          tone(tie_step(0x3333333333333, 53), 4000), tone(tie_step(0x1999999999999, 54), 4000),
          tone(std::ldexp(1.0, -7), 4000), tone(0.375, 1000)}},
        {"tiny steps",
         {tone(1e-12, 3000), tone(std::ldexp(1.0, -50), 3000), tone(std::ldexp(3.0, -52), 3000),
          tone(std::ldexp(1.0, -53), 3000), tone(1e-300, 2000), tone(5e-324, 1000), tone(1e-5, 5000)}},
        {"steps near pi",
         {tone(kPi, 500), tone(0.0, 300), tone(std::nextafter(kPi, 0.0), 500), tone(kPi - 1e-9, 500),
          tone(std::nextafter(kPi, 4.0), 500), tone(kPi / 2, 500), tone(2.0, 500)}},
        {"no step and backwards",
         {tone(0.0, 1000), tone(-0.01, 3000), tone(step_of(1000), 1000), tone(-kPi, 500), tone(0.0, 100),
          tone(-step_of(20), 2000)}},
        {"amplitude and loopback changing mid-run",
         {tone(step_of(100), 1500), tone(step_of(100), 1700, 0.0), {step_of(100), 0.5, true, 2500},
          tone(step_of(100), 1000, 1.0), {step_of(30), 0.0, true, 900}, tone(step_of(30), 3000, 0.75)}},
        {"gaps longer than the ring",
         {tone(step_of(50), 3000), tone(step_of(50), kRing + 12345), tone(step_of(700), 5000),
          tone(step_of(25), 3 * kRing + 7), tone(step_of(25), 20000)}},
        // On a checkpoint, just after one, inside what would be a jump, on
        // consecutive samples; with a new tone at the same sample or the old.
        {"restarts of the sine",
         {tone(step_of(1000), 4000), restart(step_of(1000), 4000), restart(step_of(440), 4001),
          restart(step_of(15900), 15), restart(step_of(15900), 1), restart(step_of(15900), 1),
          restart(step_of(20), 9000), restart(step_of(20), 2), restart(step_of(3000), 777)}},
        {"restarts with ties, tiny steps, no step and backwards",
         {tone(tie_step(0x66666666666, 51), 3001), restart(tie_step(0x66666666666, 51), 4000),
          restart(tie_step(0x1999999999999, 54), 4000), restart(1e-300, 500), restart(0.0, 300),
          restart(-0.01, 3000), restart(kPi, 500), restart(std::nextafter(kPi, 4.0), 500)}},
        {"restarts in loopback, silent, and with a new tone on the same sample",
         {{step_of(100), 0.5, true, 1500, true}, restart(step_of(100), 1700, 0.0), restart(step_of(700), 0),
          tone(step_of(1000), 2000), restart(step_of(1000), 0), restart(step_of(2000), 0), tone(step_of(300), 3000)}},
        {"a restart before a gap longer than the ring",
         {tone(step_of(50), 3000), restart(step_of(50), kRing + 12345), restart(step_of(700), 5000)}},
    };
    return all;
}

TEST(Acquisition, ChunksOfAnySizeDigitiseWhatSingleSamplesDo) {
    for (const Case& c : cases()) expect_chunks_match_single_samples(c, board::SystemUnderTest::Wire);
}

TEST(Acquisition, ChunksOfAnySizeDigitiseWhatSingleSamplesDoThroughAFilter) {
    for (const Case& c : cases()) expect_chunks_match_single_samples(c, board::SystemUnderTest::LowPass);
}

// The phase the generator steps by, from one sample to the next.
double stepped(double phase, double step) {
    phase += step;
    if (phase >= 2.0 * kPi) phase -= 2.0 * kPi;
    return phase;
}

TEST(Acquisition, ARestartBeginsTheSineAtPhaseZeroOnTheNextSample) {
    // The new tone set before the restart, or after it on the same sample.
    for (bool tone_after : {false, true}) {
        for (double hz : {20.0, 1000.0, 4321.0, 15900.0}) {
            SCOPED_TRACE(hz);
            SCOPED_TRACE(tone_after ? "tone after the restart" : "tone before the restart");
            Acquisition acquisition{board::BoardConfig{}};
            const double step = step_of(hz);
            acquisition.set_tone(tone_after ? step_of(100) : step, 0.5);
            const std::int64_t restart_at = 12345;
            acquisition.run_to(restart_at - 1);
            const double before = acquisition.tone_phase(restart_at - 1);
            acquisition.restart_tone();
            if (tone_after) acquisition.set_tone(step, 0.5);
            acquisition.run_to(restart_at + 5000);
            EXPECT_EQ(acquisition.tone_phase(restart_at - 1), before);
            std::vector<std::int16_t> samples(5001);
            acquisition.read(restart_at, 5001, 1, samples.data());
            double phase = 0.0;
            for (std::int64_t m = 0; m <= 5000; ++m) {
                ASSERT_EQ(acquisition.tone_phase(restart_at + m), phase) << m;
                EXPECT_NEAR(samples[std::size_t(m)], 0.5 * 32767.0 * std::sin(phase), 7.5) << m;
                phase = stepped(phase, step);
            }
        }
    }
}

// Through a wire the phase skips along whole binades; at every sample it is
// the very double that stepping one sample at a time gives, for tones all
// over the band, steps that just fit a jump into a binade or land on a
// binade's edge, ties and steps whose sums wrap from [8, 16); over whole
// periods too, that repeat exactly or nearly. Run in chunks, jumps also end
// at a chunk's end and go on from there.
TEST(Acquisition, ThePhaseThroughAWireIsTheOneSteppingGives) {
    std::vector<double> steps;
    for (double hz = 10.0; hz < 16000.0; hz *= 1.13) steps.push_back(step_of(hz));
    for (int e = 2; e > -12; --e) {
        double width = std::ldexp(1.0, e);  // of [2^e, 2^(e+1)); [4, 2 pi) for e = 2
        if (e == 2) width = 2.0 * kPi - 4.0;
        for (double rises : {4.0, 4.5, 7.0}) steps.push_back(width / rises);
        steps.push_back(std::ldexp(1.0, e - 3));  // phases on the binade's edges
        steps.push_back(std::nextafter(std::ldexp(1.0, e - 3), 0.0));
        steps.push_back(std::nextafter(std::ldexp(1.0, e - 3), 1.0));
    }
    // Periods that repeat exactly (8 samples) or nearly, or drift by up to a
    // few thousandths of a step a period, either way (1 kHz drifts by 3e-4).
    for (double samples : {8.0, 16.0, 32.0, 64.0, 512.0, 8.001, 16.002, 31.997, 32.001, 32.002, 32.003, 64.003,
                           127.999, 200.002, 999.9997})
        steps.push_back(2.0 * kPi / samples);
    steps.push_back(step_of(1000));
    // Ties in [4, 8) with a period of 63 samples, in [2, 4), [1/2, 1).
    for (double step : {tie_step(0xCCCCCCCCCCCC, 51), tie_step(0x66666666666, 51), tie_step(0x333333333333, 52),
                        tie_step(0x1999999999999, 54), kPi / 2, 1.8, 2.5, kPi, 1e-9})
        steps.push_back(step);
    const std::int64_t chunks[] = {9000, 1, 4321, 17, 8000};
    for (double step : steps) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << "step " << step);
        Acquisition acquisition{board::BoardConfig{}};
        acquisition.set_tone(step, 0.5);
        std::int64_t end = 0;
        for (std::int64_t chunk : chunks) acquisition.run_to((end += chunk) - 1);
        double phase = 0.0;
        for (std::int64_t n = 0; n < end; ++n) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(acquisition.tone_phase(n)), std::bit_cast<std::uint64_t>(phase))
                << "sample " << n;
            phase = stepped(phase, step);
        }
    }
}

}  // namespace

namespace {

// The converter's reading of sample n as libm's sine makes it.
std::int16_t libm_sample(const Acquisition& acquisition, double amplitude, std::int64_t n) {
    return acquisition.convert(amplitude * std::sin(acquisition.tone_phase(n)), n);
}

// Through a wire the sine is worked out quickly; every sample read is still
// the one libm's sine gives, for tones all over the band, amplitudes down to
// one LSB and silence, with restarts of the phase and read at any decimation.
TEST(Acquisition, ToneSamplesAreTheOnesLibmsSineGives) {
    std::vector<double> steps;
    for (double hz = 10.0; hz < 16000.0; hz *= 1.37) steps.push_back(step_of(hz));
    for (double step : {step_of(1000), kPi, kPi / 2, 2.0 * kPi / 3, 1e-9, -0.3}) steps.push_back(step);
    const double amplitudes[] = {0.0, 1.0, 0.999, 0.5, std::sqrt(0.5), 0.1234, 1.0 / 32767.0, 3e-6};
    const std::int64_t restarts[] = {0, 4321, 20000};
    for (double step : steps) {
        for (double amplitude : amplitudes) {
            SCOPED_TRACE(testing::Message() << std::hexfloat << "step " << step << " amplitude " << amplitude);
            Acquisition acquisition{board::BoardConfig{}};
            acquisition.set_tone(step, amplitude);
            for (std::int64_t at : restarts) {
                acquisition.run_to(at - 1);
                acquisition.restart_tone();
            }
            const std::int64_t end = 40000;
            acquisition.run_to(end - 1);
            for (int stride : {1, 7, 100}) {
                const int count = int(end / stride);
                std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
                acquisition.read(0, count, stride, samples.data());
                for (int i = 0; i < count; ++i) {
                    std::int64_t n = std::int64_t(i) * stride;
                    ASSERT_EQ(samples[std::size_t(i)], libm_sample(acquisition, amplitude, n)) << "sample " << n;
                }
            }
        }
    }
}

// Where the converter's value lies within rounding of an integer, the two
// amplitudes a double apart on either side of the step to the next reading
// give the readings libm's sine gives: the quick sine never decides them.
TEST(Acquisition, ToneSamplesOnTheEdgeOfAReadingAreLibmsToo) {
    const double step = step_of(1234.5);
    Acquisition reference{board::BoardConfig{}};
    reference.set_tone(step, 1.0);
    const std::int64_t samples = 3000;
    reference.run_to(samples - 1);
    int edges = 0;
    for (std::int64_t n = 1; n < samples; ++n) {
        // The least amplitude whose reading is above that at amplitude 1/2.
        double low = 0.5, high = 1.0;
        const std::int16_t at_half = libm_sample(reference, low, n);
        if (libm_sample(reference, high, n) == at_half) continue;
        for (;;) {
            double middle = low + (high - low) / 2;
            if (middle == low || middle == high) break;
            (libm_sample(reference, middle, n) == at_half ? low : high) = middle;
        }
        ++edges;
        for (double amplitude : {low, high}) {
            Acquisition acquisition{board::BoardConfig{}};
            acquisition.set_tone(step, amplitude);
            acquisition.run_to(n);
            std::int16_t sample = 0;
            acquisition.read(n, 1, 1, &sample);
            ASSERT_EQ(sample, libm_sample(acquisition, amplitude, n))
                << std::hexfloat << "sample " << n << " amplitude " << amplitude;
        }
    }
    EXPECT_GT(edges, samples / 2);
}

}  // namespace
