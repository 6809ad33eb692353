#pragma once

// Figures over many stored results of one size, step by step: amplitude
// in the linear domain (the mean of the gains, not of their dB), phase as
// a circular mean (170 and -170 degrees average to 180, not 0), and the
// yield of the verdicts.

#include <optional>
#include <vector>

#include "host/common/result.h"
#include "host/results/record.h"

namespace results {

struct StepStatistics {
    double hz = 0.0;   // the mean of the results' frequencies at the step
    int count = 0;     // results with a clean amplitude there
    std::optional<double> mean_db, sigma_db, min_db, max_db;
    // The circular mean, the circular standard deviation sqrt(-2 ln R) and
    // the extremes as deviations from the mean added to it.
    std::optional<double> mean_deg, sigma_deg, min_deg, max_deg;
};

struct Yield {
    int pass = 0, fail = 0, no_verdict = 0, unjudged = 0;
};

struct Statistics {
    int results = 0;
    std::vector<StepStatistics> steps;
    Yield yield;
};

// The statistics of `records` (each with its steps), which must all have
// the same number of steps.
host::Result<Statistics> statistics_of(const std::vector<Record>& records);

}  // namespace results
