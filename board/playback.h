#pragma once

#include <cstddef>
#include <vector>

#include "board/protocol.h"

namespace board {

// Frames given in advance, sent in their order whatever the commands ask
// for, and after the last one again from the first: a board played back.
class Playback : public FrameSource {
public:
    // `frames` holds at least one frame.
    explicit Playback(std::vector<Frame> frames);

    void act(const Command&, std::int64_t) override {}
    void next_frame(std::int64_t now_ns, Frame& frame) override;

    std::size_t size() const { return frames_.size(); }
    // How many frames were sent so far.
    std::size_t sent() const { return sent_; }

private:
    std::vector<Frame> frames_;
    std::size_t sent_ = 0;
};

}  // namespace board
