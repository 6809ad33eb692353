#include "host/lines.h"

#include "host/board_line.h"

namespace host {

std::unique_ptr<HostLine> open_line(const std::string& spec, pc::Scheduler& clock, const board::BoardConfig& board,
                                    std::string& error) {
    if (spec == "board") return std::make_unique<BoardLine>(clock, board);
    error = "cannot open the line '" + spec + "': unknown kind of line (board, a device path, tcp:// or rfc2217://)";
    return nullptr;
}

}  // namespace host
