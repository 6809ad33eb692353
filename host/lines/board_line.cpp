#include "host/lines/board_line.h"

namespace host {

void send_board_answer(pc::LineTransmitter& transmitter, const std::vector<std::uint8_t>& answer) {
    transmitter.send(answer, transmitter.idle() ? kBoardResponseDelay : 0);
}

BoardLine::BoardLine(pc::Scheduler& clock, const board::BoardConfig& config)
    : clock_(clock), board_(config), transmitter_(clock, kBoardLineFormat) {}

void BoardLine::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // A character sent at another rate or format is a framing error at the
    // board's receiver: it is lost.
    if (!(format == kBoardLineFormat)) return;
    send_board_answer(transmitter_, board_.receive(byte, clock_.now()));
}

}  // namespace host
