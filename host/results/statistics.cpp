/*
 * Condenses stored results into one set of figures per step and a tally of verdicts.
 * statistics_of() first checks that the step counts agree, then gathers the clean gains and phases
 * at each step index for amplitude() and phase(), which leave their fields unset when they get no
 * values. Verdicts are counted per result, whatever its steps hold.
 */
#include "host/results/statistics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace results {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// σ of the gains (n - 1 in the denominator), told in dB as the first-order
// spread it makes about their mean.
void amplitude(StepStatistics& s, const std::vector<double>& gains) {
    if (gains.empty()) return;
    double mean = 0.0;
    for (double a : gains) mean += a / double(gains.size());
    double squares = 0.0;
    for (double a : gains) squares += (a - mean) * (a - mean);
    // A single gain has no spread; dividing by n - 1 would divide by zero.
    const double sigma = gains.size() > 1 ? std::sqrt(squares / double(gains.size() - 1)) : 0.0;
    const auto [low, high] = std::minmax_element(gains.begin(), gains.end());
    s.mean_db = 20.0 * std::log10(mean);
    // The slope of 20 log10(a) is 20 / ln 10 / a, so the relative spread is scaled by about 8.686:
    // gains 0.9 and 1.1 have mean 1 and sigma 0.141, which gives 1.23 dB.
    s.sigma_db = 20.0 / std::numbers::ln10 * sigma / mean;
    s.min_db = 20.0 * std::log10(*low);
    s.max_db = 20.0 * std::log10(*high);
}

void phase(StepStatistics& s, const std::vector<double>& degrees) {
    if (degrees.empty()) return;
    double c = 0.0, sn = 0.0;
    for (double d : degrees) {
        c += std::cos(d * kRadians) / double(degrees.size());
        sn += std::sin(d * kRadians) / double(degrees.size());
    }
    const double mean = std::atan2(sn, c) / kRadians;
    // Rounding can push the length just past 1; the logarithm would then be positive and the root
    // NaN.
    const double r = std::min(1.0, std::hypot(c, sn));
    double low = 0.0, high = 0.0;
    for (double d : degrees) {
        const double off = decide::wrapped_degrees(d - mean);
        low = std::min(low, off);
        high = std::max(high, off);
    }
    s.mean_deg = decide::wrapped_degrees(mean);
    s.sigma_deg = std::sqrt(-2.0 * std::log(r)) / kRadians;
    // Left unwrapped so that the minimum stays below the maximum: 160 and -160 have mean 180 and
    // deviations -20 and 20, which gives 160 and 200.
    s.min_deg = mean + low;
    s.max_deg = mean + high;
}

}  // namespace

host::Result<Statistics> statistics_of(const std::vector<Record>& records) {
    Statistics stats;
    stats.results = int(records.size());
    if (records.empty()) return stats;
    const std::size_t size = records.front().steps.size();
    for (const Record& r : records)
        if (r.steps.size() != size)
            return host::Error{"the results have different numbers of steps (" + records.front().id + " has " +
                               std::to_string(size) + ", " + r.id + " " + std::to_string(r.steps.size()) +
                               "): select results of one size"};
    for (std::size_t i = 0; i < size; ++i) {
        StepStatistics& s = stats.steps.emplace_back();
        std::vector<double> gains, degrees;
        for (const Record& r : records) {
            const decide::ResponsePoint& p = r.steps[i].point;
            // The frequency is averaged over all results, gains over the clean points alone, and
            // phase over those clean points that have one.
            s.hz += p.hz / double(records.size());
            if (!p.clean()) continue;
            gains.push_back(std::pow(10.0, *p.db / 20.0));
            if (p.deg) degrees.push_back(*p.deg);
        }
        s.count = int(gains.size());
        amplitude(s, gains);
        phase(s, degrees);
    }
    for (const Record& r : records) {
        if (!r.verdict) ++stats.yield.unjudged;
        else if (*r.verdict == "pass") ++stats.yield.pass;
        else if (*r.verdict == "fail") ++stats.yield.fail;
        else ++stats.yield.no_verdict;
    }
    return stats;
}

}  // namespace results
