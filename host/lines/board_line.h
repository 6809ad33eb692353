#pragma once

#include <memory>
#include <vector>

#include "board/board.h"
#include "host/lines/lines.h"

namespace host {

// The board's line: 28800 baud, 8 data bits, no parity, one stop bit (its
// rate, kLineBaud, with the 8N1 it always uses).
constexpr pc::LineFormat kBoardLineFormat{std::uint32_t(board::kLineBaud), 8, 'N', 1};

// How long the board takes to start answering a byte.
constexpr pc::Time kBoardResponseDelay = pc::microseconds(40);

// Sends the board's answer to a byte on its way to the UART: right behind
// what it is still sending, else after the response delay.
void send_board_answer(pc::LineTransmitter& transmitter, const std::vector<std::uint8_t>& answer);

// The built-in board on a COM port's line: bytes from the UART reach the
// board model as they end, and its answers go back at the board's line rate
// (28800 baud, 8N1).
class BoardLine : public HostLine {
public:
    BoardLine(pc::Scheduler& clock, const board::BoardConfig& config);

    void attach(pc::UartPins* uart) override { transmitter_.attach(uart); }
    void transmit(std::uint8_t byte, const pc::LineFormat& format) override;

private:
    pc::Scheduler& clock_;
    board::Board board_;
    pc::LineTransmitter transmitter_;
};

}  // namespace host
