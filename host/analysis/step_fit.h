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

#include "board/settings.h"

namespace analysis {

// Words of a step's `flags`, separated by ';':
//   stale        the frame's samples do not start at the restart (a block that
//                does not fit between two exchanges): they hold the tone
//                before this step's, and no amplitude or phase is given;
//   unsettled    the frame's first half still rings with the restart, and the
//                fit on its second half may still hold some of it;
//   below_noise  the amplitude stands less than kNoiseSigmas of its own
//                standard deviations above nothing: the figures are mostly
//                the converter's noise;
//   clipped      a fitted sample lies at the converter's limits.
struct StepFit {
    // The frequency the generator ran at, where the fit took it from the
    // generator: none in loopback, with the generator silent, or in a
    // display mode other than the scope.
    std::optional<double> generator_hz;
    std::optional<double> amplitude_dbfs;  // against a full-scale sine
    std::optional<double> amplitude_db;    // against the generator's level
    std::optional<double> amplitude_sigma_db;  // its standard deviation
    std::optional<double> phase_deg;       // in (-180, 180]
    std::optional<double> phase_sigma_deg;
    // The fit's residual (counts) and amplitude with its standard deviation
    // (counts).
    double residual_rms = 0.0;
    double amplitude = 0.0, amplitude_sigma = 0.0;
    int samples_left_out = 0;  // at the frame's start, still ringing with the restart
    std::string flags;  // the words above, or empty
    std::string note;   // why a figure is missing or flagged, or empty
};

constexpr double kNoiseSigmas = 5.0;

// Whether a swept-sine frame's samples start where the board's rule puts
// them after the restart, or are the latest block, stale.
enum class FrameStart { AtRestart, Stale };

// The fit to one frame as the board sent it with `settings`.
StepFit fit_step(std::span<const std::int16_t, 512> frame, const board::Settings& settings,
                 FrameStart start = FrameStart::AtRestart);

}  // namespace analysis
