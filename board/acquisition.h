#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/system_under_test.h"

namespace board {

// The analogue side of the board and its converter: the tone generator, the
// external test signal, the system under test and the 16-bit converter,
// digitising into a ring that keeps the most recent kRingSamples samples.
// Samples are counted from the board's power on (sample 0; the ring starts
// full of the silence before it, at negative counts); computing them is lazy
// and always in order, so the result depends only on the settings and the
// sample counts at which they changed.
//
// Only the generator's phase (or, through a filter, the converter's input)
// is worked out for every sample; the sine and the conversion of a sample
// wait until a frame reads it, with the values an eager computation gives.
class Acquisition {
public:
    static constexpr std::int64_t kRingSamples = std::int64_t(1) << 18;  // about 8 s

    Acquisition(const BoardConfig& config);

    // Digitises every sample up to and including `n`. After a stretch longer
    // than the ring, only the samples the ring can keep are computed; the
    // generator's phase is carried over the rest.
    void run_to(std::int64_t n);

    // The oldest sample still in the ring.
    std::int64_t oldest() const { return next_ - kRingSamples; }

    // For n from oldest() up to the last sample digitised.
    std::int16_t sample(std::int64_t n) const { return convert(converter_input(n), n); }
    // True if the generator's sine began a period at sample n.
    bool period_start(std::int64_t n) const { return period_starts_[index(n)] != 0; }

    // From the next sample on: the generator's phase step (radians a sample)
    // and amplitude (1 is full scale); whether the converter reads the
    // external signal (loopback) instead of the system under test.
    void set_tone(double step, double amplitude);
    void set_loopback(bool on);

private:
    // The generator's output settings from sample `from` on.
    struct Output {
        std::int64_t from;
        double amplitude;
        bool loopback;
    };

    // Two's complement: negative counts wrap into the ring like the others.
    static std::size_t index(std::int64_t n) { return std::size_t(n) & std::size_t(kRingSamples - 1); }
    std::int16_t convert(double x, std::int64_t n) const;
    double converter_input(std::int64_t n) const;
    void set_output(double amplitude, bool loopback);

    std::uint64_t seed_;
    double external_step_;
    double external_level_;
    bool filtered_;  // a filter, not a wire, is the system under test
    Biquad system_;

    double tone_step_ = 0.0;
    double tone_amplitude_ = 0.0;
    double tone_phase_ = 0.0;  // of the next sample, in [0, 2 pi)
    bool period_started_ = true;
    bool loopback_ = false;

    std::int64_t next_ = 0;
    // Per sample: through a filter, the converter's input; through a wire,
    // the generator's phase, the input following from it and outputs_.
    std::vector<double> ring_;
    std::vector<std::uint8_t> period_starts_;
    std::vector<Output> outputs_;  // by `from`; the first covers oldest()
};

}  // namespace board
