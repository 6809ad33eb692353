#pragma once

// Amplitude and phase of the system's response at one step of a sweep.
//
// In the swept-sine generator mode the board starts a scope frame sys_delay
// samples (at 32 kHz) after the latest sample at which its generator began a
// period, and keeps every decim-th sample from there. A sine of the
// generator's own frequency (its phase step, from the tone words) is fitted
// by least squares to the frame with sample i placed at sys_delay + i * decim
// samples after that sample, which gives the response's phase there. The
// generator's phase at that sample is not zero but lies between zero and one
// phase step (the period began in the sample interval before it), so half a
// step is taken off: the phase is that of the response against the
// generator's period start, within half a sample of phase either way.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/analysis/board_settings.h"

namespace analysis {

struct StepFit {
    double generator_hz = 0.0;  // the frequency the generator ran at
    std::optional<double> amplitude_dbfs;  // against a full-scale sine
    std::optional<double> amplitude_db;    // against the generator's level
    std::optional<double> phase_deg;       // in (-180, 180]
    // Half the width of the phase's trigger uncertainty, degrees (half a
    // phase step).
    double phase_resolution_deg = 0.0;
    // The fit's residual (counts) and the standard deviations it gives the
    // amplitude (counts) and the phase (degrees).
    double residual_rms = 0.0;
    double amplitude = 0.0, amplitude_sigma = 0.0;
    double phase_sigma_deg = 0.0;
    std::string note;  // why a figure is missing, or empty
};

// The fit to one frame as the board sent it with `settings`.
StepFit fit_step(std::span<const std::int16_t, 512> frame, const BoardSettings& settings);

}  // namespace analysis
