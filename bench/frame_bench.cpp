// The frame step (analysis, trace and readouts) of every kind of frame the
// front panel shows, on frames from the built-in board model: a sine and the
// board's noise in scope and spectrum mode (the spectrum with its dotted
// grid), split mode, and the result of a 512-step sweep of the low-pass preset.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "app/state.h"
#include "app/steps.h"
#include "board/board.h"
#include "pc/machine.h"

namespace {

using Frame = std::array<std::int16_t, FRAME_LEN>;

// The PC's side of the board's exchanges, each one a second after the last
// (the board has long finished sending, and its converter has filled up).
class BoardFrames {
public:
    explicit BoardFrames(board::SystemUnderTest system = board::SystemUnderTest::Wire)
        : board_(board::BoardConfig{system}) {}

    Frame command(std::uint16_t code, std::uint16_t value) { return exchange({code, value}); }
    // The phase step is atan2(tone_sin / 16368, tone_cos / 32768).
    Frame tone(double hz, std::int16_t level) {
        double step = 2.0 * std::numbers::pi * hz / board::kSampleRate;
        auto word = [](double x) { return std::uint16_t(std::int16_t(std::min(std::lround(x), 32767L))); };
        return exchange({board::kCmdTone, 0, word(16368.0 * std::sin(step)), word(32768.0 * std::cos(step)),
                         std::uint16_t(level)});
    }
    Frame frame() { return exchange({}); }

private:
    Frame exchange(const std::vector<std::uint16_t>& words) {
        std::vector<std::uint8_t> answer;
        auto send = [&](std::uint16_t byte) {
            const std::vector<std::uint8_t>& bytes = board_.receive(std::uint8_t(byte), now_ns_);
            answer.insert(answer.end(), bytes.begin(), bytes.end());
            now_ns_ += 1'000'000;
        };
        const auto length = std::uint16_t(words.size());
        send(0x00);
        send(length >> 8);
        send(length & 0xFF);
        for (std::uint16_t word : words) {
            send(word >> 8);
            send(word & 0xFF);
        }
        now_ns_ += 1'000'000'000;
        Frame frame{};
        const std::uint8_t* bytes = answer.data() + answer.size() - 2 * FRAME_LEN;
        for (int i = 0; i < FRAME_LEN; ++i) frame[std::size_t(i)] = std::int16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        return frame;
    }

    board::Board board_;
    std::int64_t now_ns_ = 0;
};

Frame board_frame(int disp_mode, std::int16_t level) {
    BoardFrames board;
    board.tone(1000.0, level);
    board.command(board::kCmdDispMode, std::uint16_t(disp_mode));
    return board.frame();
}

// What the panel shows after sweeping the low-pass preset in 512 steps from
// 40 Hz: each step's peak-to-peak response in dB below 65536 as a frame value
// (90 dB down and below at the bottom).
Frame sweep_result() {
    BoardFrames board(board::SystemUnderTest::LowPass);
    Frame result{};
    for (int i = 0; i < FRAME_LEN; ++i) {
        board.tone(40.0 + 15860.0 / (FRAME_LEN - 1) * i, 0x4000);
        Frame frame = board.frame();
        auto [low, high] = std::minmax_element(frame.begin(), frame.end());
        double db = -20.0 * std::log10((*high - *low) / 65536.0);
        result[std::size_t(i)] = db > 90.0 ? std::int16_t(-32768) : std::int16_t(32767.0 - db / 90.0 * 65535.0);
    }
    return result;
}

// Runs the panel's start-up on a machine of its own (which draws the plot box
// into the background), then the frame step on `frame` as often as asked.
void frame_step_of(benchmark::State& state, const Frame& frame, int disp_mode, bool sweep = false) {
    pc::Machine machine;
    machine.run([&] {
        load_settings();
        MainState st;
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        start_up(st, 1, argv);
        st.disp_mode = std::int16_t(disp_mode);
        if (sweep) st.sweep_steps = FRAME_LEN;
        for (auto _ : state) {
            std::copy(frame.begin(), frame.end(), frame_buf);
            if (sweep) {
                st.sweep_phase = 4;
                machine.keyboard().push_char(' ');  // the result waits for a key
            }
            frame_step(st);
            benchmark::ClobberMemory();
        }
        return 0;
    });
}

void BM_FrameStepScopeSine(benchmark::State& state) { frame_step_of(state, board_frame(0, 0x4000), 0); }
void BM_FrameStepScopeNoise(benchmark::State& state) { frame_step_of(state, board_frame(0, 0), 0); }
void BM_FrameStepSpectrumSine(benchmark::State& state) { frame_step_of(state, board_frame(1, 0x4000), 1); }
void BM_FrameStepSpectrumNoise(benchmark::State& state) { frame_step_of(state, board_frame(1, 0), 1); }
void BM_FrameStepSplitSine(benchmark::State& state) { frame_step_of(state, board_frame(2, 0x4000), 2); }
void BM_FrameStepSweepResult(benchmark::State& state) { frame_step_of(state, sweep_result(), 0, true); }

}  // namespace

BENCHMARK(BM_FrameStepScopeSine);
BENCHMARK(BM_FrameStepScopeNoise);
BENCHMARK(BM_FrameStepSpectrumSine);
BENCHMARK(BM_FrameStepSpectrumNoise);
BENCHMARK(BM_FrameStepSplitSine);
BENCHMARK(BM_FrameStepSweepResult);

BENCHMARK_MAIN();
