/*
 * Joins protocol, timing, acquisition and spectrum into one running board. Protocol::receive calls
 * back into State: act() for a packet's command, then next_frame() for the frame that ends the
 * exchange. FrameTiming turns the clock into sample counts, and Acquisition is always brought up
 * to the present count before its signal changes or a block is read.
 */
#include "board/board.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "board/acquisition.h"
#include "board/frame_timing.h"
#include "board/settings.h"
#include "board/spectrum.h"

namespace board {

struct Board::State : FrameSource {
    explicit State(const BoardConfig& config) : acquisition(config) {}

    Acquisition acquisition;
    Spectrum spectrum;
    FrameTiming timing;
    bool powered = false;

    void act(const Command& command, std::int64_t now_ns) override;
    void next_frame(std::int64_t now_ns, Frame& frame) override;
};

// state_ is declared before protocol_ in Board, so the State already exists when the protocol
// takes its reference to it.
Board::Board(const BoardConfig& config) : state_(std::make_unique<State>(config)), protocol_(*state_) {}

// Defined here because unique_ptr can delete State only where the type is complete.
Board::~Board() = default;

void Board::State::act(const Command& command, std::int64_t now_ns) {
    timing.act(command);
    // A change of the signal starts with the first sample after the packet.
    if (command.code == kCmdTone) {
        acquisition.run_to(timing.sample_at(now_ns));
        acquisition.set_tone(tone_step(command.tone_sin, command.tone_cos), command.value / 32767.0);
    } else if (command.code == kCmdGenMode) {
        acquisition.run_to(timing.sample_at(now_ns));
        acquisition.set_loopback(command.value == 1);
    }
}

void Board::State::next_frame(std::int64_t now_ns, Frame& frame) {
    const FrameSamples block = timing.next_frame(now_ns);
    // The block may end at the newest sample, and read() takes only samples already digitised.
    acquisition.run_to(timing.sample_at(now_ns));
    std::array<std::int16_t, Spectrum::kPoints> samples{};
    acquisition.read(block.first, block.count, block.stride, samples.data());
    // Comes after run_to(), so phase 0 falls on the very sample that timing recorded, the one
    // after the newest.
    if (timing.restart()) acquisition.restart_tone();

    switch (timing.disp_mode()) {
    case 0:
        std::copy_n(samples.begin(), kFrameWords, frame.begin());
        break;
    case 1:
        spectrum.analyse(samples.data(), frame.data(), kFrameWords);
        break;
    default:
        // The bins still come from the whole 1024-sample block; only the first 256 of them are
        // kept.
        spectrum.analyse(samples.data(), frame.data(), kFrameWords / 2);
        std::copy_n(samples.begin(), kFrameWords / 2, frame.begin() + kFrameWords / 2);
        break;
    }
}

const std::vector<std::uint8_t>& Board::receive(std::uint8_t byte, std::int64_t now_ns) {
    if (!state_->powered) {
        state_->powered = true;
        state_->timing.power_on(now_ns);
    }
    return protocol_.receive(byte, now_ns);
}

}  // namespace board
