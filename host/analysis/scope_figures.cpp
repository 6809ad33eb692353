#include "host/analysis/scope_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <vector>

#include "board/board.h"
#include "board/fftw_planner.h"
#include "host/analysis/sine_fit.h"

namespace analysis {

namespace {

constexpr double kFullScaleRms = 32767.0 / std::numbers::sqrt2;
constexpr double kClearToneDb = 10.0;  // below this the "tone" may be a noise peak

double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

}  // namespace

ScopeMeter::ScopeMeter() {
    // Periodic four-term Blackman-Harris (92 dB sidelobes).
    constexpr double a[] = {0.35875, 0.48829, 0.14128, 0.01168};
    for (int n = 0; n < kPoints; ++n) {
        double x = 2.0 * std::numbers::pi * n / kPoints;
        window_[n] = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2 * x) - a[3] * std::cos(3 * x);
        window_power_ += window_[n] * window_[n];
    }
    std::lock_guard<std::mutex> lock(board::fftw_planner_mutex());
    in_ = fftw_alloc_real(kPoints);
    out_ = fftw_alloc_complex(kPoints / 2 + 1);
    plan_ = fftw_plan_dft_r2c_1d(kPoints, in_, out_, FFTW_ESTIMATE);
}

ScopeMeter::~ScopeMeter() {
    std::lock_guard<std::mutex> lock(board::fftw_planner_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(out_);
    fftw_free(in_);
}

ScopeFigures ScopeMeter::measure(std::span<const std::int16_t, kPoints> samples, int decim) {
    ScopeFigures f;
    double sum = 0.0;
    for (std::int16_t s : samples) sum += s;
    f.dc = sum / kPoints;
    double square = 0.0;
    for (std::int16_t s : samples) square += (s - f.dc) * (s - f.dc);
    f.rms = std::sqrt(square / kPoints);
    if (f.rms == 0.0) {
        f.note = "no signal: every sample is the same";
        return f;
    }
    f.rms_dbfs = 20.0 * std::log10(f.rms / kFullScaleRms);

    // The power of each bin of `signal`, windowed, such that a component's
    // band sums to its mean square.
    constexpr int kNyquist = kPoints / 2;
    std::vector<double> power(kNyquist + 1);
    auto transform = [&](auto signal) {
        for (int n = 0; n < kPoints; ++n) in_[n] = signal(n) * window_[n];
        fftw_execute(plan_);
        for (int k = 0; k <= kNyquist; ++k) {
            double scale = (k == 0 || k == kNyquist ? 1.0 : 2.0) / (kPoints * window_power_);
            power[std::size_t(k)] = (out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]) * scale;
        }
    };
    transform([&](int n) { return samples[std::size_t(n)] - f.dc; });

    int peak = kLobeBins + 1;
    for (int k = peak; k < kNyquist; ++k)
        if (power[std::size_t(k)] > power[std::size_t(peak)]) peak = k;
    const double rate = double(board::kSampleRate) / decim;
    if (*std::max_element(power.begin() + 1, power.begin() + kLobeBins + 1) > power[std::size_t(peak)]) {
        char text[120];
        std::snprintf(text, sizeof text, "the tone lies below %d bins (%.0f Hz at decimation %d): only its level",
                      kLobeBins + 1, (kLobeBins + 1) * rate / kPoints, decim);
        f.note = text;
        return f;
    }
    double bins = peak;
    double l = std::log(power[std::size_t(peak - 1)]), c = std::log(power[std::size_t(peak)]),
           r = std::log(power[std::size_t(peak + 1)]);
    if (std::isfinite(l) && std::isfinite(r) && l - 2 * c + r < 0.0) bins += 0.5 * (l - r) / (l - 2 * c + r);
    const double hz_per_radian = rate / (2.0 * std::numbers::pi);
    std::optional<FrequencyFit> tone = fit_sine_frequency(samples, 2.0 * std::numbers::pi * bins / kPoints);
    if (!tone) {
        f.frequency_hz = 2.0 * std::numbers::pi * bins / kPoints * hz_per_radian;
        f.note = "no steady tone: the frequency is the interpolated peak only";
        return f;
    }
    bins = tone->omega * kPoints / (2.0 * std::numbers::pi);
    f.frequency_hz = tone->omega * hz_per_radian;
    f.fundamental = tone->sine.amplitude;

    if (bins < kMinFundamentalBins) {
        char text[120];
        std::snprintf(text, sizeof text, "the tone is below %d bins (%.0f Hz at decimation %d): no distortion figures",
                      kMinFundamentalBins, kMinFundamentalBins * rate / kPoints, decim);
        f.note = text;
        return f;
    }

    // What the fitted fundamental leaves, as a notch leaves it: its leakage
    // then masks neither noise nor harmonics.
    const SineFit& sine = tone->sine;
    transform([&](int n) {
        return samples[std::size_t(n)] - sine.offset - sine.amplitude * std::sin(tone->omega * n + sine.phase);
    });

    // Each bin belongs to at most one band: DC, the fundamental, a harmonic.
    std::vector<bool> used(kNyquist + 1, false);
    auto band_power = [&](double centre) {
        int middle = int(std::lround(centre));
        double total = 0.0;
        for (int k = std::max(0, middle - kLobeBins); k <= std::min(kNyquist, middle + kLobeBins); ++k) {
            if (used[std::size_t(k)]) continue;
            used[std::size_t(k)] = true;
            total += power[std::size_t(k)];
        }
        return total;
    };
    band_power(0.0);
    band_power(bins);  // holds no more than the noise the fit left there
    const double fundamental = sine.amplitude * sine.amplitude / 2.0;
    double distortion = 0.0;
    int harmonic_bins = 0;
    for (int h = 2; h <= 5 && h * bins + kLobeBins < kNyquist; ++h) {
        int before = int(std::count(used.begin(), used.end(), true));
        distortion += band_power(h * bins);
        harmonic_bins += int(std::count(used.begin(), used.end(), true)) - before;
        ++f.harmonics;
    }
    // The noise's density from the bins of no band; the whole band holds
    // kNyquist bins of it. Harmonics and noise together (SINAD): the noise,
    // and what the harmonics' bands hold above it.
    double noise_bins = 0.0, noise_sum = 0.0;
    for (int k = 0; k <= kNyquist; ++k) {
        if (used[std::size_t(k)]) continue;
        noise_sum += power[std::size_t(k)];
        noise_bins += 1.0;
    }
    const double density = noise_sum / noise_bins;
    const double noise = density * kNyquist;
    const double unwanted = noise + std::max(0.0, distortion - density * harmonic_bins);

    if (f.harmonics > 0) {
        f.thd_db = db(distortion / fundamental);
        f.thd_percent = 100.0 * std::sqrt(distortion / fundamental);
    }
    if (noise > 0.0) f.snr_db = db(fundamental / noise);
    if (f.snr_db && *f.snr_db < kClearToneDb) {
        char text[80];
        std::snprintf(text, sizeof text, "no clear tone: the strongest is %.1f dB above the noise", *f.snr_db);
        f.note = text;
    }
    if (unwanted > 0.0) {
        f.sinad_db = db(fundamental / unwanted);
        f.thdn_db = -*f.sinad_db;
        f.thdn_percent = 100.0 * std::sqrt(unwanted / fundamental);
        f.enob_bits = (*f.sinad_db - 1.76) / 6.02;
    }
    return f;
}

}  // namespace analysis
