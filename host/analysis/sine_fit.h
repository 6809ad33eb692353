#pragma once

// Least-squares fits of a sine to a frame's samples.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace analysis {

// The cosine and sine of omega * t at t = first + i * spacing, for sample i
// of `count`: to about 1e-14 beyond the rounding of omega * t itself.
struct Wave {
    double cos, sin;
};
using Waves = std::vector<Wave>;
Waves waves_of(std::size_t count, double omega, double first = 0.0, double spacing = 1.0);

// The sine amplitude * sin(omega * t + phase) + offset that fits samples
// taken at t = first + i * spacing (t counted in converter samples).
struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;  // radians, of the sine at t = 0, in (-pi, pi]
    double offset = 0.0;
    double residual_rms = 0.0;  // what the fit leaves, in counts
    // Standard deviations of amplitude and phase from that residual taken as
    // white noise (the least-squares covariance).
    double amplitude_sigma = 0.0;
    double phase_sigma = 0.0;  // radians
};

// The three-parameter fit at a known frequency (omega in radians a sample).
// Nothing when the sine cannot be told from a constant at these sample
// times (omega a multiple of pi / spacing).
std::optional<SineFit> fit_sine(std::span<const std::int16_t> samples, double omega, double first = 0.0,
                                double spacing = 1.0);

// The four-parameter fit: the frequency too.
struct FrequencyFit {
    double omega = 0.0;  // radians per sample index
    SineFit sine;        // the three-parameter fit at omega
};

// Found by Gauss-Newton steps from `omega` (radians per sample index), which
// must be within about half a spectrum bin of it. Nothing when the steps do
// not settle there.
std::optional<FrequencyFit> fit_sine_frequency(std::span<const std::int16_t> samples, double omega);

// Found by a search of (0, max_omega], for tones too low for the spectrum to
// give a start (a few bins, down to a fraction of a period in the frame).
// Nothing when no frequency there fits.
std::optional<FrequencyFit> fit_low_sine_frequency(std::span<const std::int16_t> samples, double max_omega);

// The standard deviation of the amplitude of the four-parameter fit at
// `omega` with the frequency unknown as well (its covariance): beyond the
// sine's own, it grows large as the frame holds less of a period. Infinite
// when the frequency cannot be told from the phase.
double frequency_fit_amplitude_sigma(std::span<const std::int16_t> samples, double omega);

}  // namespace analysis
