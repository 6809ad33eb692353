#include "host/lines/replay_line.h"

#include "board/board.h"

namespace host {

std::unique_ptr<HostLine> ReplayLine::open(pc::Scheduler& clock, const std::string& path, std::string& error) {
    std::vector<RecordedFrame> frames;
    if (!read_recording(path, frames, error)) return nullptr;
    if (frames.empty()) {
        error = "the recording " + path + " holds no frame to replay";
        return nullptr;
    }
    return std::make_unique<ReplayLine>(clock, std::move(frames));
}

ReplayLine::ReplayLine(pc::Scheduler& clock, std::vector<RecordedFrame> frames)
    : clock_(clock), frames_(std::move(frames)), transmitter_(clock, pc::kBoardLineFormat) {}

std::string ReplayLine::status() const {
    if (sent_ == 0) return "replay, " + std::to_string(frames_.size()) + (frames_.size() == 1 ? " frame" : " frames");
    const std::size_t shown = (next_ + frames_.size() - 1) % frames_.size() + 1;
    return "replay, frame " + std::to_string(shown) + " of " + std::to_string(frames_.size());
}

void ReplayLine::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // Sent at another rate or format, the byte never reads right at the far end.
    if (!(format == pc::kBoardLineFormat)) return;
    const pc::Time now = clock_.now();
    const bool inside_packet = rx_ == Rx::LengthLo || rx_ == Rx::WordHi || rx_ == Rx::WordLo;
    if (inside_packet && now - quiet_since_ > kResyncGap) rx_ = Rx::Idle;  // the PC gave up on it

    std::vector<std::uint8_t> out;
    answer(byte, out);
    const bool first = transmitter_.idle();
    for (std::size_t i = 0; i < out.size(); ++i) transmitter_.send(out[i], first && i == 0 ? kResponseDelay : 0);
    const pc::Time sending = out.empty() ? 0 : kResponseDelay + pc::Time(out.size()) * pc::kBoardLineFormat.char_time();
    quiet_since_ = now + sending;
}

void ReplayLine::answer(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (rx_ == Rx::LengthHi && byte >= 0x80) rx_ = Rx::Idle;  // a restart's first ping
    switch (rx_) {
    case Rx::Idle:
        out.push_back(byte);
        if (byte == 0x00) {
            out.push_back(board::kStatusReady);
            rx_ = Rx::LengthHi;
        }
        return;
    case Rx::LengthHi:
        high_ = byte;
        rx_ = Rx::LengthLo;
        return;
    case Rx::LengthLo: {
        length_ = std::uint16_t(high_ << 8 | byte);
        const std::uint16_t ack = board::kPacketAck | length_;
        out.push_back(std::uint8_t(ack >> 8));
        out.push_back(std::uint8_t(ack));
        received_ = 0;
        if (length_ == 0) {
            append_frame(out);
            rx_ = Rx::Idle;
        } else {
            rx_ = Rx::WordHi;
        }
        return;
    }
    case Rx::WordHi:
        high_ = byte;
        rx_ = Rx::WordLo;
        return;
    case Rx::WordLo:
        out.push_back(high_);
        out.push_back(byte);
        if (++received_ < length_) {
            rx_ = Rx::WordHi;
            return;
        }
        append_frame(out);
        rx_ = Rx::Idle;
        return;
    }
}

void ReplayLine::append_frame(std::vector<std::uint8_t>& out) {
    for (std::int16_t word : frames_[next_].words) {
        out.push_back(std::uint8_t(std::uint16_t(word) >> 8));
        out.push_back(std::uint8_t(word));
    }
    ++sent_;
    if (++next_ == frames_.size()) {
        next_ = 0;
        notice("replay: sent the last of " + std::to_string(frames_.size()) +
               " recorded frames; starting again from the first");
    }
}

}  // namespace host
