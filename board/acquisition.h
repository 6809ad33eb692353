#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <numbers>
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
// Only what needs every sample is worked out for every sample: the
// generator's phase (kept at every kCheckpoint-th sample; through a wire,
// stretches of it inside one binade in closed form, the very doubles that
// stepping gives) and, through a filter, the converter's input. The sine and
// the conversion of a sample wait until a frame reads it, with the values an
// eager computation gives: the phase of a sample read is stepped on from the
// checkpoint before it exactly as it was stepped the first time.
class Acquisition {
public:
    Acquisition(const BoardConfig& config);

    // Digitises every sample up to and including `n`. After a stretch longer
    // than the ring, only the samples the ring can keep are computed; the
    // generator's phase is carried over the rest.
    void run_to(std::int64_t n);

    // The oldest sample still in the ring.
    std::int64_t oldest() const { return next_ - kRingSamples; }

    // Samples first, first + stride, ... (`count` of them, stride at least 1),
    // all from oldest() up to the last sample digitised.
    void read(std::int64_t first, int count, int stride, std::int16_t* out) const;
    // The generator's phase at sample n, in [0, 2 pi), from oldest() up to the
    // last sample digitised.
    double tone_phase(std::int64_t n) const;
    // The converter's reading of input x (1 is full scale) as sample n, its
    // noise added: what read() gives for a sample whose input was x.
    std::int16_t convert(double x, std::int64_t n) const;

    // From the next sample on: the generator's phase step (radians a sample)
    // and amplitude (1 is full scale); whether the converter reads the
    // external signal (loopback) instead of the system under test.
    void set_tone(double step, double amplitude);
    void set_loopback(bool on);
    // The generator's sine starts again at phase 0 on the next sample.
    void restart_tone();

private:
    static constexpr int kCheckpointShift = 4;
    static constexpr std::int64_t kCheckpoint = std::int64_t(1) << kCheckpointShift;
    // Twice what the ring needs: the checkpoint before oldest() stays.
    static constexpr std::int64_t kCheckpoints = 2 * kRingSamples / kCheckpoint;
    // The periods jumped over whole: from kMinPeriod to kMaxPeriod samples.
    static constexpr std::int64_t kMinPeriod = 8;
    static constexpr std::int64_t kMaxPeriod = 4096;

    // The generator's settings from sample `from` on: its amplitude and
    // loopback for that sample and later ones, and the phase step from each
    // of them to the next; whether its phase restarts at 0 at `from`.
    struct Output {
        std::int64_t from;
        double step;
        double amplitude;
        bool loopback;
        bool restart;
    };

    // Two's complement: negative counts wrap into the ring like the others.
    static std::size_t index(std::int64_t n) { return std::size_t(n) & std::size_t(kRingSamples - 1); }
    static std::size_t checkpoint_index(std::int64_t n) {
        return std::size_t(n >> kCheckpointShift) & std::size_t(kCheckpoints - 1);
    }
    // Where the phase was last worked out: at sample k, under *output.
    struct Cursor {
        std::int64_t k;
        double phase;
        std::vector<Output>::const_iterator output;
    };

    // The noise the converter adds to sample n, in LSB: (sum / 2^16 - 2) 3.5
    // with the sum of its four 16-bit variates.
    std::uint64_t noise_sum(std::int64_t n) const;
    double noise(std::int64_t n) const;
    // convert() of a tone of `amplitude` at `phase`: its sine worked out
    // quickly, with the very reading libm's sine gives.
    std::int16_t convert_tone(double amplitude, double phase, std::int64_t n) const;
    // Through a wire with a step in (0, pi]: the phase only grows between wraps.
    bool climbs_through_wire() const { return !filtered_ && tone_step_ > 0.0 && tone_step_ <= std::numbers::pi; }
    void plan_jumps();
    // A jump over samples inside one binade of the phase.
    struct Jump {
        double rise = 0.0;  // of the phase a sample
        int from = 0;       // the phase of a visit it can start from (1 for the first); 0: none
    };
    // The jump for the binade of a phase in [0, 2 pi).
    const Jump& jump_for(double phase) const;
    // Moves the cursor on to sample n: from the checkpoint before it, or from
    // where it is when that is nearer.
    void seek(Cursor& cursor, std::int64_t n) const;
    void set_output(bool restart = false);
    // From sample k (the phase there) to sample n, one at a time: each(sample,
    // its phase), its phase kept at every kCheckpoint-th; then the phase on
    // to sample n + 1's.
    template <typename Each>
    void step_samples(std::int64_t& k, std::int64_t n, double& phase, Each each);
    // each(converter input) of samples first to past - 1, in order.
    template <typename Each>
    void for_each_input(std::int64_t first, std::int64_t past, Each each);
    // The phase from sample k (the phase there) on to sample n + 1, by jumps
    // (climbs_), over whole periods too if kWholePeriods (periods_).
    template <bool kWholePeriods>
    void climb(std::int64_t& k, std::int64_t n, double& phase);

    std::uint64_t seed_;
    double external_step_;
    double external_level_;
    bool filtered_;  // a filter, not a wire, is the system under test
    Biquad system_;

    double tone_step_ = 0.0;
    std::array<Jump, 64> jumps_{};  // for the step, by binade from [4, 8) down
    bool climbs_ = false;           // the phase is worked out by jumps where they fit
    bool periods_ = false;          // over whole periods too
    double tone_amplitude_ = 0.0;
    double tone_phase_ = 0.0;  // of the next sample, in [0, 2 pi)
    bool loopback_ = false;

    std::int64_t next_ = 0;
    // Where the phase last jumped over samples the ring could not keep, and
    // its value there: the checkpoint before it belongs to the jump's far side.
    std::int64_t resumed_at_ = std::numeric_limits<std::int64_t>::min();
    double resumed_phase_ = 0.0;
    std::vector<double> checkpoints_;      // the phase of every kCheckpoint-th sample
    std::vector<double> inputs_;           // through a filter: each sample's converter input
    std::vector<double> period_;           // through a wire: the phases of the period stepped last
    std::vector<Output> outputs_;          // by `from`; the first covers the oldest checkpoint
};

}  // namespace board
