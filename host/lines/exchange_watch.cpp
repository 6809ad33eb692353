/*
 * Matches the bytes of both directions of a line against the board's protocol and hands completed
 * frames to a sink. Each PC byte runs through protocol_, which calls back into act and next_frame,
 * and its answer is queued in expected_. Bytes from the board are then checked against that queue
 * or gathered into the first entry of frames_. ExchangeTap feeds the watcher from a live line.
 */
#include "host/lines/exchange_watch.h"

#include "host/lines/board_line.h"

namespace host {

void ExchangeWatcher::act(const board::Command& command, std::int64_t) {
    if (command_sink_) command_sink_(command);
    timing_.act(command);
}

// Only notes the frame's timing and format. The board::Frame is left unfilled, because the real
// samples come later through from_board.
void ExchangeWatcher::next_frame(std::int64_t now_ns, board::Frame&) {
    Pending pending;
    pending.samples = timing_.next_frame(now_ns);
    pending.frame.disp_mode = timing_.disp_mode();
    pending.frame.decim = pending.samples.stride;
    frames_.push_back(pending);
    frame_due_ = true;
}

void ExchangeWatcher::lose_exchange() {
    expected_.clear();
    frames_.clear();
    frame_bytes_ = 0;
    lost_ = true;
}

void ExchangeWatcher::from_pc(std::uint8_t byte, pc::Time now) {
    if (!powered_) {
        powered_ = true;
        timing_.power_on(now);
    }
    // Must be asked before receive(), which may move the protocol out of idle.
    if (protocol_.idle()) lost_ = false;  // the byte may begin an exchange
    frame_due_ = false;
    const std::vector<std::uint8_t>& answer = protocol_.receive(byte, now);
    // A lost exchange is still played through protocol_ to keep it in step with the PC. A frame
    // queued by this byte is taken back, since no entry in expected_ will ever complete it.
    if (lost_) {
        if (frame_due_) frames_.pop_back();
        return;
    }
    // The frame's bytes at the end of the answer are placeholders, so one frame entry stands for
    // them all. With 1024 frame bytes, an answer of 1025 queues one told byte and one frame entry.
    const std::size_t told = answer.size() - (frame_due_ ? 2 * kRecordedWords : 0);
    for (std::size_t i = 0; i < told; ++i) expected_.push_back({answer[i], false});
    if (frame_due_) expected_.push_back({0, true});
}

void ExchangeWatcher::from_board(std::uint8_t byte, pc::Time now) {
    if (expected_.empty()) return;  // nothing the exchanges ask for
    const Expected next = expected_.front();
    if (!next.frame) {
        told(byte, next.byte);
        return;
    }
    RecordedFrame& frame = frames_.front().frame;
    const std::size_t word = frame_bytes_ / 2;
    // Words arrive high byte first: 0x12 then 0x34 gives 0x1234.
    if (frame_bytes_ % 2 == 0) {
        frame.words[word] = std::int16_t(byte << 8);
    } else {
        frame.words[word] = std::int16_t(std::uint16_t(frame.words[word]) | byte);
    }
    if (++frame_bytes_ == 2 * kRecordedWords) frame_received(now);
}

void ExchangeWatcher::told(std::uint8_t byte, std::uint8_t expected) {
    if (byte == expected) {
        expected_.pop_front();
    } else {
        lose_exchange();
    }
}

void ExchangeWatcher::frame_received(pc::Time now) {
    expected_.pop_front();
    RecordedFrame& frame = frames_.front().frame;
    frame.time = now;
    if (std::optional<FrameFormat> format = formats_ ? formats_() : std::nullopt) {
        frame.disp_mode = format->disp_mode;
        frame.decim = format->decim;
    }
    // The sink gets references into frames_.front(), so the entry is removed only afterwards.
    sink_(frame, frames_.front().samples);
    frames_.pop_front();
    frame_bytes_ = 0;
}

ExchangeTap::ExchangeTap(std::unique_ptr<HostLine> inner, pc::Scheduler& clock, ExchangeWatcher::FrameSink frames,
                         ExchangeWatcher::CommandSink commands)
    : LineTap(std::move(inner)), clock_(clock),
      watcher_(std::move(frames), std::move(commands), [this] { return frame_format(); }) {}

void ExchangeTap::from_pc(std::uint8_t byte, const pc::LineFormat& format) {
    // Sent at another rate or format, the byte never reads right at the far end.
    if (format == kBoardLineFormat) watcher_.from_pc(byte, clock_.now());
}

}  // namespace host
