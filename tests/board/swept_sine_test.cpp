// The swept sine: at every exchange in generator mode 2 the generator
// restarts its sine at phase 0, and the next frame starts sys_delay samples
// after that restart; a frame for which that cannot be is the latest block,
// and a host that follows the line can tell.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "board/frame_timing.h"
#include "board/system_under_test.h"
#include "tests/board/board_link.h"

namespace {

using namespace board_test;
using board::BoardConfig;
using board::SystemUnderTest;

constexpr std::int64_t kNsPerSample = 31250;
constexpr std::int64_t kPowerOnNs = kCharNs;  // the arrival of the link's first byte
constexpr double kNoise = 7.5;                 // the converter's noise, at most 7 counts, and its rounding
constexpr std::uint16_t kLevel = 0x4000;

// The converter's input worked out eagerly, one sample after the other, from
// the generator's changes, each from a given sample on: tones and restarts.
class Reference {
public:
    explicit Reference(SystemUnderTest system) : system_(system) {}

    void set_tone(std::int64_t from, double step, double amplitude) {
        changes_.push_back({from, false, step, amplitude});
    }
    void restart(std::int64_t from) { changes_.push_back({from, true, 0.0, 0.0}); }

    double at(std::int64_t n) {
        while (std::int64_t(inputs_.size()) <= n) {
            const std::int64_t k = std::int64_t(inputs_.size());
            for (const Change& change : changes_) {
                if (change.from != k) continue;
                if (change.restart) {
                    phase_ = 0.0;
                } else {
                    step_ = change.step;
                    amplitude_ = change.amplitude;
                }
            }
            inputs_.push_back(system_.step(amplitude_ == 0.0 ? 0.0 : amplitude_ * std::sin(phase_)));
            phase_ += step_;
            if (phase_ >= 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
        }
        return inputs_[std::size_t(n)];
    }

private:
    struct Change {
        std::int64_t from;
        bool restart;
        double step, amplitude;
    };

    board::Biquad system_;
    std::vector<Change> changes_;
    std::vector<double> inputs_;  // from sample 0 on
    double phase_ = 0.0, step_ = 0.0, amplitude_ = 0.0;
};

// What a host that follows the line makes of it: the board's part of the
// exchanges played by board::Protocol from the PC's bytes and their times,
// with a FrameTiming fed the same calls.
class TimingWatch : private board::FrameSource {
public:
    TimingWatch() : protocol_(*this) {}

    void byte(std::uint8_t byte, std::int64_t now_ns) {
        if (!powered_) timing_.power_on(now_ns);
        powered_ = true;
        protocol_.receive(byte, now_ns);
    }
    // Where the samples of the latest frame lie.
    const board::FrameSamples& frame() const { return frame_; }

private:
    void act(const board::Command& command, std::int64_t) override { timing_.act(command); }
    void next_frame(std::int64_t now_ns, board::Frame&) override { frame_ = timing_.next_frame(now_ns); }

    board::Protocol protocol_;
    board::FrameTiming timing_;
    bool powered_ = false;
    board::FrameSamples frame_;
};

// A board on the link, with the test's own account of it: the generator's
// changes as the board's contract puts them, and a host's watch on the line.
class SweptRun {
public:
    explicit SweptRun(SystemUnderTest system = SystemUnderTest::Wire)
        : board_(BoardConfig{system}), link_(board_), reference_(system) {
        link_.watch([this](std::uint8_t byte, std::int64_t now_ns) { watch_.byte(byte, now_ns); });
    }

    Frame exchange(const Words& packet = {}) {
        restart_before_ = restart_;
        Frame frame = link_.exchange(packet);
        newest_ = (link_.last_arrival() - kPowerOnNs) / kNsPerSample;
        if (auto command = board::read_command(packet)) {
            if (command->code == board::kCmdTone)
                reference_.set_tone(newest_ + 1, tone_step(packet), command->value / 32767.0);
            if (command->code == board::kCmdGenMode) gen_mode_ = command->value;
        }
        restart_.reset();
        if (gen_mode_ == 2) {
            restart_ = newest_ + 1;
            reference_.restart(newest_ + 1);
        }
        return frame;
    }
    void wait_ms(double ms) { link_.wait_ms(ms); }
    void wait_ns(std::int64_t ns) { link_.wait_ns(ns); }

    // The latest sample taken by the last exchange's last byte.
    std::int64_t newest() const { return newest_; }
    // Where the exchange before the last one restarted the generator, if it did.
    std::optional<std::int64_t> restart_before() const { return restart_before_; }
    // The first of the latest `count` samples whose counts are multiples of `stride`.
    std::int64_t latest_block(int count, int stride) const {
        return newest_ / stride * stride - std::int64_t(count - 1) * stride;
    }
    const board::FrameSamples& watched() const { return watch_.frame(); }

    // Words `word` to `word + count - 1` of the frame are the samples first,
    // first + stride, ..., within the converter's noise.
    void expect_samples(const Frame& frame, std::size_t word, int count, std::int64_t first, int stride) {
        int wrong = 0;
        for (int i = 0; i < count && wrong < 3; ++i) {
            const double expected = reference_.at(first + std::int64_t(i) * stride) * 32767.0;
            const double got = frame[word + std::size_t(i)];
            if (std::abs(got - expected) > kNoise) {
                ++wrong;
                ADD_FAILURE() << "word " << word + std::size_t(i) << ": " << got << ", expected " << expected;
            }
        }
    }

private:
    board::Board board_;
    Link link_;
    Reference reference_;
    TimingWatch watch_;
    int gen_mode_ = 0;
    std::int64_t newest_ = 0;
    std::optional<std::int64_t> restart_, restart_before_;
};

// The exchanges that set a swept sine up: the tone, the mode, the frame format.
void set_up(SweptRun& run, double hz, int decim, int disp_mode, int delay) {
    run.exchange(tone_packet(hz, kLevel));
    run.exchange(command(board::kCmdGenMode, 2));
    run.exchange(command(board::kCmdDecim, std::uint16_t(decim)));
    run.exchange(command(board::kCmdDispMode, std::uint16_t(disp_mode)));
    run.exchange(command(board::kCmdDelay, std::uint16_t(delay)));
}

TEST(SweptSine, SampleIOfAFrameLiesSysDelayPlusITimesDSamplesAfterPhaseZero) {
    for (double hz : {40.0, 440.0, 1000.0, 4321.0, 15900.0}) {
        for (int decim : {1, 3, 7}) {
            for (int delay : {0, 30}) {
                SCOPED_TRACE(std::to_string(hz) + " Hz, decimation " + std::to_string(decim) + ", delay " +
                             std::to_string(delay));
                SweptRun run;
                set_up(run, hz, decim, 0, delay);
                Frame frame = run.exchange();
                const double w = tone_step(tone_packet(hz, kLevel));
                int wrong = 0;
                for (int i = 0; i < board::kFrameWords && wrong < 3; ++i) {
                    const double expected = kLevel * std::sin(w * double(delay + i * decim));
                    if (std::abs(frame[std::size_t(i)] - expected) > kNoise) {
                        ++wrong;
                        ADD_FAILURE() << "sample " << i << ": " << frame[std::size_t(i)] << ", expected " << expected;
                    }
                }
                // The host's watch places the frame where the board took it.
                ASSERT_TRUE(run.restart_before());
                EXPECT_EQ(run.watched().restart, run.restart_before());
                EXPECT_EQ(run.watched().first, *run.restart_before() + delay);
                EXPECT_EQ(run.watched().stride, decim);
            }
        }
    }
}

TEST(SweptSine, SpectrumAndSplitFramesHoldTheSameBlockAsTheScope) {
    // Two boards at the same moments, one in split mode and one in spectrum
    // mode: the split's trace half is the block's start, and its bins are the
    // spectrum's, so both transform that block.
    for (int decim : {1, 3, 7}) {
        for (int delay : {0, 30}) {
            SCOPED_TRACE("decimation " + std::to_string(decim) + ", delay " + std::to_string(delay));
            SweptRun split, spectrum;
            set_up(split, 1234.0, decim, 2, delay);
            set_up(spectrum, 1234.0, decim, 1, delay);
            Frame split_frame = split.exchange(), spectrum_frame = spectrum.exchange();
            ASSERT_TRUE(split.restart_before());
            split.expect_samples(split_frame, 256, 256, *split.restart_before() + delay, decim);
            EXPECT_EQ(Frame(split_frame.begin(), split_frame.begin() + 256),
                      Frame(spectrum_frame.begin(), spectrum_frame.begin() + 256));
            EXPECT_EQ(spectrum.watched().count, 1024);
            EXPECT_EQ(spectrum.watched().first, *spectrum.restart_before() + delay);
        }
    }
}

TEST(SweptSine, TheSystemUnderTestKeepsItsStateAcrossRestarts) {
    // A sweep's exchanges, and out of the swept sine and back: every frame is
    // the signal at the samples the contract gives it, where the filters ring
    // with each restart and the tone runs on outside the swept sine.
    for (SystemUnderTest system : {SystemUnderTest::Wire, SystemUnderTest::LowPass, SystemUnderTest::BandPass}) {
        SCOPED_TRACE(board::system_under_test_name(system));
        SweptRun run(system);
        run.exchange(tone_packet(2500, kLevel));
        // Entering the swept sine: no restart before this frame.
        Frame entering = run.exchange(command(board::kCmdGenMode, 2));
        run.expect_samples(entering, 0, 512, run.latest_block(512, 1), 1);
        EXPECT_FALSE(run.watched().restart);
        const std::vector<Words> sweep = {command(board::kCmdDelay, 30), {}, tone_packet(3000, kLevel), {}, {},
                                          command(board::kCmdDecim, 3), tone_packet(700, kLevel), {}};
        int decim = 1;
        for (const Words& packet : sweep) {
            if (packet.size() == 2 && packet[0] == board::kCmdDecim) decim = packet[1];
            Frame frame = run.exchange(packet);
            ASSERT_TRUE(run.restart_before());
            run.expect_samples(frame, 0, 512, *run.restart_before() + 30, decim);
            EXPECT_EQ(run.watched().restart, run.restart_before());
        }
        // Out of it: the latest block, the sine running on from the last restart.
        for (const Words& packet : {command(board::kCmdGenMode, 0), Words{}, Words{}}) {
            run.wait_ms(17);
            Frame frame = run.exchange(packet);
            run.expect_samples(frame, 0, 512, run.latest_block(512, 3), 3);
            EXPECT_FALSE(run.watched().restart);
        }
    }
}

TEST(SweptSine, AFrameWhoseBlockIsNotAllThereIsTheLatestBlockAndTheHostCanTell) {
    struct Case {
        const char* name;
        int disp_mode, decim, delay;
        double pause_ms;  // before the frame's exchange
        bool stale;
    };
    const Case cases[] = {
        {"scope, the widest decimation that fits", 0, 22, 0, 0, false},
        {"scope, one more", 0, 23, 0, 0, true},
        {"split, the widest decimation that fits", 2, 11, 0, 0, false},
        {"split, one more", 2, 12, 0, 0, true},
        {"the longest delay, the widest decimation that fits", 0, 20, 1023, 0, false},
        {"the longest delay, one more", 0, 21, 1023, 0, true},
        {"a block longer than the gap, after a pause", 0, 23, 0, 50, false},
        {"a pause of 7.5 s", 0, 1, 30, 7500, false},
        {"a pause of 8 s: the block is no longer kept", 0, 1, 30, 8000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweptRun run;
        set_up(run, 1000.0, c.decim, c.disp_mode, c.delay);
        run.wait_ms(c.pause_ms);
        Frame frame = run.exchange();
        const int count = c.disp_mode == 0 ? 512 : 1024;
        ASSERT_TRUE(run.restart_before());
        const std::int64_t first = c.stale ? run.latest_block(count, c.decim) : *run.restart_before() + c.delay;
        run.expect_samples(frame, c.disp_mode == 0 ? 0 : 256, c.disp_mode == 0 ? 512 : 256, first, c.decim);
        EXPECT_EQ(run.watched().restart.has_value(), !c.stale);
        EXPECT_EQ(run.watched().first, first);
        EXPECT_EQ(run.watched().count, count);
    }
}

TEST(SweptSine, TheBlockMayEndOnTheLastSampleTakenAndBeginOnTheOldestKept) {
    // Runs that differ only in the delay, or in a pause before the frame's
    // exchange by whole samples, take their samples at the same places: a
    // probe finds how much room the block has, and one sample more is stale.
    constexpr int kDecim = 22;
    constexpr std::int64_t kPauseNs = 7'800'000'000;
    auto frame_of = [](int delay, std::int64_t pause_ns, SweptRun& run) {
        set_up(run, 1000.0, kDecim, 0, delay);
        run.wait_ns(pause_ns);
        return run.exchange();
    };
    SweptRun probe;
    frame_of(0, 0, probe);
    const std::int64_t longest_delay = probe.newest() - *probe.restart_before() - 511 * kDecim;
    SweptRun paused_probe;
    frame_of(0, kPauseNs, paused_probe);
    // The samples the pause may still grow by: the oldest kept is newest + 1 - kRingSamples.
    const std::int64_t spare = *paused_probe.restart_before() - (paused_probe.newest() + 1 - board::kRingSamples);
    ASSERT_GT(spare, 0);
    struct Case {
        const char* name;
        int delay;
        std::int64_t pause_ns;
        bool stale;
    };
    const Case cases[] = {
        {"the block ends on the last sample taken", int(longest_delay), 0, false},
        {"one sample later", int(longest_delay) + 1, 0, true},
        {"the block begins on the oldest sample kept", 0, kPauseNs + spare * kNsPerSample, false},
        {"one sample earlier", 0, kPauseNs + (spare + 1) * kNsPerSample, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweptRun run;
        Frame frame = frame_of(c.delay, c.pause_ns, run);
        const std::int64_t first = c.stale ? run.latest_block(512, kDecim) : *run.restart_before() + c.delay;
        run.expect_samples(frame, 0, 512, first, kDecim);
        EXPECT_EQ(run.watched().restart.has_value(), !c.stale);
        EXPECT_EQ(run.watched().first, first);
    }
}

}  // namespace
