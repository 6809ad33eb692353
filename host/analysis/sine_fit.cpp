#include "host/analysis/sine_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace analysis {

namespace {

// Solves the normal equations of a least-squares problem with up to four
// unknowns by Gaussian elimination with partial pivoting; false when they
// are singular.
//
// A column is dependent on the others when elimination leaves less than
// `dependent` of its own diagonal (the columns' scales differ widely). What
// is left holds that part of the digits: a solution wants more of them than
// a covariance.
constexpr double kDependent = 1e-10, kDependentForCovariance = 1e-14;

template <std::size_t N>
bool solve(std::array<std::array<double, N>, N> a, std::array<double, N> b, std::array<double, N>& x,
           double dependent = kDependent) {
    std::array<double, N> diagonal{};
    for (std::size_t i = 0; i < N; ++i) diagonal[i] = std::abs(a[i][i]);
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        if (!(std::abs(a[pivot][col]) > dependent * diagonal[col])) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t row = col + 1; row < N; ++row) {
            double f = a[row][col] / a[col][col];
            for (std::size_t k = col; k < N; ++k) a[row][k] -= f * a[col][k];
            b[row] -= f * b[col];
        }
    }
    for (std::size_t i = N; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < N; ++k) sum -= a[i][k] * x[k];
        x[i] = sum / a[i][i];
    }
    return true;
}

template <std::size_t N>
using Matrix = std::array<std::array<double, N>, N>;

// The normal equations ata x = aty of least squares over the basis
// functions that `basis` writes for sample i. The matrix is symmetric: its
// upper half is summed and mirrored, the same sums as the lower half's.
template <std::size_t N, typename Basis>
void normal_equations(std::span<const std::int16_t> samples, Basis basis, Matrix<N>& ata, std::array<double, N>& aty) {
    // The sums in locals, which the compiler keeps in registers.
    Matrix<N> sums{};
    std::array<double, N> sums_y{};
    std::array<double, N> row{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        basis(i, row);
        const double y = samples[i];
        for (std::size_t j = 0; j < N; ++j) {
            sums_y[j] += row[j] * y;
            for (std::size_t k = j; k < N; ++k) sums[j][k] += row[j] * row[k];
        }
    }
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t k = 0; k < j; ++k) sums[j][k] = sums[k][j];
    ata = sums;
    aty = sums_y;
}

// Least squares over those basis functions; `ata` receives the normal matrix.
template <std::size_t N, typename Basis>
bool least_squares(std::span<const std::int16_t> samples, Basis basis, std::array<double, N>& x, Matrix<N>& ata) {
    std::array<double, N> aty;
    normal_equations(samples, basis, ata, aty);
    return solve(ata, aty, x);
}

template <std::size_t N, typename Basis>
bool least_squares(std::span<const std::int16_t> samples, Basis basis, std::array<double, N>& x) {
    Matrix<N> ata;
    return least_squares(samples, basis, x, ata);
}

// The standard deviation of hypot(a, b) from the covariance of a and b.
double amplitude_sigma(double a, double b, double vaa, double vab, double vbb) {
    return std::sqrt(std::max(0.0, (a * a * vaa + 2 * a * b * vab + b * b * vbb) / (a * a + b * b)));
}

// a cos + b sin + c as amplitude, phase and offset, with what it leaves and
// the uncertainty that gives (`ata` the normal matrix of cos, sin, 1).
SineFit describe(std::span<const std::int16_t> samples, double a, double b, double c, const Waves& waves,
                 const Matrix<3>& ata) {
    SineFit fit;
    fit.amplitude = std::hypot(a, b);
    fit.phase = std::atan2(a, b);
    fit.offset = c;
    double sum = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double r = samples[i] - (a * waves[i].cos + b * waves[i].sin + c);
        sum += r * r;
    }
    fit.residual_rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));

    // The covariance of a and b: the residual's variance times the inverse
    // normal matrix, whose first two columns solve ata * v = e0, e1.
    std::array<double, 3> v0{}, v1{};
    if (fit.amplitude > 0.0 && samples.size() > 3 && solve(ata, {1.0, 0.0, 0.0}, v0) &&
        solve(ata, {0.0, 1.0, 0.0}, v1)) {
        double variance = sum / double(samples.size() - 3);
        double vaa = variance * v0[0], vab = variance * v0[1], vbb = variance * v1[1];
        double a2 = fit.amplitude * fit.amplitude;
        fit.amplitude_sigma = amplitude_sigma(a, b, vaa, vab, vbb);
        fit.phase_sigma = std::sqrt(std::max(0.0, (b * b * vaa - 2 * a * b * vab + a * a * vbb) / (a2 * a2)));
    }
    return fit;
}

// The columns of the four-parameter fit about a cos(omega t) + b sin(omega t)
// + c, time t counted from `middle` (the waves' too): the three terms and the
// derivative by omega.
auto frequency_basis(double middle, const Waves& waves, double a, double b) {
    return [=, &waves](std::size_t i, std::array<double, 4>& row) {
        double t = double(i) - middle;
        double c = waves[i].cos, s = waves[i].sin;
        row = {c, s, 1.0, t * (b * c - a * s)};
    };
}

double middle_of(std::span<const std::int16_t> samples) { return (double(samples.size()) - 1.0) / 2.0; }

// The three-parameter fit over the waves at each sample.
std::optional<SineFit> fit_waves(std::span<const std::int16_t> samples, const Waves& waves) {
    if (samples.size() < 3) return std::nullopt;
    std::array<double, 3> x{};
    auto basis = [&](std::size_t i, std::array<double, 3>& row) { row = {waves[i].cos, waves[i].sin, 1.0}; };
    Matrix<3> ata;
    if (!least_squares(samples, basis, x, ata)) return std::nullopt;
    return describe(samples, x[0], x[1], x[2], waves, ata);
}

// Time counted from the middle of the frame keeps the frequency column
// independent of the phase columns.
Waves centred_waves(std::span<const std::int16_t> samples, double omega) {
    return waves_of(samples.size(), omega, -middle_of(samples), 1.0);
}

// The fit at the frequency found, with the four-parameter covariance: the
// residual's variance times the inverse normal matrix of the four columns
// (infinite standard deviations when they cannot be told apart).
std::optional<FrequencyFit> at_frequency(std::span<const std::int16_t> samples, double omega) {
    const double middle = middle_of(samples);
    const Waves waves = centred_waves(samples, omega);
    std::optional<SineFit> centred = fit_waves(samples, waves);
    if (!centred) return std::nullopt;
    // With time counted from the first sample the fit is the same sine, its
    // phase omega * middle earlier; amplitude, offset, what it leaves and the
    // spreads of amplitude and phase do not depend on where time starts.
    SineFit sine = *centred;
    sine.phase = std::remainder(centred->phase - omega * middle, 2.0 * std::numbers::pi);
    if (sine.phase == -std::numbers::pi) sine.phase = std::numbers::pi;
    FrequencyFit fit{omega, sine, INFINITY, INFINITY};
    const double a = centred->amplitude * std::sin(centred->phase), b = centred->amplitude * std::cos(centred->phase);
    Matrix<4> ata;
    std::array<double, 4> aty, v0{}, v1{}, v3{};
    normal_equations(samples, frequency_basis(middle, waves, a, b), ata, aty);
    if (samples.size() > 4 && centred->amplitude > 0.0 &&
        solve(ata, {1.0, 0.0, 0.0, 0.0}, v0, kDependentForCovariance) &&
        solve(ata, {0.0, 1.0, 0.0, 0.0}, v1, kDependentForCovariance) &&
        solve(ata, {0.0, 0.0, 0.0, 1.0}, v3, kDependentForCovariance)) {
        const double n = double(samples.size());
        const double variance = centred->residual_rms * centred->residual_rms * n / (n - 4.0);
        fit.amplitude_sigma = amplitude_sigma(a, b, variance * v0[0], variance * v0[1], variance * v1[1]);
        fit.omega_sigma = std::sqrt(std::max(0.0, variance * v3[3]));
    }
    return fit;
}

}  // namespace

// Worked out once for every fit and column that needs them. From each of
// every kAnchor-th sample, worked out directly, the next ones turn on by the
// angle of one spacing: a sine of a large argument costs a hundred
// multiplications, a turn four, and the turns' rounding stays near 1e-14.
Waves waves_of(std::size_t count, double omega, double first, double spacing) {
    constexpr std::size_t kAnchor = 32;
    const Wave turn{std::cos(omega * spacing), std::sin(omega * spacing)};
    Waves waves(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kAnchor == 0) {
            double t = first + double(i) * spacing;
            waves[i] = {std::cos(omega * t), std::sin(omega * t)};
        } else {
            const Wave& w = waves[i - 1];
            waves[i] = {w.cos * turn.cos - w.sin * turn.sin, w.sin * turn.cos + w.cos * turn.sin};
        }
    }
    return waves;
}

std::optional<SineFit> fit_sine(std::span<const std::int16_t> samples, double omega, double first, double spacing) {
    if (samples.size() < 3) return std::nullopt;
    return fit_waves(samples, waves_of(samples.size(), omega, first, spacing));
}

std::optional<FrequencyFit> fit_sine_frequency(std::span<const std::int16_t> samples, double omega) {
    const double middle = middle_of(samples);
    Waves waves = centred_waves(samples, omega);
    std::optional<SineFit> start = fit_waves(samples, waves);
    if (!start) return std::nullopt;
    double a = start->amplitude * std::sin(start->phase), b = start->amplitude * std::cos(start->phase);
    const double start_omega = omega;
    const double limit = 2.0 * std::numbers::pi / double(samples.size());  // one bin
    for (int iteration = 0; iteration < 30; ++iteration) {
        if (iteration > 0) waves = centred_waves(samples, omega);
        std::array<double, 4> x{};
        if (!least_squares(samples, frequency_basis(middle, waves, a, b), x)) return std::nullopt;
        a = x[0];
        b = x[1];
        omega += x[3];
        if (std::abs(omega - start_omega) > limit) return std::nullopt;
        if (std::abs(x[3]) < 1e-13) break;
    }
    return at_frequency(samples, omega);
}

std::optional<FrequencyFit> fit_low_sine_frequency(std::span<const std::int16_t> samples, double max_omega) {
    // The four-parameter fit is the three-parameter one at the frequency
    // that leaves the least. A tone's dip in what is left is about a bin
    // wide either side, so a grid of quarter bins finds it, and golden
    // sections of the grid's best interval narrow it down to the least.
    const double middle = middle_of(samples);
    auto residual = [&](double omega) {
        std::optional<SineFit> fit = fit_sine(samples, omega, -middle);
        return fit ? fit->residual_rms : INFINITY;
    };
    const double step = std::numbers::pi / (2.0 * double(samples.size()));  // a quarter bin
    double best = step, least = residual(step);
    for (int k = 2; k * step <= max_omega; ++k) {
        if (double r = residual(k * step); r < least) {
            least = r;
            best = k * step;
        }
    }
    if (!std::isfinite(least)) return std::nullopt;
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = best - step, hi = best + step;
    double c = hi - golden * (hi - lo), d = lo + golden * (hi - lo);
    double rc = residual(c), rd = residual(d);
    for (int iteration = 0; iteration < 40; ++iteration) {  // to a billionth of the interval
        if (rc < rd) {
            hi = d;
            d = c;
            rd = rc;
            c = hi - golden * (hi - lo);
            rc = residual(c);
        } else {
            lo = c;
            c = d;
            rc = rd;
            d = lo + golden * (hi - lo);
            rd = residual(d);
        }
    }
    return at_frequency(samples, (lo + hi) / 2.0);
}

}  // namespace analysis
