#include "host/lines/board_line.h"

namespace host {

BoardLine::BoardLine(pc::Scheduler& clock, const board::BoardConfig& config)
    : clock_(clock), board_(config), transmitter_(clock, pc::kBoardLineFormat) {}

void BoardLine::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // A character sent at another rate or format is a framing error at the
    // board's receiver: it is lost.
    if (!(format == pc::kBoardLineFormat)) return;
    bool first = transmitter_.idle();
    for (std::uint8_t reply : board_.receive(byte, clock_.now())) {
        transmitter_.send(reply, first ? kResponseDelay : 0);
        first = false;
    }
}

}  // namespace host
