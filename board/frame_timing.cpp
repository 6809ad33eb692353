#include "board/frame_timing.h"

#include "board/spectrum.h"

namespace board {

namespace {

constexpr std::int64_t kNsPerSample = 1'000'000'000 / kSampleRate;  // 31250, exact

}  // namespace

std::int64_t FrameTiming::sample_at(std::int64_t now_ns) const { return (now_ns - power_on_ns_) / kNsPerSample; }

void FrameTiming::act(const Command& command) {
    switch (command.code) {
    case kCmdDecim: decim_ = command.value; break;
    case kCmdGenMode: gen_mode_ = command.value; break;
    case kCmdDispMode: disp_mode_ = command.value; break;
    case kCmdDelay: sys_delay_ = command.value; break;
    case kCmdTone: break;
    }
}

FrameSamples FrameTiming::next_frame(std::int64_t now_ns) {
    const std::int64_t newest = sample_at(now_ns);
    FrameSamples frame{0, decim_, disp_mode_ == 0 ? kFrameWords : Spectrum::kPoints, std::nullopt};
    const std::int64_t span = std::int64_t(frame.count - 1) * decim_;
    if (gen_mode_ == 2 && restart_) {
        const std::int64_t first = *restart_ + sys_delay_;
        if (first + span <= newest && first > newest - kRingSamples) {
            frame.first = first;
            frame.restart = restart_;
        }
    }
    if (!frame.restart) frame.first = newest / decim_ * decim_ - span;
    restart_.reset();
    if (gen_mode_ == 2) restart_ = newest + 1;
    return frame;
}

}  // namespace board
