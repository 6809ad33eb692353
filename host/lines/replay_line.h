#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/lines/lines.h"
#include "host/lines/recording.h"
#include "pc/serial_line.h"

namespace host {

// A recording (see recording.h) played back as the board: the line answers
// the PC's exchanges as the board does (echoes each ping byte, sends the
// status byte 0x5A after the echo of 0x00, acknowledges the length word n
// with 0xAA00 | n and echoes each packet word) and then sends the next
// recorded frame, at the board's line rate (28800 baud, 8N1). Command packets
// change nothing: the frames come in the order they were recorded, whatever
// the PC asks for. After the last frame the recording starts again from its
// first, with a notice.
//
// As on the board, a partial length word or packet followed by 50 ms of
// quiet is dropped, and a byte of 0x80 or more where a length word should
// begin is a ping.
class ReplayLine : public HostLine {
public:
    static constexpr pc::Time kResponseDelay = pc::microseconds(40);
    static constexpr pc::Time kResyncGap = pc::milliseconds(50);

    // Reads the recording at `path`; nullptr with one line in `error` when it
    // cannot be read or holds no frame.
    static std::unique_ptr<HostLine> open(pc::Scheduler& clock, const std::string& path, std::string& error);

    ReplayLine(pc::Scheduler& clock, std::vector<RecordedFrame> frames);

    void attach(pc::UartPins* uart) override { transmitter_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;
    // "replay, frame K of N": the frame sent last.
    std::string status() const override;

private:
    enum class Rx { Idle, LengthHi, LengthLo, WordHi, WordLo };

    void answer(std::uint8_t byte, std::vector<std::uint8_t>& out);
    void append_frame(std::vector<std::uint8_t>& out);

    pc::Scheduler& clock_;
    std::vector<RecordedFrame> frames_;
    pc::LineTransmitter transmitter_;
    Rx rx_ = Rx::Idle;
    std::uint8_t high_ = 0;
    std::uint16_t length_ = 0;
    std::uint16_t received_ = 0;
    pc::Time quiet_since_ = 0;  // the end of the last byte either way
    std::size_t next_ = 0;      // the frame to send next
    std::size_t sent_ = 0;      // frames sent so far
};

}  // namespace host
