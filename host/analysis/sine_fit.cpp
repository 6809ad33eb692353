#include "host/analysis/sine_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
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

// Two doubles in one register, for the sums that go side by side over the
// cosine and the sine: each lane takes the same operations in the same order
// as it would alone, in half the instructions.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

// Calls visit(i, wave), the wave a Pair of the cosine and sine of omega * t
// at t = first + i * spacing, for each sample i of `count`. From each of
// every kAnchor-th sample, worked out directly, the next ones turn on by the
// angle of one spacing: a sine of a large argument costs a hundred
// multiplications, a turn four, and the turns' rounding stays near 1e-14.
template <typename Visit>
void for_each_wave(std::size_t count, double omega, double first, double spacing, Visit visit) {
    constexpr std::size_t kAnchor = 32;
    // (cos, sin) turned: (cos tc - sin ts, sin tc + cos ts).
    const double tc = std::cos(omega * spacing), ts = std::sin(omega * spacing);
    const Pair turn_cos{tc, tc}, turn_sin{-ts, ts};
    for (std::size_t anchor = 0; anchor < count; anchor += kAnchor) {
        const double t = first + double(anchor) * spacing;
        Pair w{std::cos(omega * t), std::sin(omega * t)};
        visit(anchor, w);
        for (std::size_t i = anchor + 1; i < std::min(count, anchor + kAnchor); ++i) {
            w = w * turn_cos + Pair{w[1], w[0]} * turn_sin;
            visit(i, w);
        }
    }
}

// The sums of the normal equations of least squares over the columns cos,
// sin and 1, sample by sample (the symmetric matrix's upper half).
struct PhaseSums {
    Pair squares{};  // cos^2, sin^2
    Pair waves{};    // cos, sin
    Pair by_y{};     // cos y, sin y
    double cos_sin = 0.0, count = 0.0, y = 0.0;

    void add(Pair w, double sample) {
        squares += w * w;
        waves += w;
        by_y += w * Pair{sample, sample};
        cos_sin += w[0] * w[1];
        count += 1.0;
        y += sample;
    }
};

// The same for a fourth column d (the derivative by the frequency), with the
// other three.
struct FrequencySums {
    Pair by_d{};    // cos d, sin d
    Pair d_by{};    // d^2, d y
    double d = 0.0;

    void add(Pair w, double column, double sample) {
        by_d += w * Pair{column, column};
        d_by += Pair{column, column} * Pair{column, sample};
        d += column;
    }
};

Matrix<3> normal_matrix(const PhaseSums& p) {
    return {{{p.squares[0], p.cos_sin, p.waves[0]},
             {p.cos_sin, p.squares[1], p.waves[1]},
             {p.waves[0], p.waves[1], p.count}}};
}
std::array<double, 3> normal_right(const PhaseSums& p) { return {p.by_y[0], p.by_y[1], p.y}; }

Matrix<4> normal_matrix(const PhaseSums& p, const FrequencySums& f) {
    return {{{p.squares[0], p.cos_sin, p.waves[0], f.by_d[0]},
             {p.cos_sin, p.squares[1], p.waves[1], f.by_d[1]},
             {p.waves[0], p.waves[1], p.count, f.d},
             {f.by_d[0], f.by_d[1], f.d, f.d_by[0]}}};
}
std::array<double, 4> normal_right(const PhaseSums& p, const FrequencySums& f) {
    return {p.by_y[0], p.by_y[1], p.y, f.d_by[1]};
}

// The standard deviation of hypot(a, b) from the covariance of a and b.
double amplitude_sigma(double a, double b, double vaa, double vab, double vbb) {
    return std::sqrt(std::max(0.0, (a * a * vaa + 2 * a * b * vab + b * b * vbb) / (a * a + b * b)));
}

// The waves at omega, kept for the passes that follow, and the sums of the
// three-parameter fit over them.
struct PhaseFit {
    std::unique_ptr<Wave[]> waves;  // one a sample, each written before it is read
    PhaseSums sums;
};

PhaseFit phase_sums(std::span<const std::int16_t> samples, double omega, double first, double spacing) {
    PhaseFit fit{std::make_unique_for_overwrite<Wave[]>(samples.size()), {}};
    PhaseSums sums;
    for_each_wave(samples.size(), omega, first, spacing, [&](std::size_t i, Pair w) {
        fit.waves[i] = {w[0], w[1]};
        sums.add(w, samples[i]);
    });
    fit.sums = sums;
    return fit;
}

// a cos + b sin + c as amplitude, phase and offset, with what it leaves and
// the uncertainty that gives (`ata` the normal matrix of cos, sin, 1).
SineFit describe(std::span<const std::int16_t> samples, double a, double b, double c, const Wave* waves,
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

double middle_of(std::span<const std::int16_t> samples) { return (double(samples.size()) - 1.0) / 2.0; }

// Time counted from the middle of the frame keeps the frequency column
// independent of the phase columns.
std::optional<SineFit> centred_fit(std::span<const std::int16_t> samples, double omega) {
    return fit_sine(samples, omega, -middle_of(samples), 1.0);
}

// The four-parameter fit's columns about a cos(omega t) + b sin(omega t) + c,
// time t counted from the middle: the three terms and the derivative by
// omega, t (b cos - a sin).
double frequency_column(Pair w, double t, double a, double b) {
    const Pair terms = w * Pair{b, a};
    return t * (terms[0] - terms[1]);
}

// The normal equations of those columns, over the centred waves at omega.
struct FrequencyEquations {
    Matrix<4> ata;
    std::array<double, 4> aty;
};

FrequencyEquations frequency_equations(std::span<const std::int16_t> samples, double omega, double a, double b) {
    const double middle = middle_of(samples);
    PhaseSums phase;
    FrequencySums frequency;
    double t = -middle;  // a step at a time: half-integers, exact
    for_each_wave(samples.size(), omega, -middle, 1.0, [&](std::size_t i, Pair w) {
        phase.add(w, samples[i]);
        frequency.add(w, frequency_column(w, t, a, b), samples[i]);
        t += 1.0;
    });
    return {normal_matrix(phase, frequency), normal_right(phase, frequency)};
}

// The same from the sums of the phase columns over the same waves: only the
// frequency column is left to sum.
FrequencyEquations frequency_equations(std::span<const std::int16_t> samples, const PhaseFit& phase, double a,
                                       double b) {
    const double middle = middle_of(samples);
    FrequencySums frequency;
    double t = -middle;
    for (std::size_t i = 0; i < samples.size(); ++i, t += 1.0) {
        const Pair w{phase.waves[i].cos, phase.waves[i].sin};
        frequency.add(w, frequency_column(w, t, a, b), samples[i]);
    }
    return {normal_matrix(phase.sums, frequency), normal_right(phase.sums, frequency)};
}

// The fit at the frequency found, its phase with time counted from the
// first sample.
std::optional<FrequencyFit> at_frequency(std::span<const std::int16_t> samples, double omega) {
    std::optional<SineFit> centred = centred_fit(samples, omega);
    if (!centred) return std::nullopt;
    // With time counted from the first sample the fit is the same sine, its
    // phase omega * middle earlier; amplitude, offset, what it leaves and the
    // spreads of amplitude and phase do not depend on where time starts.
    SineFit sine = *centred;
    sine.phase = std::remainder(centred->phase - omega * middle_of(samples), 2.0 * std::numbers::pi);
    if (sine.phase == -std::numbers::pi) sine.phase = std::numbers::pi;
    return FrequencyFit{omega, sine};
}

}  // namespace

// Worked out once for every fit and column that needs them.
Waves waves_of(std::size_t count, double omega, double first, double spacing) {
    Waves waves(count);
    for_each_wave(count, omega, first, spacing, [&](std::size_t i, Pair w) { waves[i] = {w[0], w[1]}; });
    return waves;
}

std::optional<SineFit> fit_sine(std::span<const std::int16_t> samples, double omega, double first, double spacing) {
    if (samples.size() < 3) return std::nullopt;
    const PhaseFit phase = phase_sums(samples, omega, first, spacing);
    std::array<double, 3> x{};
    const Matrix<3> ata = normal_matrix(phase.sums);
    if (!solve(ata, normal_right(phase.sums), x)) return std::nullopt;
    return describe(samples, x[0], x[1], x[2], phase.waves.get(), ata);
}

std::optional<FrequencyFit> fit_sine_frequency(std::span<const std::int16_t> samples, double omega) {
    if (samples.size() < 3) return std::nullopt;
    // The start: the three-parameter fit at omega, whose sums are the first
    // step's too.
    const PhaseFit start = phase_sums(samples, omega, -middle_of(samples), 1.0);
    std::array<double, 3> x3{};
    if (!solve(normal_matrix(start.sums), normal_right(start.sums), x3)) return std::nullopt;
    const double amplitude = std::hypot(x3[0], x3[1]), phase = std::atan2(x3[0], x3[1]);
    double a = amplitude * std::sin(phase), b = amplitude * std::cos(phase);
    const double start_omega = omega;
    const double limit = 2.0 * std::numbers::pi / double(samples.size());  // one bin
    for (int iteration = 0; iteration < 30; ++iteration) {
        const FrequencyEquations sums =
            iteration == 0 ? frequency_equations(samples, start, a, b) : frequency_equations(samples, omega, a, b);
        std::array<double, 4> x{};
        if (!solve(sums.ata, sums.aty, x)) return std::nullopt;
        a = x[0];
        b = x[1];
        omega += x[3];
        if (std::abs(omega - start_omega) > limit) return std::nullopt;
        if (std::abs(x[3]) < 1e-13) break;
    }
    return at_frequency(samples, omega);
}

double frequency_fit_amplitude_sigma(std::span<const std::int16_t> samples, double omega) {
    // The residual's variance times the inverse normal matrix of the four
    // columns at the fit (infinite when they cannot be told apart).
    const std::optional<SineFit> centred = centred_fit(samples, omega);
    if (!centred || samples.size() <= 4 || !(centred->amplitude > 0.0)) return INFINITY;
    const double a = centred->amplitude * std::sin(centred->phase), b = centred->amplitude * std::cos(centred->phase);
    const FrequencyEquations sums = frequency_equations(samples, omega, a, b);
    std::array<double, 4> v0{}, v1{};
    if (!solve(sums.ata, {1.0, 0.0, 0.0, 0.0}, v0, kDependentForCovariance) ||
        !solve(sums.ata, {0.0, 1.0, 0.0, 0.0}, v1, kDependentForCovariance))
        return INFINITY;
    const double n = double(samples.size());
    const double variance = centred->residual_rms * centred->residual_rms * n / (n - 4.0);
    return amplitude_sigma(a, b, variance * v0[0], variance * v0[1], variance * v1[1]);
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
