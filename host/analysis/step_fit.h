#pragma once

// Amplitude and phase of the system's response at one step of a sweep.
//
// In the swept-sine generator mode the board restarts its sine at phase 0
// at every exchange and starts the next scope frame sys_delay samples (at
// 32 kHz) after that restart, keeping every decim-th sample from there. A
// sine of the generator's own frequency (its phase step, from the tone words)
// is fitted by least squares to the frame with sample i placed at
// sys_delay + i * decim samples after the restart, which gives the
// response's phase against the generator's exactly.
//
// The system under test rings with the restart's discontinuity: where the
// delay is too short for it to die away, the first samples of the frame
// still hold it. They are left out, a block at a time, while the block at
// the start leaves more than twice the residual of the frame's second half;
// a frame whose first half never settles is fitted on its second half, with
// a note.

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
    // Half the width of the phase's trigger uncertainty, degrees: none, the
    // restart places every sample exactly.
    double phase_resolution_deg = 0.0;
    // The fit's residual (counts) and the standard deviations it gives the
    // amplitude (counts) and the phase (degrees).
    double residual_rms = 0.0;
    double amplitude = 0.0, amplitude_sigma = 0.0;
    double phase_sigma_deg = 0.0;
    int samples_left_out = 0;  // at the frame's start, still ringing with the restart
    std::string note;  // why a figure is missing, or empty
};

// The fit to one frame as the board sent it with `settings`.
StepFit fit_step(std::span<const std::int16_t, 512> frame, const BoardSettings& settings);

}  // namespace analysis
