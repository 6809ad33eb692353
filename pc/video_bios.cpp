// Int 10h: the video BIOS services, carried out on the adapter.

#include "pc/video_adapter.h"

#include "pc/platform.h"

namespace pc {

// Dispatches on AH and writes results back into `regs`; registers that a function does not set
// keep the caller's values. Page numbers in BH are masked to 0..7, so page 9 means page 1.
void VideoAdapter::bios(Regs& regs) {
    switch (regs.h.ah) {
    case 0x00:
        set_mode(regs.h.al);
        break;
    case 0x02:
        // Stored without a range check, so code that reads a cursor must cope with cells outside
        // the screen.
        cursors_[regs.h.bh & (kPages - 1)] = Cursor{regs.h.dh, regs.h.dl};
        break;
    case 0x03: {
        Cursor c = cursors_[regs.h.bh & (kPages - 1)];
        regs.h.dh = c.row;
        regs.h.dl = c.column;
        regs.x.cx = 0x0607;  // the colour adapter's underline cursor shape
        break;
    }
    case 0x06:
    case 0x07:
        scroll(regs, regs.h.ah == 0x06);
        break;
    case 0x08: {
        // Graphics modes ignore BH and use the active page's cursor, since read_char works on the
        // active page.
        int page = graphics() ? active_page_ : (regs.h.bh & (kPages - 1));
        Cursor c = cursors_[page];
        if (graphics()) {
            regs.h.al = read_char(c.row, c.column);
            regs.h.ah = 0;
        } else if (const std::uint8_t* cell = text_cell(page, c.row, c.column)) {
            regs.h.al = cell[0];
            regs.h.ah = cell[1];
        } else {
            // No cell exists in memory for this position: character and attribute both read as 0.
            regs.x.ax = 0;
        }
        break;
    }
    case 0x09:
    case 0x0A:
        // The last argument is true for 09h, which writes the attribute along with the character.
        write_chars(regs.h.al, regs.h.bl, regs.h.bh & (kPages - 1), regs.x.cx, regs.h.ah == 0x09);
        break;
    case 0x0B:
        set_colour(regs.h.bh, regs.h.bl);
        break;
    case 0x0C:
        put_pixel(regs.x.cx, regs.x.dx, regs.h.al);
        break;
    case 0x0D:
        regs.h.al = pixel(regs.x.cx, regs.x.dx);
        break;
    case 0x0E:
        teletype_at(regs.h.al, regs.h.bl);
        break;
    case 0x0F:
        regs.h.al = std::uint8_t(mode_);
        regs.h.ah = kColumns;
        regs.h.bh = std::uint8_t(active_page_);
        break;
    default:
        break;
    }
}

void VideoAdapter::scroll(const Regs& regs, bool up) {
    scroll_window(regs.h.ch, regs.h.cl, regs.h.dh, regs.h.dl, regs.h.al, regs.h.bh, up);
}

}  // namespace pc
