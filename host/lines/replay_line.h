#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/playback.h"
#include "board/protocol.h"
#include "host/lines/lines.h"
#include "host/lines/recording.h"
#include "pc/serial_line.h"

namespace host {

// A recording (see recording.h) played back as the board: the line answers
// the PC's exchanges by the board's own protocol (board/protocol.h), at the
// board's line rate (28800 baud, 8N1) and with its response delay, and sends
// the recorded frames. Command packets change nothing: the frames come in
// the order they were recorded, whatever the PC asks for. After the last
// frame the recording starts again from its first, with a notice. Each frame
// is told as recorded, in the display mode and decimation it was taken with.
class ReplayLine : public HostLine {
public:
    // Reads the recording at `path`; it must hold a frame.
    static Result<std::unique_ptr<HostLine>> open(pc::Scheduler& clock, const std::string& path);

    // `frames` holds at least one frame.
    ReplayLine(pc::Scheduler& clock, const std::vector<RecordedFrame>& frames);

    void attach(pc::UartPins* uart) override { transmitter_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;
    // "replay, frame K of N": the frame sent last.
    std::string status() const override;
    // The display mode and decimation the frame sent last was recorded with.
    std::optional<FrameFormat> frame_format() const override;

private:
    pc::Scheduler& clock_;
    std::vector<FrameFormat> formats_;  // of the recorded frames, in order
    board::Playback playback_;
    board::Protocol protocol_;
    pc::LineTransmitter transmitter_;
};

}  // namespace host
