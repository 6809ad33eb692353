/*
 * Hands out stored frames in a cycle; an empty list is refused because next_frame() takes sent_
 * modulo the frame count.
 */
#include "board/playback.h"

#include <stdexcept>

namespace board {

Playback::Playback(std::vector<Frame> frames) : frames_(std::move(frames)) {
    if (frames_.empty()) throw std::invalid_argument("a playback needs a frame");
}

void Playback::next_frame(std::int64_t, Frame& frame) {
    frame = frames_[sent_ % frames_.size()];
    ++sent_;
}

}  // namespace board
