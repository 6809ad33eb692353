#pragma once

#include <cstdint>

union Regs;

namespace pc {

// The display adapter and its video BIOS: CGA modes 6 (640x200, two colours)
// and 3 (80x25 text) in the 16 KiB window at B8000h, EGA mode 16 (640x350,
// 16 colours), interrupt 10h and teletype output in 8x8 (or 8x14) cells.
class VideoAdapter {
public:
    // `memory` is the machine's 1 MiB address space.
    explicit VideoAdapter(std::uint8_t* memory);
    ~VideoAdapter();

    // Interrupt 10h.
    void bios(Regs& regs);
    // Function 0Eh at the active page: how DOS console output reaches the screen.
    void teletype(std::uint8_t ch);

    int mode() const;

private:
    struct State;
    std::uint8_t* memory_;
    State* state_;
};

}  // namespace pc
