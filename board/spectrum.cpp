#include "board/spectrum.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "board/fftw_planner.h"

namespace board {

Spectrum::Spectrum() {
    double sum = 0.0;
    for (int i = 0; i < kPoints; ++i) {
        // Periodic Hann: a tone on a bin centre leaks into its two neighbours only.
        window_[std::size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kPoints);
        sum += window_[std::size_t(i)];
    }
    full_scale_ = 32767.0 * sum / 2.0;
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
    for (int k = 0; k < count; ++k) {
        double magnitude = std::hypot(out_[k][0], out_[k][1]);
        double value = -32768.0;
        if (magnitude > 0.0) {
            double db = 20.0 * std::log10(magnitude / full_scale_);
            value = std::clamp(std::floor(32767.0 + db * kCountsPerDb + 0.5), -32768.0, 32767.0);
        }
        bins[k] = std::int16_t(value);
    }
}

}  // namespace board
