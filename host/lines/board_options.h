#pragma once

// The options that set up the board model, the same in every program that
// runs one (the panel's built-in board, the board service).

#include "board/board.h"
#include "host/common/command_line.h"

namespace host {

void add_board_options(CommandLine& command_line, board::BoardConfig& config);

}  // namespace host
