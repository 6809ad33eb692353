/*
 * Turns a 512-sample frame, with the settings it was taken under, into the amplitude, level and
 * phase of the response to one generator tone. The tone's frequency is known from the settings, so
 * a three-parameter sine fit is enough. fit_step first turns away frames that cannot give a
 * figure, then fits, and last adds flags and notes to figures it still returns. Only generator
 * mode 2 drops an unsettled start and gets a phase.
 */
#include "host/analysis/step_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/analysis/sine_fit.h"

namespace analysis {

namespace {

constexpr double kFullScale = 32767.0;

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// In (-180, 180].
double wrap_degrees(double d) {
    // fmod keeps the sign of d and leaves less than a full turn, so one correction is enough: 270
    // becomes -90, and -180 becomes 180.
    d = std::fmod(d, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

// Both the step by which the start is shortened and the length of the stretch judged for ringing.
constexpr std::size_t kSettleBlock = 32;

// The RMS of what `fit` leaves of samples[from, to), sample i at first + i * spacing.
double residual_rms(std::span<const std::int16_t> samples, const SineFit& fit, double omega, double first,
                    double spacing, std::size_t from, std::size_t to) {
    // Time must run as it did for the fit, or the phase would not match; `to` must be above
    // `from`, as the sum is divided by their difference.
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double t = first + double(i) * spacing;
        const double left = samples[i] - (fit.amplitude * std::sin(omega * t + fit.phase) + fit.offset);
        sum += left * left;
    }
    return std::sqrt(sum / double(to - from));
}

// The fit to the settled part of a swept-sine frame, and how many samples
// at its start were left out.
std::optional<SineFit> fit_settled(std::span<const std::int16_t, 512> frame, double omega, double delay,
                                   double decim, std::size_t& left_out) {
    const std::span<const std::int16_t> all(frame);
    const std::size_t half = all.size() / 2;
    // Drops 0, 32, 64 and so on up to 256 samples; the fit at 256 is returned untested, which the
    // caller recognises by left_out.
    for (left_out = 0;; left_out += kSettleBlock) {
        const std::span<const std::int16_t> part = all.subspan(left_out);
        // Moving the start time along with the dropped samples keeps the phase referred to the
        // same t = 0: delay 100, decimation 4 and 64 samples left out give 356.
        const double first = delay + double(left_out) * decim;
        std::optional<SineFit> fit = fit_sine(part, omega, first, decim);
        if (!fit || left_out >= half) return fit;
        // A transient shows as a first block fitted worse than the second half: with 10 counts
        // left in the tail, up to 20.5 pass at the start.
        const double start = residual_rms(part, *fit, omega, first, decim, 0, kSettleBlock);
        const double tail = residual_rms(part, *fit, omega, first, decim, part.size() / 2, part.size());
        if (start <= 2.0 * tail + 0.5) return fit;  // half a count: a frame without noise
    }
}

void add(std::string& list, const char* separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}

bool clipped(std::span<const std::int16_t> samples) {
    return std::any_of(samples.begin(), samples.end(), [](std::int16_t x) { return x == -32768 || x == 32767; });
}

}  // namespace

StepFit fit_step(std::span<const std::int16_t, 512> frame, const board::Settings& s, FrameStart start) {
    StepFit fit;
    if (s.disp_mode != 0) {
        fit.note = std::string("display mode ") + board::disp_mode_name(s.disp_mode) + ": the frame holds no samples";
        return fit;
    }
    if (s.gen_mode == 1) {
        fit.note = "generator mode loopback: the input is the external signal";
        return fit;
    }
    if (!s.tone_set || s.level == 0) {
        fit.note = "the generator is silent";
        return fit;
    }
    // Tone words past Nyquist give a negative step: a sine at the step's
    // magnitude, of the opposite sense.
    fit.generator_hz = std::abs(s.tone_hz());
    const bool swept = s.gen_mode == 2;
    if (swept && start == FrameStart::Stale) {
        fit.flags = "stale";
        fit.note = "the frame is the latest block, not the one after the restart: at decimation " +
                   std::to_string(s.decim) + " and delay " + std::to_string(s.sys_delay) +
                   " it does not fit between two exchanges, and holds the tone before this step's";
        return fit;
    }
    const double step = s.tone_step();
    std::size_t left_out = 0;
    std::optional<SineFit> sine =
        swept ? fit_settled(frame, step, s.sys_delay, s.decim, left_out) : fit_sine(frame, step, 0, s.decim);
    if (!sine) {
        fit.note = "the frequency cannot be fitted at this decimation";
        return fit;
    }
    fit.residual_rms = sine->residual_rms;
    fit.amplitude = sine->amplitude;
    fit.amplitude_sigma = sine->amplitude_sigma;
    fit.amplitude_dbfs = 20.0 * std::log10(sine->amplitude / kFullScale);
    // The silent-generator return above keeps the level from being zero here; half the level reads
    // about -6.02 dB.
    fit.amplitude_db = 20.0 * std::log10(sine->amplitude / s.level);
    // First-order spread of a logarithm: a sigma of 1% of the amplitude gives about 0.087 dB.
    fit.amplitude_sigma_db = 20.0 / std::numbers::ln10 * sine->amplitude_sigma / sine->amplitude;
    fit.samples_left_out = int(left_out);
    // Only the samples fitted count; clipping in the part left out raises no flag.
    if (clipped(std::span<const std::int16_t>(frame).subspan(left_out))) {
        add(fit.flags, ";", "clipped");
        add(fit.note, "; ", "samples at the converter's limits: the figures hold the clipping's distortion");
    }
    if (sine->amplitude < kNoiseSigmas * sine->amplitude_sigma) {
        add(fit.flags, ";", "below_noise");
        add(fit.note, "; ", "the response is not clearly above the converter's noise");
    }
    if (!swept) {
        add(fit.note, "; ", "generator mode tone generator: frames do not start at a known phase of the generator");
        return fit;
    }
    // With a negative step, sin(-wt + p) is -sin(wt - p), so against the generator's own -sin(wt)
    // the phase is -p.
    fit.phase_deg = wrap_degrees(degrees(step < 0 ? -sine->phase : sine->phase));
    fit.phase_sigma_deg = degrees(sine->phase_sigma);
    if (left_out >= frame.size() / 2) {
        add(fit.flags, ";", "unsettled");
        add(fit.note, "; ", "the frame's first half still rings with the restart: a longer system delay settles it");
    }
    return fit;
}

}  // namespace analysis
