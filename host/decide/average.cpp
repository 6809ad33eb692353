#include "host/decide/average.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace decide {

namespace {

constexpr double kDbPerRatio = 20.0 / std::numbers::ln10;  // dB for a small relative change in amplitude
constexpr double kDegPerRadian = 180.0 / std::numbers::pi;

// The spread of one component of the points about the mean, and the points'
// own deviations of it, each as the mean's standard deviation.
struct Deviations {
    double squares = 0.0, own_squares = 0.0;
    bool own = true;  // every point has its own deviation

    void add(double deviation, const std::optional<double>& own_sigma) {
        squares += deviation * deviation;
        if (own_sigma)
            own_squares += *own_sigma * *own_sigma;
        else
            own = false;
    }
    // The larger of the two the points allow: the spread needs two of them.
    std::optional<double> of_mean(std::size_t n) const {
        std::optional<double> sigma;
        if (n > 1) sigma = std::sqrt(squares / double(n * (n - 1)));
        if (own) sigma = std::max(sigma.value_or(0.0), std::sqrt(own_squares) / double(n));
        return sigma;
    }
};

ResponsePoint average_step(const std::vector<const ResponsePoint*>& points) {
    std::vector<const ResponsePoint*> used;
    for (const ResponsePoint* p : points)
        if (p->clean()) used.push_back(p);
    // The step's frequency: the mean of the points used (of all where none
    // is), taken about the first so that the same frequency in every sweep
    // stays exactly itself, as a reference's range needs it.
    const std::vector<const ResponsePoint*>& placed = used.empty() ? points : used;
    ResponsePoint average;
    average.hz = placed.front()->hz;
    for (const ResponsePoint* p : placed) average.hz += (p->hz - placed.front()->hz) / double(placed.size());

    const bool phase = std::all_of(used.begin(), used.end(), [](const ResponsePoint* p) { return p->deg; });
    std::vector<std::complex<double>> values;
    std::complex<double> sum;
    for (const ResponsePoint* p : used) {
        const double a = std::pow(10.0, *p->db / 20.0);
        values.push_back(phase ? std::polar(a, *p->deg / kDegPerRadian) : a);
        sum += values.back();
    }
    const std::complex<double> mean = used.empty() ? 0.0 : sum / double(used.size());
    const double magnitude = std::abs(mean);
    if (!(magnitude > 0.0)) {  // no clean point, or a mean cancelled to nothing
        average.flags = "no_figures";
        average.count = 0;
        return average;
    }

    // Each point's deviation from the mean along it (amplitude) and across
    // it (phase), in units of the mean's magnitude.
    const std::complex<double> along = std::conj(mean) / (magnitude * magnitude);
    Deviations radial, tangential;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const ResponsePoint& p = *used[i];
        const std::complex<double> deviation = (values[i] - mean) * along;
        const double a = std::abs(values[i]) / magnitude;
        auto scaled = [a](const std::optional<double>& sigma, double per_unit) {
            return sigma ? std::optional<double>(a * *sigma / per_unit) : std::nullopt;
        };
        radial.add(deviation.real(), scaled(p.sigma_db, kDbPerRatio));
        tangential.add(deviation.imag(), scaled(p.sigma_deg, kDegPerRadian));
    }
    average.db = 20.0 * std::log10(magnitude);
    if (const std::optional<double> sigma = radial.of_mean(used.size())) average.sigma_db = kDbPerRatio * *sigma;
    if (phase) {
        average.deg = wrapped_degrees(std::arg(mean) * kDegPerRadian);
        if (const std::optional<double> sigma = tangential.of_mean(used.size()))
            average.sigma_deg = kDegPerRadian * *sigma;
    }
    average.count = int(used.size());
    return average;
}

}  // namespace

Averager::Averager(int n) : capacity_(std::size_t(std::max(n, 1))) {}

void Averager::add(const Response& sweep) {
    if (!sweeps_.empty() && sweeps_.front().points.size() != sweep.points.size()) sweeps_.clear();
    if (sweeps_.size() == capacity_) sweeps_.erase(sweeps_.begin());
    sweeps_.push_back(sweep);
}

void Averager::set_capacity(int n) {
    capacity_ = std::size_t(std::max(n, 1));
    if (sweeps_.size() > capacity_) sweeps_.erase(sweeps_.begin(), sweeps_.end() - std::ptrdiff_t(capacity_));
}

std::optional<Response> Averager::average() const {
    if (sweeps_.empty()) return std::nullopt;
    Response average{"average of " + std::to_string(sweeps_.size()) + (sweeps_.size() == 1 ? " sweep" : " sweeps"), {}};
    std::vector<const ResponsePoint*> step(sweeps_.size());
    for (std::size_t k = 0; k < sweeps_.front().points.size(); ++k) {
        for (std::size_t i = 0; i < sweeps_.size(); ++i) step[i] = &sweeps_[i].points[k];
        average.points.push_back(average_step(step));
    }
    return average;
}

}  // namespace decide
