#include "board/acquisition.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
      filtered_(config.system != SystemUnderTest::Wire),
      system_(config.system),
      ring_(std::size_t(kRingSamples)),  // the history before power on: silence
      period_starts_(std::size_t(kRingSamples)),
      outputs_{{std::numeric_limits<std::int64_t>::min(), 0.0, false}} {}

void Acquisition::set_tone(double step, double amplitude) {
    tone_step_ = step;
    tone_amplitude_ = amplitude;
    set_output(amplitude, loopback_);
}

void Acquisition::set_loopback(bool on) {
    loopback_ = on;
    set_output(tone_amplitude_, on);
}

void Acquisition::set_output(double amplitude, bool loopback) {
    if (outputs_.back().from == next_) outputs_.pop_back();
    outputs_.push_back({next_, amplitude, loopback});
}

double Acquisition::converter_input(std::int64_t n) const {
    if (filtered_) return ring_[index(n)];
    auto output = outputs_.end() - 1;
    while (output->from > n) --output;
    // The generator's output follows the input in loopback.
    if (output->loopback) return external_level_ * std::sin(external_step_ * double(n));
    return output->amplitude == 0.0 ? 0.0 : output->amplitude * std::sin(ring_[index(n)]);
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
    // The phase, the count and the rings in locals: the rings' stores could
    // otherwise alias them.
    std::int64_t k = next_;
    double phase = tone_phase_;
    bool started = period_started_;
    const double step = tone_step_;
    double* const ring = ring_.data();
    std::uint8_t* const period_starts = period_starts_.data();
    auto step_phase = [&phase, &started, step] {
        phase += step;
        started = phase >= kTwoPi || phase < 0.0;
        if (phase >= kTwoPi) phase -= kTwoPi;
        if (phase < 0.0) phase += kTwoPi;
    };
    if (!filtered_) {
        for (; k <= n; ++k) {
            ring[index(k)] = phase;
            period_starts[index(k)] = started;
            step_phase();
        }
    }
    for (; k <= n; ++k) {
        if (loopback_) {
            // The generator's output follows the input; the system under
            // test still runs on it.
            double external = external_level_ * std::sin(external_step_ * double(k));
            system_.step(external);
            ring_[index(k)] = external;
        } else {
            double generated = tone_amplitude_ == 0.0 ? 0.0 : tone_amplitude_ * std::sin(phase);
            ring_[index(k)] = system_.step(generated);
        }
        period_starts_[index(k)] = started;
        step_phase();
    }
    next_ = k;
    tone_phase_ = phase;
    period_started_ = started;
    while (outputs_.size() > 1 && outputs_[1].from <= oldest()) outputs_.erase(outputs_.begin());
}

}  // namespace board
