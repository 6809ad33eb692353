// Which figures a sweep step's fit gives in each of the board's modes, and why
// it gives no more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/analysis/step_fit.h"

namespace {

struct Case {
    int gen_mode;
    int disp_mode;
    int level;
    bool amplitude;
    bool phase;
    const char* note;  // a part of the reason
};

class StepFitModes : public ::testing::TestWithParam<Case> {};

TEST_P(StepFitModes, SaysWhatItCannotGive) {
    const Case& c = GetParam();
    board::Settings s;
    s.gen_mode = c.gen_mode;
    s.disp_mode = c.disp_mode;
    s.tone_set = true;
    s.tone_sin = 3193;  // 1000 Hz as the panel sends it
    s.tone_cos = 32138;
    s.level = c.level;
    std::array<std::int16_t, 512> frame{};
    for (int i = 0; i < 512; ++i)
        frame[std::size_t(i)] = std::int16_t(std::lround(8000.0 * std::sin(s.tone_step() * i)));

    analysis::StepFit fit = analysis::fit_step(frame, s);
    EXPECT_EQ(fit.amplitude_db.has_value(), c.amplitude);
    EXPECT_EQ(fit.phase_deg.has_value(), c.phase);
    EXPECT_NE(fit.note.find(c.note), std::string::npos) << fit.note;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StepFitModes,
    ::testing::Values(Case{2, 0, 0x4000, true, true, ""},
                      Case{0, 0, 0x4000, true, false, "tone generator"},
                      Case{1, 0, 0x4000, false, false, "loopback"},
                      Case{2, 1, 0x4000, false, false, "display mode spectrum"},
                      Case{2, 2, 0x4000, false, false, "display mode split screen"},
                      Case{2, 0, 0, false, false, "silent"}));

// The swept-sine mode at a tone near 1000 Hz, half the full level.
board::Settings swept_sine(int sys_delay, int decim) {
    board::Settings s;
    s.gen_mode = 2;
    s.tone_set = true;
    s.tone_sin = 3193;
    s.tone_cos = 32138;
    s.level = 16384;
    s.sys_delay = sys_delay;
    s.decim = decim;
    return s;
}

// A sine of a known phase at the generator's restart: with the delay and the
// decimation placing the samples, the fit gives it back exactly, and
// amplitudes against full scale and the level.
TEST(StepFit, PhaseAtTheRestart) {
    const board::Settings s = swept_sine(40, 3);
    const double step = s.tone_step(), phase = -0.7;
    std::array<std::int16_t, 512> frame{};
    for (int i = 0; i < 512; ++i)
        frame[std::size_t(i)] = std::int16_t(std::lround(8192.0 * std::sin(step * (40 + 3 * i) + phase)));
    analysis::StepFit fit = analysis::fit_step(frame, s);
    ASSERT_TRUE(fit.phase_deg);
    EXPECT_NEAR(*fit.phase_deg, phase * 180.0 / std::numbers::pi, 0.01);
    EXPECT_NEAR(*fit.amplitude_db, 20.0 * std::log10(0.5), 0.001);
    EXPECT_NEAR(*fit.amplitude_dbfs, 20.0 * std::log10(8192.0 / 32767.0), 0.001);
    ASSERT_TRUE(fit.generator_hz);
    EXPECT_NEAR(*fit.generator_hz, 999.93, 0.01);
}

// The restart's ringing at the start of a frame is left out of the fit as
// far as it reaches, up to half the frame (then with a note); nothing is left
// out of a frame without it.
TEST(StepFit, LeavesOutTheRingingAfterTheRestart) {
    struct Ringing {
        double ringing_samples;  // the ringing's time constant; 0: none
        int left_out_at_least, left_out_at_most;
        bool note;
    };
    const Ringing cases[] = {{0, 0, 0, false}, {8, 32, 96, false}, {20, 64, 224, false}, {60, 256, 256, true}};
    const board::Settings s = swept_sine(2, 1);
    const double step = s.tone_step(), phase = 0.4;
    for (const Ringing& c : cases) {
        SCOPED_TRACE(c.ringing_samples);
        std::array<std::int16_t, 512> frame{};
        std::uint32_t noise = 12345;
        for (int i = 0; i < 512; ++i) {
            const double t = 2 + i;
            noise = noise * 1103515245u + 12345u;
            double x = 300.0 * std::sin(step * t + phase) + double((noise >> 16) % 5) - 2.0;
            if (c.ringing_samples > 0) x += 8000.0 * std::exp(-t / c.ringing_samples) * std::sin(0.9 * t);
            frame[std::size_t(i)] = std::int16_t(std::lround(x));
        }
        analysis::StepFit fit = analysis::fit_step(frame, s);
        ASSERT_TRUE(fit.phase_deg);
        EXPECT_GE(fit.samples_left_out, c.left_out_at_least);
        EXPECT_LE(fit.samples_left_out, c.left_out_at_most);
        EXPECT_EQ(!fit.note.empty(), c.note) << fit.note;
        EXPECT_EQ(fit.flags, c.note ? "unsettled" : "");
        if (!c.note) {
            EXPECT_NEAR(*fit.phase_deg, phase * 180.0 / std::numbers::pi, 4 * *fit.phase_sigma_deg);
            EXPECT_NEAR(fit.amplitude, 300.0, 4 * fit.amplitude_sigma);
        }
    }
}

// Each flag on the frame that earns it, and what the step then gives.
TEST(StepFit, FlagsWhatCannotBeTrusted) {
    struct Flagged {
        const char* name;
        double amplitude;  // of the frame's sine, counts (clamped to the converter's range)
        double noise;      // peak of its uniform noise, counts
        analysis::FrameStart start;
        const char* flags;
        bool figures;
    };
    const Flagged cases[] = {
        {"clean", 8000.0, 2.0, analysis::FrameStart::AtRestart, "", true},
        {"clipped", 40000.0, 2.0, analysis::FrameStart::AtRestart, "clipped", true},
        {"in the noise", 0.1, 3.0, analysis::FrameStart::AtRestart, "below_noise", true},
        {"stale", 8000.0, 2.0, analysis::FrameStart::Stale, "stale", false},
    };
    const board::Settings s = swept_sine(30, 1);
    for (const Flagged& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::int16_t, 512> frame{};
        std::uint32_t noise = 999;
        for (int i = 0; i < 512; ++i) {
            noise = noise * 1103515245u + 12345u;
            const double x = c.amplitude * std::sin(s.tone_step() * (30 + i) + 0.3) +
                             c.noise * (double(noise >> 8) / double(1u << 24) * 2.0 - 1.0);
            frame[std::size_t(i)] = std::int16_t(std::lround(std::clamp(x, -32768.0, 32767.0)));
        }
        analysis::StepFit fit = analysis::fit_step(frame, s, c.start);
        EXPECT_EQ(fit.flags, c.flags) << fit.note;
        EXPECT_EQ(fit.amplitude_db.has_value(), c.figures);
        EXPECT_EQ(fit.phase_deg.has_value(), c.figures);
        EXPECT_EQ(fit.phase_sigma_deg.has_value(), c.figures);
        EXPECT_TRUE(fit.generator_hz);
        EXPECT_EQ(fit.note.empty(), !*c.flags) << fit.note;
    }
}

// Tone words past Nyquist step the generator backwards: a sine at the step's
// magnitude, whose response's phase is still told against the generator's.
TEST(StepFit, AStepBackwardsIsAToneOfTheOtherSense) {
    board::Settings s = swept_sine(0, 1);
    s.tone_sin = -s.tone_sin;
    const double step = s.tone_step(), lag = -0.6;  // the system's phase at the tone
    ASSERT_LT(step, 0.0);
    std::array<std::int16_t, 512> frame{};
    // sin(-w t) through a system of phase `lag` at w comes out as sin(-w t - lag).
    for (int i = 0; i < 512; ++i) frame[std::size_t(i)] = std::int16_t(std::lround(8000.0 * std::sin(step * i - lag)));
    analysis::StepFit fit = analysis::fit_step(frame, s);
    ASSERT_TRUE(fit.phase_deg && fit.generator_hz);
    EXPECT_NEAR(*fit.generator_hz, 999.93, 0.01);
    EXPECT_NEAR(*fit.phase_deg, lag * 180.0 / std::numbers::pi, 0.01);
}

}  // namespace
