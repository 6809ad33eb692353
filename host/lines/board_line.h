#pragma once

#include <memory>

#include "board/board.h"
#include "host/lines/lines.h"

namespace host {

// The built-in board on a COM port's line: bytes from the UART reach the
// board model as they end, and its answers go back at the board's line rate
// (28800 baud, 8N1) after a short processing delay.
class BoardLine : public HostLine {
public:
    // How long the board takes to start answering a byte.
    static constexpr pc::Time kResponseDelay = pc::microseconds(40);

    BoardLine(pc::Scheduler& clock, const board::BoardConfig& config);

    void attach(pc::UartPins* uart) override { transmitter_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;

private:
    pc::Scheduler& clock_;
    board::Board board_;
    pc::LineTransmitter transmitter_;
};

}  // namespace host
