#pragma once

#include "pc/serial_line.h"

// What the system's driver programs, and what the board's line runs at:
// 28800 baud, 8 data bits, no parity, one stop bit.
constexpr pc::LineFormat k28800_8N1{28800, 8, 'N', 1};
