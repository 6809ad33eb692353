#include "board/board.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "board/acquisition.h"
#include "board/spectrum.h"

namespace board {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerSample = kNsPerSecond / kSampleRate;  // 31250, exact

}  // namespace

struct Board::State : FrameSource {
    explicit State(const BoardConfig& config) : acquisition(config) {}

    Acquisition acquisition;
    Spectrum spectrum;

    bool powered = false;
    std::int64_t power_on_ns = 0;

    int decim = 1;
    int gen_mode = 0;
    int disp_mode = 0;
    int sys_delay = 0;

    std::int64_t sample_at(std::int64_t ns) const {
        return (ns - power_on_ns) / kNsPerSample;
    }

    void act(const Command& command, std::int64_t now_ns) override;
    void next_frame(std::int64_t now_ns, Frame& frame) override;
};

Board::Board(const BoardConfig& config) : state_(std::make_unique<State>(config)), protocol_(*state_) {}

Board::~Board() = default;

void Board::State::act(const Command& command, std::int64_t now_ns) {
    switch (command.code) {
    case kCmdTone:
        // The change starts with the first sample after the packet.
        acquisition.run_to(sample_at(now_ns));
        acquisition.set_tone(std::atan2(command.tone_sin / 16368.0, command.tone_cos / 32768.0),
                             command.value / 32767.0);
        break;
    case kCmdDecim:
        decim = command.value;
        break;
    case kCmdGenMode:
        acquisition.run_to(sample_at(now_ns));
        gen_mode = command.value;
        acquisition.set_loopback(gen_mode == 1);
        break;
    case kCmdDispMode:
        disp_mode = command.value;
        break;
    case kCmdDelay:
        sys_delay = command.value;
        break;
    }
}

void Board::State::next_frame(std::int64_t now_ns, Frame& frame) {
    std::int64_t newest = sample_at(now_ns);
    acquisition.run_to(newest);

    int block = disp_mode == 0 ? kFrameWords : Spectrum::kPoints;
    std::int64_t span = std::int64_t(block - 1) * decim;
    std::int64_t start;
    if (gen_mode == 2) {
        // Trigger on the generator: the latest start of a period that leaves
        // room for the delay and the whole block, else the latest block.
        std::int64_t latest = newest - span - sys_delay;
        std::int64_t reference = latest;
        for (std::int64_t n = latest; n >= acquisition.oldest(); --n) {
            if (acquisition.period_start(n)) {
                reference = n;
                break;
            }
        }
        start = reference + sys_delay;
    } else {
        start = newest / decim * decim - span;
    }

    std::array<std::int16_t, Spectrum::kPoints> samples{};
    acquisition.read(start, block, decim, samples.data());

    switch (disp_mode) {
    case 0:
        std::copy_n(samples.begin(), kFrameWords, frame.begin());
        break;
    case 1:
        spectrum.analyse(samples.data(), frame.data(), kFrameWords);
        break;
    default:
        spectrum.analyse(samples.data(), frame.data(), kFrameWords / 2);
        std::copy_n(samples.begin(), kFrameWords / 2, frame.begin() + kFrameWords / 2);
        break;
    }
}

const std::vector<std::uint8_t>& Board::receive(std::uint8_t byte, std::int64_t now_ns) {
    if (!state_->powered) {
        state_->powered = true;
        state_->power_on_ns = now_ns;
    }
    return protocol_.receive(byte, now_ns);
}

}  // namespace board
