#include "board/acquisition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace board {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFullScale = 32767.0;
// Noise: the sum of four uniform variates, about 2 LSB rms, at most 7 LSB.
constexpr double kNoiseScale = 3.5;
// The fewest rises of the phase a binade holds for a jump over samples in it
// to be worth its division.
constexpr std::int64_t kMinJump = 4;
// The fewest steps [4, 2 pi), the widest binade, holds for jumps to pay for
// their bookkeeping; with fewer, plain steps cost less.
constexpr double kMinClimb = 12.0;
// The exponent field of [4, 8), where 2 pi lies.
constexpr std::uint64_t kTopBinade = 1025;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The generator's phase from one sample to the next, kept in [0, 2 pi).
void step_phase(double& phase, double step) {
    phase += step;
    if (phase >= kTwoPi) phase -= kTwoPi;
    if (phase < 0.0) phase += kTwoPi;
}

// The most j for which phase + j * rise is below `end` (see plan_jumps()).
std::int64_t last_in_binade(double phase, double end, double rise) {
    auto j = std::int64_t((end - phase) / rise);  // within one of it
    if (phase + double(j) * rise >= end) return j - 1;
    return phase + double(j + 1) * rise < end ? j + 1 : j;
}

// Where the binade of a phase in [0, 2 pi) ends, or 2 pi.
double binade_end(double phase) {
    std::uint64_t end = ((std::bit_cast<std::uint64_t>(phase) >> 52) + 1) << 52;
    return std::min(std::bit_cast<double>(end), kTwoPi);
}

}  // namespace

Acquisition::Acquisition(const BoardConfig& config)
    : seed_(mix(config.seed)),
      external_step_(kTwoPi * config.external_freq / kSampleRate),
      external_level_(config.external_level),
      filtered_(config.system != SystemUnderTest::Wire),
      system_(config.system),
      // The history before power on: silence.
      checkpoints_(std::size_t(kCheckpoints)),
      inputs_(filtered_ ? std::size_t(kRingSamples) : 0),
      outputs_{{std::numeric_limits<std::int64_t>::min(), 0.0, 0.0, false, false}} {}

void Acquisition::set_tone(double step, double amplitude) {
    tone_step_ = step;
    tone_amplitude_ = amplitude;
    set_output();
    plan_jumps();
}

// With a positive step of at most pi, no period begins between two phases
// in a row in one binade below 2 pi, and each step there adds a multiple of
// the binade's ulp: the step rounded to the nearest one, the same every time;
// in a tie (the step an odd number of half ulps) the sum is the even
// multiple, and from an even multiple the rise is the same every time. From
// the second phase p of a visit to a binade on (from the first without a
// tie), the phases are p + j * rise (the rise from the binade's start, an
// even multiple in a tie), exactly, while they
// stay below the binade's end: below it, j * rise is a multiple of the ulp
// under the binade's width and p + j * rise one inside the binade, both
// exact; at or above it, rounding keeps each at or above it. So
// p + j * rise < end tells exactly whether the j-th phase after p is still
// in the binade (last_in_binade()). A binade gets a jump when it holds
// kMinJump rises.
void Acquisition::plan_jumps() {
    jumps_ = {};
    climbs_ = false;
    if (!climbs_through_wire()) return;
    const double step = tone_step_;
    for (std::size_t i = 0; i < jumps_.size(); ++i) {
        double low = std::ldexp(1.0, 2 - int(i));
        double end = std::min(2.0 * low, kTwoPi);
        double rise = (low + step) - low;
        // The step's rounding error, exact as the two are within a factor of
        // 2 of each other: a tie is half an ulp.
        bool tie = std::abs(step - rise) == std::ldexp(1.0, -51 - int(i));
        if (rise > 0.0 && end - low >= double(kMinJump) * rise) jumps_[i] = {rise, tie ? 2 : 1};
    }
    climbs_ = kTwoPi - 4.0 >= kMinClimb * step;
}

const Acquisition::Jump& Acquisition::jump_for(double phase) const {
    static constexpr Jump kNone{};
    std::size_t i = std::size_t(kTopBinade - (std::bit_cast<std::uint64_t>(phase) >> 52));
    return i < jumps_.size() ? jumps_[i] : kNone;
}

void Acquisition::set_loopback(bool on) {
    loopback_ = on;
    set_output();
}

void Acquisition::restart_tone() {
    tone_phase_ = 0.0;
    set_output(true);
}

void Acquisition::set_output(bool restart) {
    if (outputs_.back().from == next_) {
        restart = restart || outputs_.back().restart;
        outputs_.pop_back();
    }
    outputs_.push_back({next_, tone_step_, tone_amplitude_, loopback_, restart});
}

std::int16_t Acquisition::convert(double x, std::int64_t n) const {
    // The noise of sample n depends only on the seed and n; its four
    // variates summed as integers, exactly as their doubles sum.
    std::uint64_t r = mix(seed_ ^ std::uint64_t(n));
    std::uint64_t sum = (r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48);
    double noise = (double(sum) / 65536.0 - 2.0) * kNoiseScale;
    // Clamped to integer bounds first, the floor is the same; in that range
    // truncation and a correction below zero make it without a library call.
    double v = std::clamp(x * kFullScale + noise + 0.5, -32768.0, 32767.0);
    int whole = int(v);
    return std::int16_t(whole - (double(whole) > v));
}

void Acquisition::seek(Cursor& cursor, std::int64_t n) const {
    std::int64_t checkpoint = n & ~(kCheckpoint - 1);
    if (checkpoint < resumed_at_ && resumed_at_ <= n) {  // the phase was carried over a gap there
        if (cursor.k < resumed_at_) {
            cursor.k = resumed_at_;
            cursor.phase = resumed_phase_;
        }
    } else if (cursor.k < checkpoint) {
        cursor.k = checkpoint;
        cursor.phase = checkpoints_[checkpoint_index(checkpoint)];
    }
    for (;;) {
        while (cursor.output + 1 != outputs_.end() && (cursor.output + 1)->from <= cursor.k) {
            ++cursor.output;
            if (cursor.output->restart && cursor.output->from == cursor.k) cursor.phase = 0.0;
        }
        if (cursor.k == n) break;
        step_phase(cursor.phase, cursor.output->step);
        ++cursor.k;
    }
}

double Acquisition::tone_phase(std::int64_t n) const {
    Cursor cursor{std::numeric_limits<std::int64_t>::min(), 0.0, outputs_.begin()};
    seek(cursor, n);
    return cursor.phase;
}

void Acquisition::read(std::int64_t first, int count, int stride, std::int16_t* out) const {
    if (filtered_) {
        for (int i = 0; i < count; ++i) {
            std::int64_t n = first + std::int64_t(i) * stride;
            out[i] = convert(inputs_[index(n)], n);
        }
        return;
    }
    Cursor cursor{std::numeric_limits<std::int64_t>::min(), 0.0, outputs_.begin()};
    for (int i = 0; i < count; ++i) {
        std::int64_t n = first + std::int64_t(i) * stride;
        seek(cursor, n);
        double input;
        if (cursor.output->loopback)  // the converter reads the external signal
            input = external_level_ * std::sin(external_step_ * double(n));
        else
            input = cursor.output->amplitude == 0.0 ? 0.0 : cursor.output->amplitude * std::sin(cursor.phase);
        out[i] = convert(input, n);
    }
}

void Acquisition::run_to(std::int64_t n) {
    if (n < next_) return;
    if (n - next_ >= kRingSamples) {
        std::int64_t skipped = n + 1 - kRingSamples - next_;
        tone_phase_ = std::fmod(tone_phase_ + tone_step_ * double(skipped), kTwoPi);
        if (tone_phase_ < 0.0) tone_phase_ += kTwoPi;
        next_ += skipped;
        resumed_at_ = next_;
        resumed_phase_ = tone_phase_;
    }
    // The loop's state in locals: the stores into the rings could otherwise
    // alias it.
    std::int64_t k = next_;
    double phase = tone_phase_;
    const double step = tone_step_;
    double* const checkpoints = checkpoints_.data();
    // What every sample leaves behind: at every kCheckpoint-th, its phase.
    // Then the phase steps on.
    auto record = [&](std::int64_t m) {
        if (m % kCheckpoint == 0) checkpoints[checkpoint_index(m)] = phase;
        step_phase(phase, step);
    };
    if (!filtered_ && step == 0.0) {
        // A generator at rest, through a wire: the phase stays.
        for (std::int64_t c = (k + kCheckpoint - 1) & ~(kCheckpoint - 1); c <= n; c += kCheckpoint)
            checkpoints[checkpoint_index(c)] = phase;
        k = n + 1;
    } else if (climbs_) {
        // Through a wire only the phase is needed: from the second phase of
        // a visit to a binade with a jump on, the phases are known up to the
        // binade's end (see plan_jumps()).
        double end = binade_end(phase);
        const Jump* jump = &jump_for(phase);
        int in_binade = 0;  // phases in a row below `end`
        for (; k <= n; ++k) {
            if (++in_binade == jump->from) {
                // On to the binade's last phase, or sample n.
                const double rise = jump->rise;
                std::int64_t samples = std::min(last_in_binade(phase, end, rise), n - k);
                for (std::int64_t c = (k + kCheckpoint - 1) & ~(kCheckpoint - 1); c < k + samples; c += kCheckpoint)
                    checkpoints[checkpoint_index(c)] = phase + double(c - k) * rise;
                phase += double(samples) * rise;
                k += samples;
            }
            if (k % kCheckpoint == 0) checkpoints[checkpoint_index(k)] = phase;
            // As step_phase() steps a positive step: the phase only grows.
            phase += step;
            if (phase >= end) {  // a new binade, or a new period
                if (phase >= kTwoPi) phase -= kTwoPi;
                end = binade_end(phase);
                jump = &jump_for(phase);
                in_binade = 0;
            }
        }
    }
    if (!filtered_) {
        for (; k <= n; ++k) record(k);
    }
    for (; k <= n; ++k) {
        if (loopback_) {
            // The generator's output follows the input; the system under
            // test still runs on it.
            double external = external_level_ * std::sin(external_step_ * double(k));
            system_.step(external);
            inputs_[index(k)] = external;
        } else {
            double generated = tone_amplitude_ == 0.0 ? 0.0 : tone_amplitude_ * std::sin(phase);
            inputs_[index(k)] = system_.step(generated);
        }
        record(k);
    }
    next_ = k;
    tone_phase_ = phase;
    // Settings older than the oldest checkpoint still read.
    std::int64_t oldest_read = oldest() & ~(kCheckpoint - 1);
    while (outputs_.size() > 1 && outputs_[1].from <= oldest_read) outputs_.erase(outputs_.begin());
}

}  // namespace board
