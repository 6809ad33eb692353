#include "host/analysis/sine_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace analysis {

namespace {

// Solves the normal equations of a least-squares problem with up to four
// unknowns by Gaussian elimination with partial pivoting; false when they
// are singular.
template <std::size_t N>
bool solve(std::array<std::array<double, N>, N> a, std::array<double, N> b, std::array<double, N>& x) {
    // A column is dependent on the others when elimination leaves almost
    // nothing of its own diagonal (the columns' scales differ widely).
    std::array<double, N> diagonal{};
    for (std::size_t i = 0; i < N; ++i) diagonal[i] = std::abs(a[i][i]);
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        if (!(std::abs(a[pivot][col]) > 1e-10 * diagonal[col])) return false;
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

// Least squares over the basis functions that `basis` writes for sample i;
// `ata` receives the normal matrix.
template <std::size_t N, typename Basis>
bool least_squares(std::span<const std::int16_t> samples, Basis basis, std::array<double, N>& x, Matrix<N>& ata) {
    ata = {};
    std::array<double, N> aty{};
    std::array<double, N> row{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        basis(i, row);
        for (std::size_t j = 0; j < N; ++j) {
            aty[j] += row[j] * samples[i];
            for (std::size_t k = 0; k < N; ++k) ata[j][k] += row[j] * row[k];
        }
    }
    return solve(ata, aty, x);
}

template <std::size_t N, typename Basis>
bool least_squares(std::span<const std::int16_t> samples, Basis basis, std::array<double, N>& x) {
    Matrix<N> ata;
    return least_squares(samples, basis, x, ata);
}

// a cos + b sin + c as amplitude, phase and offset, with what it leaves and
// the uncertainty that gives (`ata` the normal matrix of cos, sin, 1).
SineFit describe(std::span<const std::int16_t> samples, double a, double b, double c, double omega, double first,
                 double spacing, const Matrix<3>& ata) {
    SineFit fit;
    fit.amplitude = std::hypot(a, b);
    fit.phase = std::atan2(a, b);
    fit.offset = c;
    double sum = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = first + double(i) * spacing;
        double r = samples[i] - (a * std::cos(omega * t) + b * std::sin(omega * t) + c);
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
        fit.amplitude_sigma = std::sqrt(std::max(0.0, (a * a * vaa + 2 * a * b * vab + b * b * vbb) / a2));
        fit.phase_sigma = std::sqrt(std::max(0.0, (b * b * vaa - 2 * a * b * vab + a * a * vbb) / (a2 * a2)));
    }
    return fit;
}

}  // namespace

std::optional<SineFit> fit_sine(std::span<const std::int16_t> samples, double omega, double first, double spacing) {
    std::array<double, 3> x{};
    auto basis = [&](std::size_t i, std::array<double, 3>& row) {
        double t = first + double(i) * spacing;
        row = {std::cos(omega * t), std::sin(omega * t), 1.0};
    };
    Matrix<3> ata;
    if (samples.size() < 3 || !least_squares(samples, basis, x, ata)) return std::nullopt;
    return describe(samples, x[0], x[1], x[2], omega, first, spacing, ata);
}

std::optional<FrequencyFit> fit_sine_frequency(std::span<const std::int16_t> samples, double omega) {
    // Time counted from the middle of the frame keeps the frequency column
    // independent of the phase columns.
    const double middle = (double(samples.size()) - 1.0) / 2.0;
    std::optional<SineFit> start = fit_sine(samples, omega, -middle);
    if (!start) return std::nullopt;
    double a = start->amplitude * std::sin(start->phase), b = start->amplitude * std::cos(start->phase);
    const double start_omega = omega;
    const double limit = 2.0 * std::numbers::pi / double(samples.size());  // one bin
    for (int iteration = 0; iteration < 30; ++iteration) {
        std::array<double, 4> x{};
        auto basis = [&](std::size_t i, std::array<double, 4>& row) {
            double t = double(i) - middle;
            double c = std::cos(omega * t), s = std::sin(omega * t);
            row = {c, s, 1.0, t * (b * c - a * s)};
        };
        if (!least_squares(samples, basis, x)) return std::nullopt;
        a = x[0];
        b = x[1];
        omega += x[3];
        if (std::abs(omega - start_omega) > limit) return std::nullopt;
        if (std::abs(x[3]) < 1e-13) break;
    }
    std::optional<SineFit> sine = fit_sine(samples, omega);
    if (!sine) return std::nullopt;
    return FrequencyFit{omega, *sine};
}

}  // namespace analysis
