#include "host/analysis/scope_figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fftw_planner.h"
#include "host/analysis/sine_fit.h"

namespace analysis {

namespace {

constexpr double kFullScale = 32767.0;  // a full-scale sine's amplitude, counts
constexpr double kFullScaleRms = kFullScale / std::numbers::sqrt2;
constexpr int kNyquist = ScopeMeter::kPoints / 2;  // bins from DC to Nyquist
constexpr int kBandBins = ScopeMeter::kBandBins;
// A tone is clear when it stands this far above the noise in a band as wide
// as its own (in frames of noise alone the strongest peak stands less than
// 3 dB); it is clearly above the noise when it stands this far above all of
// it.
constexpr double kClearDb = 10.0;
// A real converter's frame holds at least the noise rounding to whole counts
// leaves, 1/12 count squared; less than a quarter of that is no noise that
// can be measured (a made-up frame's).
constexpr double kLeastNoise = 1.0 / 12.0 / 4.0;
// Below 5 bins the fit alone finds the tone: it needs a tenth of a period
// in the frame, and gives the tone when it knows the level to 0.05 dB.
constexpr double kMinFitBins = 0.1;
constexpr double kMaxLevelSigmaDb = 0.05;

double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

// A squared amplitude (counts squared) as the spectrum shows it.
double spectrum_dbfs(double squared_amplitude) {
    return std::max(ScopeSpectrum::kFloorDbfs, db(squared_amplitude / (kFullScale * kFullScale)));
}

std::string fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

void add(std::string& list, const char* separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}
void flag(ScopeFigures& f, const char* word) { add(f.flags, ";", word); }
void note(ScopeFigures& f, const std::string& text) { add(f.note, "; ", text); }

// Whether power (counts squared) in `bins` of the band's bins can be told
// from none: it holds at least their share of the least noise.
bool measurable(double power, int bins) { return power >= kLeastNoise * bins / kNyquist; }

// Where a component at `bins` lands once sampled: folded about Nyquist.
double folded(double bins) {
    const double at = std::fmod(bins, double(ScopeMeter::kPoints));
    return at > kNyquist ? ScopeMeter::kPoints - at : at;
}

enum class Standing { NoTone, BelowNoise, NoNoise, Clear };

// How the fundamental stands against the noise of the whole band (both
// powers, counts squared), flagged and, where it matters, noted.
Standing judge(ScopeFigures& f, double fundamental, double noise) {
    const double clear = std::pow(10.0, kClearDb / 10.0);
    const double band_noise = noise * kBandBins / kNyquist;
    if (fundamental < clear * band_noise) {
        flag(f, "no_tone");
        note(f, "no clear tone: the strongest stands " + fixed(db(fundamental / band_noise), 1) +
                    " dB above the noise in its band");
        return Standing::NoTone;
    }
    if (!measurable(noise, kNyquist)) {
        flag(f, "no_noise");
        return Standing::NoNoise;
    }
    if (fundamental < clear * noise) {
        flag(f, "below_noise");
        note(f, "the fundamental stands only " + fixed(db(fundamental / noise), 1) + " dB above the noise");
        return Standing::BelowNoise;
    }
    return Standing::Clear;
}

}  // namespace

std::vector<double> ScopeSpectrum::dbfs() const {
    std::vector<double> levels(squared.size());
    std::transform(squared.begin(), squared.end(), levels.begin(), spectrum_dbfs);
    return levels;
}

ScopeMeter::ScopeMeter() {
    // Periodic four-term Blackman-Harris (92 dB sidelobes).
    constexpr double a[] = {0.35875, 0.48829, 0.14128, 0.01168};
    for (int n = 0; n < kPoints; ++n) {
        double x = 2.0 * std::numbers::pi * n / kPoints;
        window_[n] = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2 * x) - a[3] * std::cos(3 * x);
        window_sum_ += window_[n];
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
    const auto clipped = std::count_if(samples.begin(), samples.end(), [](std::int16_t s) {
        return s == std::numeric_limits<std::int16_t>::min() || s == std::numeric_limits<std::int16_t>::max();
    });
    if (clipped > 0) {
        flag(f, "clipped");
        note(f, std::to_string(clipped) + " samples at the converter's limits: the figures hold its clipping");
    }
    if (f.rms == 0.0) {
        flag(f, "no_tone");
        note(f, "no signal: every sample is the same");
        return f;
    }
    f.rms_dbfs = 20.0 * std::log10(f.rms / kFullScaleRms);

    // The power of each bin of `signal`, windowed, such that a component's
    // band sums to its mean square.
    std::array<double, kNyquist + 1> power;
    auto transform = [&](auto signal) {
        for (int n = 0; n < kPoints; ++n) in_[n] = signal(n) * window_[n];
        fftw_execute(plan_);
        for (int k = 0; k <= kNyquist; ++k) {
            double scale = (k == 0 || k == kNyquist ? 1.0 : 2.0) / (kPoints * window_power_);
            power[std::size_t(k)] = (out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]) * scale;
        }
    };
    transform([&](int n) { return samples[std::size_t(n)] - f.dc; });
    const double rate = double(board::kSampleRate) / decim;
    ScopeSpectrum& spectrum = f.spectrum.emplace();
    spectrum.bin_hz = rate / kPoints;
    spectrum.squared.resize(kNyquist + 1);
    for (int k = 0; k <= kNyquist; ++k) {
        const double gain = (k == 0 || k == kNyquist ? 1.0 : 0.5) * window_sum_;
        const double squared = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
        spectrum.squared[std::size_t(k)] = squared / (gain * gain);
    }

    int peak = kLobeBins + 1;
    for (int k = peak; k < kNyquist; ++k)
        if (power[std::size_t(k)] > power[std::size_t(peak)]) peak = k;
    const double radians_per_bin = 2.0 * std::numbers::pi / kPoints;
    auto at_decimation = [&](double bins) {
        return fixed(bins * rate / kPoints, bins < 1.0 ? 2 : 0) + " Hz at decimation " + std::to_string(decim);
    };
    std::optional<FrequencyFit> tone;
    if (*std::max_element(power.begin() + 1, power.begin() + kLobeBins + 1) > power[std::size_t(peak)]) {
        tone = fit_low_sine_frequency(samples, (kLobeBins + 1) * radians_per_bin);
    } else {
        double bins = peak;
        double l = std::log(power[std::size_t(peak - 1)]), c = std::log(power[std::size_t(peak)]),
               r = std::log(power[std::size_t(peak + 1)]);
        if (std::isfinite(l) && std::isfinite(r) && l - 2 * c + r < 0.0) bins += 0.5 * (l - r) / (l - 2 * c + r);
        tone = fit_sine_frequency(samples, bins * radians_per_bin);
    }
    if (!tone) {
        flag(f, "no_tone");
        note(f, "no clear tone: no sine fit settles on the frame");
        return f;
    }
    const double bins = tone->omega / radians_per_bin;
    const SineFit& sine = tone->sine;
    const double fundamental = sine.amplitude * sine.amplitude / 2.0;
    auto give_tone = [&] {
        f.frequency_hz = tone->omega * rate / (2.0 * std::numbers::pi);
        f.fundamental = sine.amplitude;
        spectrum.lines.push_back({1, *f.frequency_hz, spectrum_dbfs(sine.amplitude * sine.amplitude)});
    };

    if (bins < kMinFundamentalBins) {
        // No band of its own: what the fit leaves, harmonics and all, is the noise.
        if (judge(f, fundamental, sine.residual_rms * sine.residual_rms) == Standing::NoTone) return f;
        if (bins < kMinFitBins) {
            note(f, "the tone's period is too long for the frame: no frequency below " + at_decimation(kMinFitBins));
            return f;
        }
        const double level_sigma = frequency_fit_amplitude_sigma(samples, tone->omega);
        if (!(20.0 * std::log10(1.0 + level_sigma / sine.amplitude) <= kMaxLevelSigmaDb)) {
            note(f, "the frame holds too little of the tone's period: the fit leaves its level uncertain by more "
                    "than " + fixed(kMaxLevelSigmaDb, 2) + " dB");
            return f;
        }
        give_tone();
        note(f, "the tone is below " + std::to_string(kMinFundamentalBins) + " bins (" +
                    at_decimation(kMinFundamentalBins) + "): no distortion or noise figures");
        return f;
    }

    // What the fitted fundamental leaves, as a notch leaves it: its leakage
    // then masks neither noise nor harmonics.
    const Waves waves = waves_of(samples.size(), tone->omega);
    const double cos_phase = std::cos(sine.phase), sin_phase = std::sin(sine.phase);
    transform([&](int n) {
        const Wave& w = waves[std::size_t(n)];  // sin(omega n + phase) by its parts
        return samples[std::size_t(n)] - sine.offset - sine.amplitude * (w.sin * cos_phase + w.cos * sin_phase);
    });

    // Each bin belongs to at most one band: DC, the fundamental, a harmonic.
    std::array<bool, kNyquist + 1> used{};
    struct Band {
        double power = 0.0;
        int bins = 0;  // not already another band's
    };
    auto band = [&](double centre) {
        int middle = int(std::lround(centre));
        Band b;
        for (int k = std::max(0, middle - kLobeBins); k <= std::min(kNyquist, middle + kLobeBins); ++k) {
            if (used[std::size_t(k)]) continue;
            used[std::size_t(k)] = true;
            b.power += power[std::size_t(k)];
            ++b.bins;
        }
        return b;
    };
    auto apart = [](double a, double b) { return std::abs(std::lround(a) - std::lround(b)) >= kBandBins; };
    band(0.0);
    band(bins);  // holds no more than the noise the fit left there
    double distortion = 0.0;
    int harmonics = 0, harmonic_bins = 0;
    std::vector<SpectrumLine> harmonic_lines;
    for (int h = 2; h <= 5; ++h) {
        const double at = folded(h * bins);
        const Band there = band(at);  // out of the noise, counted or not
        if (!apart(at, 0.0) || !apart(at, bins)) continue;
        distortion += there.power;
        harmonic_bins += there.bins;
        ++harmonics;
        harmonic_lines.push_back({h, at * spectrum.bin_hz, spectrum_dbfs(2.0 * there.power)});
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

    const Standing standing = judge(f, fundamental, noise);
    if (standing == Standing::NoTone) return f;
    give_tone();
    f.harmonics = harmonics;
    spectrum.lines.insert(spectrum.lines.end(), harmonic_lines.begin(), harmonic_lines.end());
    if (harmonics == 0) {
        note(f, "no harmonic lands clear of DC and the fundamental: no THD");
    } else if (standing == Standing::BelowNoise) {
        note(f, "no THD: the harmonics lie in the noise");
    } else if (!measurable(distortion, harmonic_bins)) {
        note(f, "no distortion measurable: THD below " +
                    fixed(db(kLeastNoise * harmonic_bins / kNyquist / fundamental), 1) + " dB");
    } else {
        f.thd_db = db(distortion / fundamental);
        f.thd_percent = 100.0 * std::sqrt(distortion / fundamental);
    }
    if (standing != Standing::NoNoise) f.snr_db = db(fundamental / noise);
    if (measurable(unwanted, kNyquist)) {
        f.sinad_db = db(fundamental / unwanted);
        f.thdn_db = -*f.sinad_db;
        f.thdn_percent = 100.0 * std::sqrt(unwanted / fundamental);
        if (*f.sinad_db >= 1.76)
            f.enob_bits = (*f.sinad_db - 1.76) / 6.02;
        else
            note(f, "SINAD below 1.76 dB: no ENOB");
    }
    if (standing == Standing::NoNoise)
        note(f, std::string("no noise measurable (under a quarter of what rounding to whole counts leaves): ") +
                    (f.sinad_db ? "SNR" : "SNR and SINAD") + " above " + fixed(db(fundamental / kLeastNoise), 1) +
                    " dB");
    return f;
}

}  // namespace analysis
