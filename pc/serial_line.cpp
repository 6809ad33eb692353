/*
 * Paces queued bytes to the UART through one scheduler stream. send() starts the line when it is
 * not busy, start_next() arms the stream for the end of the next character, and finish() delivers
 * that character and calls start_next() again until the queue is empty.
 */
#include "pc/serial_line.h"

namespace pc {

void LineTransmitter::send(std::uint8_t byte, Time extra_delay) {
    queue_.push_back({byte, extra_delay});
    if (!busy_) start_next();
}

void LineTransmitter::send(std::span<const std::uint8_t> bytes, Time extra_delay) {
    if (bytes.empty()) return;
    queue_.push_back({bytes[0], extra_delay});
    for (std::uint8_t byte : bytes.subspan(1)) queue_.push_back({byte, 0});
    if (!busy_) start_next();
}

void LineTransmitter::clear() {
    // Left armed, the stream would run finish() on an empty queue.
    clock_.disarm(stream_);
    queue_.clear();
    head_ = 0;
    busy_ = false;
}

void LineTransmitter::start_next() {
    if (idle()) {
        queue_.clear();
        head_ = 0;
        busy_ = false;
        return;
    }
    if (char_time_ == kNever) {  // no rate yet: the bytes wait for one
        busy_ = false;
        return;
    }
    busy_ = true;
    clock_.arm_in(stream_, queue_[head_].extra_delay + char_time_);
}

void LineTransmitter::finish() {
    if (wait_for_room_ && uart_ && !uart_->can_receive()) {
        // Hold the line idle until the receiver has room again.
        clock_.arm_in(stream_, char_time_ / 10);
        return;
    }
    std::uint8_t byte = queue_[head_++].byte;
    if (head_ >= kCompactAt && 2 * head_ >= queue_.size()) {  // a stream that never pauses
        queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
    // busy_ is still true here, so a send() made from within receive() only queues its bytes.
    if (uart_) uart_->receive(byte, format_);
    start_next();
}

}  // namespace pc
