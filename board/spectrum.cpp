#include "board/spectrum.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <mutex>
#include <numbers>

#include "board/fftw_planner.h"

namespace board {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
// Far more than the quick logarithm can move a level's value (see level()):
// a value nearer an integer is worked out with libm's.
constexpr double kFloorMargin = 0x1p-20;

// ln x for a normal positive x, within 2^-51 + ulp(ln x) of it. With x = 2^e f,
// f in [1/sqrt 2, sqrt 2) exact, ln f = 2 atanh(s), s = (f - 1) / (f + 1),
// |s| < 0.172 (f - 1 exact, so s within 2^-52 of it relatively): the series
// to s^19, whose rest is below 2 s^21 / 20 < 2^-55, summed by Horner's rule
// with terms below 0.35 (within 2^-51 in all). e ln 2 from a 42-bit head of
// ln 2, exact times e, and its tail; the three summed, two roundings.
double quick_ln(double x) {
    constexpr double kLn2Head = 0x1.62e42fefa38p-1;
    constexpr double kLn2Tail = kLn2 - kLn2Head;
    constexpr double kSqrtHalf = 0.70710678118654752440;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    int e = int(bits >> 52) - 1023;
    double f = std::bit_cast<double>((bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1023) << 52));
    if (f > 2.0 * kSqrtHalf) {
        f *= 0.5;
        ++e;
    }
    const double s = (f - 1.0) / (f + 1.0);
    const double s2 = s * s;
    double sum = 1.0 / 19.0;
    for (double c : {1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0})
        sum = sum * s2 + c;
    const double ln_f = 2.0 * s + 2.0 * s * s2 * sum;
    return double(e) * kLn2Head + (double(e) * kLn2Tail + ln_f);
}

}  // namespace

Spectrum::Spectrum() {
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        // Periodic Hann: a tone on a bin centre leaks into its two neighbours only.
        window_[std::size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kPoints);
        sum += window_[std::size_t(i)];
    }
    full_scale_ = 32767.0 * sum / 2.0;
    level_offset_ = 32767.5 - 20.0 * kCountsPerDb * std::log10(full_scale_);
    level_per_ln_ = 10.0 * kCountsPerDb / std::log(10.0);
    quiet_power_ = std::exp((-32770.0 - level_offset_) / level_per_ln_);
    loud_power_ = std::exp((32770.0 - level_offset_) / level_per_ln_);
}

void Spectrum::plan() {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    in_ = fftw_alloc_real(kPoints);
    out_ = fftw_alloc_complex(kBins + 1);
    plan_ = fftw_plan_dft_r2c_1d(kPoints, in_, out_, FFTW_ESTIMATE);
}

Spectrum::~Spectrum() {
    if (!plan_) return;
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(out_);
    fftw_free(in_);
}

void Spectrum::analyse(const std::int16_t* samples, std::int16_t* bins, int count) {
    if (!plan_) plan();
    for (int i = 0; i < kPoints; ++i) in_[i] = samples[i] * window_[std::size_t(i)];
    fftw_execute(plan_);
    for (int k = 0; k < count; ++k) bins[k] = level(out_[k][0], out_[k][1]);
}

std::int16_t Spectrum::exact_level(double re, double im) const {
    double magnitude = std::hypot(re, im);
    if (!(magnitude > 0.0)) return -32768;
    double db = 20.0 * std::log10(magnitude / full_scale_);
    return std::int16_t(std::clamp(std::floor(32767.0 + db * kCountsPerDb + 0.5), -32768.0, 32767.0));
}

// exact_level() floors v = 32767 + 20 log10(hypot / full scale) 936.2 + 1/2
// and clamps it. Powers below quiet_power_ (above loud_power_) have a true v
// below -32769.9 (above 32769.9), and so an exact one below -32768 (above
// 32768). Between them, where |v| < 2^16 and ln(power) < 35, libm's hypot
// within an ulp and log10 within two (glibc's bounds) make the exact v within
// 2^-33 of the true one; the quick one, offset + per_ln ln(re^2 + im^2), is
// within 2^-32 of it too (both factors within 2^-35 of theirs, the logarithm
// within 2^-47). So where the quick v lies more than kFloorMargin from an
// integer, both have the same floor.
std::int16_t Spectrum::level(double re, double im) const {
    const double power = re * re + im * im;
    if (power < quiet_power_) return -32768;
    if (power > loud_power_) return 32767;
    if (power >= quiet_power_) {  // not a NaN
        const double v = level_offset_ + level_per_ln_ * quick_ln(power);
        int whole = int(v);
        whole -= double(whole) > v;
        const double fraction = v - double(whole);
        if (fraction > kFloorMargin && fraction < 1.0 - kFloorMargin)
            return std::int16_t(std::clamp(whole, -32768, 32767));
    }
    return exact_level(re, im);
}

}  // namespace board
