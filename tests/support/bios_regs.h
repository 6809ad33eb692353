#pragma once

// A register block for a BIOS call made straight to the video adapter.

#include <cstdint>

#include "pc/platform.h"

namespace test_support {

inline Regs bios_regs(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t bx = 0, std::uint16_t cx = 0,
                      std::uint16_t dx = 0) {
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    return r;
}

}  // namespace test_support
