#pragma once

// Following the exchanges of the PC and the board from the bytes on a line.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "board/frame_timing.h"
#include "board/protocol.h"
#include "host/lines/lines.h"
#include "host/lines/recording.h"
#include "pc/scheduler.h"

namespace host {

// Follows the exchanges on a line from both ends and reports each frame the
// board completes, with the display mode and decimation it was sent with
// and which samples it holds (board/frame_timing.h). It plays the board's
// part of each exchange from the PC's bytes, by the board's own protocol
// (board/protocol.h), and so knows what the board must send: the echoes,
// the status byte, the acknowledgement and the word echoes have to come as
// told, and the 1024 bytes after them are the frame. A byte from the board
// that differs loses the exchange: nothing of it is reported, and the
// watcher waits for the PC to begin the next. Each command the board acts on
// goes to the command sink, if any, before the frame of its exchange.
class ExchangeWatcher : private board::FrameSource {
public:
    using FrameSink = std::function<void(const RecordedFrame&, const board::FrameSamples&)>;
    using CommandSink = std::function<void(const board::Command&)>;
    // The format of the frame that just ended where the far end knows it
    // better than the commands tell (a recording played back); none if not.
    using FormatSource = std::function<std::optional<FrameFormat>()>;

    explicit ExchangeWatcher(FrameSink sink, CommandSink commands = {}, FormatSource formats = {})
        : sink_(std::move(sink)), command_sink_(std::move(commands)), formats_(std::move(formats)),
          protocol_(*this) {}

    // A byte from the PC whose stop bit ended at `now`, in the board's line format.
    void from_pc(std::uint8_t byte, pc::Time now);
    // A byte from the board, reaching the PC at `now`.
    void from_board(std::uint8_t byte, pc::Time now);

private:
    // What the board sends next: a byte as told, or the bytes of a frame.
    struct Expected {
        std::uint8_t byte;
        bool frame;
    };
    struct Pending {
        RecordedFrame frame;
        board::FrameSamples samples;
    };

    void act(const board::Command& command, std::int64_t now_ns) override;
    void next_frame(std::int64_t now_ns, board::Frame& frame) override;
    void lose_exchange();
    // Out of line, so that a frame's byte on its way saves no registers.
    [[gnu::noinline]] void told(std::uint8_t byte, std::uint8_t expected);
    [[gnu::noinline]] void frame_received(pc::Time now);

    FrameSink sink_;
    CommandSink command_sink_;
    FormatSource formats_;
    board::Protocol protocol_;
    board::FrameTiming timing_;  // as the board keeps it, powered on by the first byte
    bool powered_ = false;
    std::deque<Expected> expected_;
    std::deque<Pending> frames_;  // the frames under way
    std::size_t frame_bytes_ = 0;  // of the first one, received so far
    bool frame_due_ = false;       // the answer being played ends with a frame
    bool lost_ = false;
};

// A line with an ExchangeWatcher on it: the frames and commands of the
// exchanges that cross it go to the sinks, a frame's format as the inner
// line knows it where it does.
class ExchangeTap : public LineTap {
public:
    ExchangeTap(std::unique_ptr<HostLine> inner, pc::Scheduler& clock, ExchangeWatcher::FrameSink frames,
                ExchangeWatcher::CommandSink commands = {});

protected:
    void from_pc(std::uint8_t byte, const pc::LineFormat& format) override;
    void to_pc(std::uint8_t byte, const pc::LineFormat&) override { watcher_.from_board(byte, clock_.now()); }

private:
    pc::Scheduler& clock_;
    ExchangeWatcher watcher_;
};

}  // namespace host
