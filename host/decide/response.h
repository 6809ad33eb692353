#pragma once

// A frequency response as the panel shows and judges it: the fit of a
// sweep, an average of sweeps, a reference read from a file, or one of them
// divided by another.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/analysis/analyser.h"

namespace decide {

struct ResponsePoint {
    double hz = 0.0;
    std::optional<double> db;   // amplitude, dB against the generator's level
    std::optional<double> deg;  // phase, degrees in (-180, 180]
    // Standard deviations, where they are known (none for a file's points).
    std::optional<double> sigma_db, sigma_deg;
    // Why the point cannot be trusted, words separated by ';' (the sweep
    // step's flags); empty when it is clean.
    std::string flags;
    int count = 1;  // the sweeps that went into it; 0 when none did

    bool clean() const { return flags.empty() && db.has_value(); }
};

struct Response {
    std::string name;  // "sweep 3", "average of 4 sweeps", a reference's name
    std::vector<ResponsePoint> points;  // by ascending frequency
};

// `deg` as a point's phase: the same angle in (-180, 180].
double wrapped_degrees(double deg);

// A sweep's fitted steps as a response: each at the frequency the generator
// ran at (the panel's where the fit has none). A step without an amplitude
// is a point without figures, flagged with its note's reason when it has no
// flag of its own ("no_figures").
Response response_of(std::span<const analysis::SweepStep> steps, std::string name);

}  // namespace decide
