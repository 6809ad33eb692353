// The video BIOS services: each loads a register block and issues interrupt 10h.

#include "graphics/video.h"

#include "pc/platform.h"

namespace {

// Apart from video_line, each function fills a zeroed register block, with the service number in
// AH, and passes it to int86; the getters read their answer back from the same block. Nothing is
// kept between calls, so the mode, cursor and page live in the BIOS. video_line issues no
// interrupt itself but plots through video_put_pixel.
constexpr int kVideoBios = 0x10;

std::uint8_t low_byte(std::int16_t value) { return std::uint8_t(std::uint16_t(value) & 0xFF); }

}  // namespace

void video_set_mode(std::int16_t mode, std::int16_t palette, std::int16_t background) {
    Regs regs{};
    regs.h.ah = 0x00;
    regs.h.al = low_byte(mode);
    int86(kVideoBios, regs);

    // The colours follow the mode because a mode set loads default ones. Clearing the block keeps
    // values left by the previous interrupt out of this call.
    regs = Regs{};
    regs.h.ah = 0x0B;
    regs.h.bh = 0x00;
    regs.h.bl = low_byte(background);
    int86(kVideoBios, regs);

    regs = Regs{};
    regs.h.ah = 0x0B;
    regs.h.bh = 0x01;
    regs.h.bl = low_byte(palette);
    int86(kVideoBios, regs);
}

void video_set_cursor(std::int16_t row, std::int16_t column, std::int16_t page) {
    Regs regs{};
    regs.h.ah = 0x02;
    regs.h.dh = low_byte(row);
    regs.h.dl = low_byte(column);
    regs.h.bh = low_byte(page);
    int86(kVideoBios, regs);
}

void video_get_cursor(std::int16_t& row, std::int16_t& column, std::int16_t page) {
    Regs regs{};
    regs.h.ah = 0x03;
    regs.h.bh = low_byte(page);
    int86(kVideoBios, regs);
    row = std::int16_t(regs.h.dh);
    column = std::int16_t(regs.h.dl);
}

void video_clear(std::int16_t attribute) {
    Regs regs{};
    regs.h.ah = 0x06;
    regs.h.al = 0;  // 0 lines: blank the whole window
    regs.h.bh = low_byte(attribute);
    regs.h.ch = 0;
    regs.h.cl = 0;
    // Row 24, column 79 is the last cell of an 80 by 25 text screen; the corners count from 0 and
    // are inclusive.
    regs.h.dh = 24;
    regs.h.dl = 79;
    int86(kVideoBios, regs);
}

void video_put_pixel(std::int16_t row, std::int16_t column, std::int16_t colour, std::int16_t page) {
    Regs regs{};
    regs.h.ah = 0x0C;
    regs.h.al = low_byte(colour);
    regs.h.bh = low_byte(page);
    regs.x.cx = std::uint16_t(column);
    regs.x.dx = std::uint16_t(row);
    int86(kVideoBios, regs);
}

std::int16_t video_read_pixel(std::int16_t row, std::int16_t column, std::int16_t page) {
    Regs regs{};
    regs.h.ah = 0x0D;
    regs.h.bh = low_byte(page);
    regs.x.cx = std::uint16_t(column);
    regs.x.dx = std::uint16_t(row);
    int86(kVideoBios, regs);
    return std::int16_t(regs.h.al);
}

std::int16_t video_get_page() {
    Regs regs{};
    regs.h.ah = 0x0F;
    int86(kVideoBios, regs);
    return std::int16_t(regs.h.bh);
}

void video_line(std::int16_t row0, std::int16_t column0, std::int16_t row1, std::int16_t column1,
                std::int16_t colour) {
    // Worked in int so that the distances of far-apart 16-bit coordinates cannot overflow.
    const int delta_r = int(row1) - int(row0);
    const int delta_c = int(column1) - int(column0);
    const int step_r = delta_r < 0 ? -1 : 1;
    const int step_c = delta_c < 0 ? -1 : 1;
    const int dr = delta_r < 0 ? -delta_r : delta_r;
    const int dc = delta_c < 0 ? -delta_c : delta_c;
    int r = row0;
    int c = column0;

    if (dr > dc) {
        // The longer axis steps once per pixel, so the line has no gaps. From (0,0) to (4,2), e
        // starts at 2 and exceeds 4 on the second and fourth steps, giving columns 0, 0, 1, 1, 2.
        int e = dr / 2;
        while (r != row1) {
            video_put_pixel(std::int16_t(r), std::int16_t(c), colour, 0);
            r += step_r;
            e += dc;
            if (e > dr) {
                c += step_c;
                e -= dr;
            }
        }
    } else {
        int e = dc / 2;
        while (c != column1) {
            video_put_pixel(std::int16_t(r), std::int16_t(c), colour, 0);
            c += step_c;
            e += dr;
            if (e > dc) {
                r += step_r;
                e -= dc;
            }
        }
    }
    // Both loops stop before plotting the end point, so this draws it; a line whose ends coincide
    // still gets its one pixel.
    video_put_pixel(row1, column1, colour, 0);
}
