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
// Far more than the quick sine can move the converter's value (see
// convert_tone()): a value nearer an integer is worked out with libm's sine.
constexpr double kFloorMargin = 0x1p-24;
// The fewest rises of the phase a binade holds for a jump over samples in it
// to be worth its division.
constexpr std::int64_t kMinJump = 4;
// The fewest steps [4, 2 pi), the widest binade, holds for jumps to pay for
// their bookkeeping; with fewer, plain steps cost less.
constexpr double kMinClimb = 12.0;
// The exponent field of [4, 8), where 2 pi lies.
constexpr std::uint64_t kTopBinade = 1025;
// Whole periods pay where a period nearly repeats the one before: with a
// drift of at most this part of a step.
constexpr double kMaxDrift = 1.0 / 256.0;
// Between a sum of the phase and a step of whole periods and its rounding:
// more than the ulp of [4, 8), the widest binade such a sum reaches.
constexpr double kRoundingRoom = 0x1p-47;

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

// How many shifts by `shift`, 1 to the count times it, stay under `room`.
std::int64_t periods_within(double room, double shift) {
    constexpr auto kAll = std::numeric_limits<std::int64_t>::max();
    if (!(room > 0.0)) return 0;
    double count = room / std::abs(shift) * (1.0 - 0x1p-40);  // rounded down, whatever the division's rounding
    return count < 0x1p62 ? std::int64_t(count) : kAll;       // all for a period that repeats exactly
}

// The polynomial with coefficients c, highest power first, at x.
template <std::size_t N>
double horner(const double (&c)[N], double x) {
    double sum = c[0];
    for (std::size_t i = 1; i < N; ++i) sum = sum * x + c[i];
    return sum;
}

// sin(p) for p in [0, 2 pi], within 2^-49 of it; libm's sine is within an
// ulp (at most 2^-52), so the two are within 2^-48 of each other. Reduced by
// k quarter turns, k = round(p * 2 / pi) in 0..4: k times the 33-bit head of
// pi / 2 is exact, and r = p - k pi / 2, |r| <= pi / 4 (a hair more where k
// rounds the other way), is within 2^-53 of its true value (two roundings of
// at most half an ulp of 1, and 4 times the head and tail's 2^-86 shortfall).
// sin(r) and cos(r) are their Taylor polynomials to r^15 and r^16: the terms
// alternate and shrink, so the rest is below the first term left out,
// (pi / 4)^17 / 17! < 2^-54. Their Horner sums of terms below 1 add up fewer
// than 20 roundings of at most 2^-53 each, scaled by at most 1: below 2^-49
// with the rest.
double quick_sin(double p) {
    constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
    constexpr double kHalfPiHead = 0x1.921fb544p0;
    constexpr double kHalfPiTail = 0x1.0b4611a626331p-34;
    const int k = int(p * kTwoOverPi + 0.5);
    const double r = (p - k * kHalfPiHead) - k * kHalfPiTail;
    const double r2 = r * r;
    // Horner's sums, highest power first.
    constexpr double kCos[] = {1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0,
                               1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0,        -0.5,
                               1.0};
    constexpr double kSinOverR3[] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
                                     1.0 / 362880.0,         -1.0 / 5040.0,      1.0 / 120.0,
                                     -1.0 / 6.0};
    const double s = k & 1 ? horner(kCos, r2) : r + r * r2 * horner(kSinOverR3, r2);
    return k & 2 ? -s : s;
}

// The start of the binade of a positive double.
double binade_low(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & (0x7FFull << 52)); }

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
      period_(filtered_ ? 0 : std::size_t(kMaxPeriod)),
      outputs_{{std::numeric_limits<std::int64_t>::min(), 0.0, 0.0, false, false}} {}

void Acquisition::set_tone(double step, double amplitude) {
    tone_step_ = step;
    tone_amplitude_ = amplitude;
    set_output();
    plan_jumps();
}

// With a positive step of at most pi, no period begins between two phases in a
// row in one binade below 2 pi, and each step there adds a multiple of the
// binade's ulp: the step rounded to the nearest one, the same every time; in a
// tie (the step an odd number of half ulps) the sum is the even multiple, and
// from an even multiple the rise is the same every time. From the second phase
// p of a visit to a binade on (from the first without a tie), the phases are
// p + j * rise (the rise from the binade's start, an even multiple in a tie),
// exactly, while they stay below the binade's end: below it, j * rise is a
// multiple of the ulp under the binade's width and p + j * rise one inside the
// binade, both exact; at or above it, rounding keeps each at or above it. So
// p + j * rise < end tells exactly whether the j-th phase after p is still in
// the binade (last_in_binade()). A binade gets a jump when it holds kMinJump
// rises.
//
// Whole periods. Let x_0 (a wrap's result) to x_(N-1) be one period's phases,
// y_j = x_j + step the exact sums and g_j their rounding (g_(N-1) at or above
// 2 pi: the wrap; whole periods are planned for steps up to 2 pi / 7.5, so all
// sums, shifted too, lie below 8). Shifted by T, a multiple of the ulp of every
// y_j's binade, y_j + T rounds to g_j + T as long as it stays inside y_j's
// binade: the grid and the distances to it move with it; only in a tie T must
// be an even multiple, or the tie would round the other way. If g_j + T also
// stays on g_j's side of 2 pi, the shifted period steps, wraps and ends as the
// period does. Let D be the difference of the period's first phase and the next
// period's: as the wraps' results are (2 pi is a multiple of 2^-47), D is a
// multiple of 2^-50, the ulp of [4, 8) and twice that of every binade below. A
// tie in [4, 8) needs the step to be a multiple of 2^-51: with an odd one every
// sum from [4, 8) is a tie, the wrap's too (from above 2 pi - step > 4),
// rounded to a multiple of 2^-49, as are then the wraps' results and D; with an
// even one no sum rounds. So the periods after are the period shifted by D,
// 2 D, ... for as many periods as the shifts stay inside those bounds: their
// phases are x_j + i * D, exact (all inside their binades, on their grids). The
// bounds are kept from where each visit to a binade starts and ends (the phases
// between lie inside), less a margin for y_j against g_j.
void Acquisition::plan_jumps() {
    jumps_ = {};
    climbs_ = false;
    periods_ = false;
    if (!climbs_through_wire()) return;
    const double step = tone_step_;
    // The binade [low, 2 low) and half its ulp, both halved exactly binade by binade.
    double low = 4.0, half_ulp = 0x1p-51;
    for (std::size_t i = 0; i < jumps_.size(); ++i, low *= 0.5, half_ulp *= 0.5) {
        double end = std::min(2.0 * low, kTwoPi);
        double rise = (low + step) - low;
        // The step's rounding error, exact as the two are within a factor of
        // 2 of each other: a tie is half an ulp.
        bool tie = std::abs(step - rise) == half_ulp;
        if (rise > 0.0 && end - low >= double(kMinJump) * rise) jumps_[i] = {rise, tie ? 2 : 1};
    }
    const double samples = std::round(kTwoPi / step);  // a period's, nearly
    periods_ = samples >= double(kMinPeriod) && samples <= double(kMaxPeriod) &&
               std::abs(samples * step - kTwoPi) <= kMaxDrift * step;
    climbs_ = periods_ || kTwoPi - 4.0 >= kMinClimb * step;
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

std::uint64_t Acquisition::noise_sum(std::int64_t n) const {
    // It depends only on the seed and n; its four variates summed as
    // integers, exactly as their doubles sum.
    std::uint64_t r = mix(seed_ ^ std::uint64_t(n));
    return (r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48);
}

double Acquisition::noise(std::int64_t n) const { return (double(noise_sum(n)) / 65536.0 - 2.0) * kNoiseScale; }

std::int16_t Acquisition::convert(double x, std::int64_t n) const {
    // Clamped to integer bounds first, the floor is the same; in that range
    // truncation and a correction below zero make it without a library call.
    double v = std::clamp(x * kFullScale + noise(n) + 0.5, -32768.0, 32767.0);
    int whole = int(v);
    return std::int16_t(whole - (double(whole) > v));
}

// The converter's value v = fl(fl(fl(a s) K) + noise) + 0.5 is floored. With
// s from quick_sin() instead of libm, |a| <= 1 and K = 32767, the two v differ
// by at most K 2^-48 + 2^-54 K (a s rounded twice) + 2 (2^-39 + 2^-38 + 2^-38)
// (the other roundings, of sums below 2^16) < 2^-32. So where the quick v
// lies more than kFloorMargin from an integer, both have the same floor.
std::int16_t Acquisition::convert_tone(double amplitude, double phase, std::int64_t n) const {
    if (amplitude == 0.0) {
        // convert(0.0, n) floors the noise plus 1/2, every step exact (the
        // sum below 2^18, so at most 21 bits in all): (7 sum - 6.5 2^17) / 2^17.
        return std::int16_t((std::int64_t(7 * noise_sum(n)) - 851968) >> 17);
    }
    if (amplitude <= 1.0) {
        double v = amplitude * quick_sin(phase) * kFullScale + noise(n) + 0.5;
        int whole = int(v);
        whole -= double(whole) > v;
        double fraction = v - double(whole);
        if (fraction > kFloorMargin && fraction < 1.0 - kFloorMargin)
            return std::int16_t(std::clamp(whole, -32768, 32767));
    }
    return convert(amplitude * std::sin(phase), n);
}

void Acquisition::seek(Cursor& cursor, std::int64_t n) const {
    // The sample after the cursor's, under the same settings (a frame's
    // samples one after another): one step on.
    const auto next = cursor.output + 1;
    if (n == cursor.k + 1 && n != resumed_at_ && (next == outputs_.end() || next->from > n)) {
        step_phase(cursor.phase, cursor.output->step);
        cursor.k = n;
        return;
    }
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
        if (cursor.output->loopback)  // the converter reads the external signal
            out[i] = convert(external_level_ * std::sin(external_step_ * double(n)), n);
        else
            out[i] = convert_tone(cursor.output->amplitude, cursor.phase, n);
    }
}

// Through a wire only the phase is needed: from the second phase of a visit
// to a binade with a jump on, the phases are known up to the binade's end;
// with whole periods, each period stepped here (its phases kept in period_
// from sample `start`) lets the periods after it be jumped over too (see
// plan_jumps()). Moves sample k's phase on to sample n + 1's.
template <bool kWholePeriods>
void Acquisition::climb(std::int64_t& next, std::int64_t n, double& next_phase) {
    // The loop's state in locals: the stores into the rings could otherwise
    // alias it.
    std::int64_t k = next;
    double phase = next_phase;
    const double step = tone_step_;
    double* const checkpoints = checkpoints_.data();
    double* const period = period_.data();
    double end = binade_end(phase);
    const Jump* jump = &jump_for(phase);
    int in_binade = 0;           // phases in a row below `end`
    std::int64_t start = n + 1;  // none yet
    double shift_room = kTwoPi;  // how far the period can shift
    for (; k <= n; ++k) {
        if (++in_binade == jump->from) {
            // On to the binade's last phase, or sample n.
            const double rise = jump->rise;
            std::int64_t samples = std::min(last_in_binade(phase, end, rise), n - k);
            for (std::int64_t c = (k + kCheckpoint - 1) & ~(kCheckpoint - 1); c < k + samples; c += kCheckpoint)
                checkpoints[checkpoint_index(c)] = phase + double(c - k) * rise;
            if constexpr (kWholePeriods) {
                if (k >= start && k + samples - start < kMaxPeriod) {
                    // Each sum exact, as each of the phases is.
                    double p = phase;
                    for (std::int64_t j = k - start; j < k + samples - start; ++j, p += rise) period[j] = p;
                }
            }
            phase += double(samples) * rise;
            k += samples;
        }
        if (k % kCheckpoint == 0) checkpoints[checkpoint_index(k)] = phase;
        if constexpr (kWholePeriods) {
            if (k >= start && k - start < kMaxPeriod) period[k - start] = phase;
        }
        [[maybe_unused]] const double last = phase;
        // As step_phase() steps a positive step: the phase only grows.
        phase += step;
        if (phase >= end) {  // a new binade, or a new period
            if constexpr (kWholePeriods) {
                // The bounds of the visit's last phase, unless it began the
                // period, and of the new sum.
                if (k != start) shift_room = std::min(shift_room, end - last);
                shift_room = std::min(shift_room, phase - binade_low(phase));
                if (phase >= kTwoPi) shift_room = std::min(shift_room, phase - kTwoPi);
            }
            if (phase >= kTwoPi) {
                phase -= kTwoPi;
                if constexpr (kWholePeriods) {
                    // Sample k + 1 begins a period: the periods after the one
                    // that ends here, shifted, as many as fit.
                    const std::int64_t length = k + 1 - start;
                    if (length > 0 && length <= kMaxPeriod) {
                        const double shift = phase - period[0];
                        const std::int64_t count =
                            std::min(periods_within(shift_room - kRoundingRoom, shift), (n - k) / length);
                        const std::int64_t first = k + 1, past = first + count * length;
                        std::int64_t c = (first + kCheckpoint - 1) & ~(kCheckpoint - 1);
                        if (length % kCheckpoint == 0) {
                            // A checkpoint a period before each: that one shifted once more.
                            for (; c < past; c += kCheckpoint)
                                checkpoints[checkpoint_index(c)] = checkpoints[checkpoint_index(c - length)] + shift;
                        } else {
                            std::int64_t j = c - first, i = 1;  // sample c is period[j] shifted i times
                            for (; c < past; c += kCheckpoint, j += kCheckpoint) {
                                for (; j >= length; j -= length) ++i;
                                checkpoints[checkpoint_index(c)] = period[j] + double(i) * shift;
                            }
                        }
                        phase += double(count) * shift;
                        k += count * length;
                    }
                    start = k + 1;
                    shift_room = kTwoPi;
                }
            }
            end = binade_end(phase);
            jump = &jump_for(phase);
            in_binade = 0;
        }
    }
    next = k;
    next_phase = phase;
}

template <typename Each>
void Acquisition::step_samples(std::int64_t& next, std::int64_t n, double& next_phase, Each each) {
    // The loop's state in locals: the stores into the rings could otherwise
    // alias it.
    std::int64_t k = next;
    double phase = next_phase;
    const double step = tone_step_;
    double* const checkpoints = checkpoints_.data();
    auto run = [&](auto step_on) {
        auto sample = [&] {
            each(k, phase);
            step_on();
        };
        for (; k <= n && (k & (kCheckpoint - 1)) != 0; ++k) sample();
        for (; n - k >= kCheckpoint;) {
            checkpoints[checkpoint_index(k)] = phase;
            for (int i = 0; i < kCheckpoint; ++i, ++k) sample();
        }
        if (k <= n) checkpoints[checkpoint_index(k)] = phase;
        for (; k <= n; ++k) sample();
    };
    if (step > 0.0) {
        // As step_phase() steps a positive step: the phase only grows.
        run([&] {
            phase += step;
            if (phase >= kTwoPi) phase -= kTwoPi;
        });
    } else {
        run([&] { step_phase(phase, step); });
    }
    next = k;
    next_phase = phase;
}

template <typename Each>
void Acquisition::for_each_input(std::int64_t first, std::int64_t past, Each each) {
    // In at most two runs of the ring: up to its end, and on from its start.
    while (first < past) {
        const std::size_t at = index(first);
        const std::int64_t run = std::min(past - first, kRingSamples - std::int64_t(at));
        for (double *x = inputs_.data() + at, *end = x + run; x != end; ++x) each(*x);
        first += run;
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
    if (!filtered_ && tone_step_ == 0.0) {
        // A generator at rest, through a wire: the phase stays.
        for (std::int64_t c = (k + kCheckpoint - 1) & ~(kCheckpoint - 1); c <= n; c += kCheckpoint)
            checkpoints_[checkpoint_index(c)] = phase;
        k = n + 1;
    } else if (climbs_) {
        if (periods_)
            climb<true>(k, n, phase);
        else
            climb<false>(k, n, phase);
    }
    if (!filtered_) {
        step_samples(k, n, phase, [](std::int64_t, double) {});
    } else {
        // The converter's input first, then the system under test's run on
        // the generator's output, in a loop of its own: there no call to
        // libm's sine makes the filter's state leave the registers.
        const std::int64_t first = k;
        double* const inputs = inputs_.data();
        Biquad system = system_;
        if (loopback_) {
            // The generator's output follows the input; the system under
            // test still runs on it.
            const double level = external_level_, external_step = external_step_;
            step_samples(k, n, phase, [&](std::int64_t m, double) {
                inputs[index(m)] = level * std::sin(external_step * double(m));
            });
            for_each_input(first, k, [&](double& x) { system.step(x); });
        } else {
            const double amplitude = tone_amplitude_;
            step_samples(k, n, phase, [&](std::int64_t m, double p) {
                inputs[index(m)] = amplitude == 0.0 ? 0.0 : amplitude * std::sin(p);
            });
            for_each_input(first, k, [&](double& x) { x = system.step(x); });
        }
        system_ = system;
    }
    next_ = k;
    tone_phase_ = phase;
    // Settings older than the oldest checkpoint still read.
    std::int64_t oldest_read = oldest() & ~(kCheckpoint - 1);
    while (outputs_.size() > 1 && outputs_[1].from <= oldest_read) outputs_.erase(outputs_.begin());
}

}  // namespace board
