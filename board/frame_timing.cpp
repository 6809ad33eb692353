/*
 * Works out each frame's sample block from the settings and the exchange times alone, remembering
 * one exchange's restart for the next.
 */
#include "board/frame_timing.h"

#include "board/spectrum.h"

namespace board {

namespace {

constexpr std::int64_t kNsPerSample = 1'000'000'000 / kSampleRate;  // 31250, exact

}  // namespace

std::int64_t FrameTiming::sample_at(std::int64_t now_ns) const { return (now_ns - power_on_ns_) / kNsPerSample; }

void FrameTiming::act(const Command& command) { settings_.apply(command); }

FrameSamples FrameTiming::next_frame(std::int64_t now_ns) {
    const std::int64_t newest = sample_at(now_ns);
    FrameSamples frame{0, settings_.decim, settings_.disp_mode == 0 ? kFrameWords : Spectrum::kPoints, std::nullopt};
    const std::int64_t span = std::int64_t(frame.count - 1) * settings_.decim;
    if (settings_.gen_mode == 2 && restart_) {
        const std::int64_t first = *restart_ + settings_.sys_delay;
        // After digitising up to newest, the ring's oldest sample is newest - kRingSamples + 1,
        // hence the strict comparison.
        if (first + span <= newest && first > newest - kRingSamples) {
            frame.first = first;
            frame.restart = restart_;
        }
    }
    // With newest 1000, decimation 3 and 512 samples, the last is 999 and the first 999 - 1533 =
    // -534, in the silence before power on.
    if (!frame.restart) frame.first = newest / settings_.decim * settings_.decim - span;
    restart_.reset();
    if (settings_.gen_mode == 2) restart_ = newest + 1;
    return frame;
}

}  // namespace board
