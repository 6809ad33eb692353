#pragma once

// The vector average of repeated sweeps: per step, the mean of A e^{j phase}
// over the sweeps whose point there is clean, so that noise, which turns the
// phase as much as it changes the amplitude, falls by the square root of
// their count.
//
// Its standard deviations are the mean's, per step, radial (amplitude) and
// tangential (phase) apart: from the points' spread about the mean, or from
// the points' own deviations where that says more. A handful of sweeps
// estimates its spread poorly (two of them may agree by chance far better
// than their noise allows), and the fit's own deviations know the
// converter's noise; the spread, where larger, holds what the fits cannot
// see, such as a drift between sweeps. A single point has only its own.
//
// Where a step's points lack a phase (a sweep in the tone generator mode),
// their amplitudes alone are averaged, as the linear mean of A, and the
// average has no phase there: without a phase, noise cannot cancel, so a
// point well above the noise averages as well, one near it reads high.

#include <cstddef>
#include <optional>
#include <vector>

#include "host/decide/response.h"

namespace decide {

// The last sweeps of one size and their average. A step with no clean point
// has no figures in the average, flagged "no_figures", count 0; each other
// step counts the points it used and is clean.
class Averager {
public:
    // Holds up to n sweeps (at least one).
    explicit Averager(int n);

    // Keeps `sweep` in place of the oldest once n are held; a sweep of
    // another size than those held starts afresh.
    void add(const Response& sweep);

    // The average of the sweeps held, "average of K sweeps"; none before the
    // first.
    std::optional<Response> average() const;

    // Holds up to n sweeps from now on, the newest of those held kept.
    void set_capacity(int n);

    int held() const { return int(sweeps_.size()); }

private:
    std::size_t capacity_;
    std::vector<Response> sweeps_;  // oldest first
};

}  // namespace decide
