#include "board/acquisition.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFullScale = 32767.0;
// Noise: the sum of four uniform variates, about 2 LSB rms, at most 7 LSB.
constexpr double kNoiseScale = 3.5;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

Acquisition::Acquisition(const BoardConfig& config)
    : seed_(mix(config.seed)),
      external_step_(kTwoPi * config.external_freq / kSampleRate),
      external_level_(config.external_level),
      system_(config.system),
      samples_(std::size_t(kRingSamples)),
      period_starts_(std::size_t(kRingSamples)) {
    // The history before power on: silence and noise.
    for (std::int64_t n = -kRingSamples; n < 0; ++n) samples_[index(n)] = convert(0.0, n);
}

void Acquisition::set_tone(double step, double amplitude) {
    tone_step_ = step;
    tone_amplitude_ = amplitude;
}

std::int16_t Acquisition::convert(double x, std::int64_t n) const {
    // The noise of sample n depends only on the seed and n.
    std::uint64_t r = mix(seed_ ^ std::uint64_t(n));
    double noise = double(r & 0xFFFF) + double((r >> 16) & 0xFFFF) + double((r >> 32) & 0xFFFF) +
                   double(r >> 48);
    noise = (noise / 65536.0 - 2.0) * kNoiseScale;
    double v = std::floor(x * kFullScale + noise + 0.5);
    return std::int16_t(std::clamp(v, -32768.0, 32767.0));
}

void Acquisition::run_to(std::int64_t n) {
    if (n < next_) return;
    if (n - next_ >= kRingSamples) {
        std::int64_t skipped = n + 1 - kRingSamples - next_;
        tone_phase_ = std::fmod(tone_phase_ + tone_step_ * double(skipped), kTwoPi);
        if (tone_phase_ < 0.0) tone_phase_ += kTwoPi;
        next_ += skipped;
    }
    for (; next_ <= n; ++next_) {
        double converter_input;
        if (loopback_) {
            // The generator's output follows the input; the system under
            // test still runs on it.
            double external = external_level_ * std::sin(external_step_ * double(next_));
            system_.step(external);
            converter_input = external;
        } else {
            double generated = tone_amplitude_ == 0.0 ? 0.0 : tone_amplitude_ * std::sin(tone_phase_);
            converter_input = system_.step(generated);
        }
        samples_[index(next_)] = convert(converter_input, next_);
        period_starts_[index(next_)] = period_started_;

        tone_phase_ += tone_step_;
        period_started_ = tone_phase_ >= kTwoPi || tone_phase_ < 0.0;
        if (tone_phase_ >= kTwoPi) tone_phase_ -= kTwoPi;
        if (tone_phase_ < 0.0) tone_phase_ += kTwoPi;
    }
}

}  // namespace board
