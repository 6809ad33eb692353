/*
 * Keeps the screen of an emulated PC in three modes: 80x25 text (3), 640x200 in two colours (6)
 * and 640x350 (16). Text cells and mode 6 pixels live in the emulated memory handed to the
 * constructor, while mode 16 pixels sit in a private buffer with one byte per pixel. set_mode()
 * picks the mode, and the drawing, reading and scrolling code branches on it to find the right
 * storage. Teletype output goes through the active page's cursor to a text cell or draw_char(),
 * then scrolls the screen once it passes the bottom row.
 */
#include "pc/video_adapter.h"

#include <algorithm>
#include <cstring>

#include "pc/font.h"

namespace pc {

namespace {

constexpr int kCgaWidth = 640;
constexpr int kCgaHeight = 200;
constexpr int kEgaHeight = 350;
constexpr int kCgaCell = 8;
constexpr int kEgaCell = 14;
constexpr std::uint8_t kBlankAttribute = 0x07;  // what a text mode set fills with
constexpr std::uint8_t kXorBit = 0x80;

// Several branches below take a mode that is neither 3 nor 6 to be 16, so a mode added here needs
// those revisited.
bool supported_mode(int mode) { return mode == 3 || mode == 6 || mode == 16; }

// Offset of pixel row y in the CGA window: even rows in the first bank, odd
// rows in the second.
std::uint32_t cga_row_offset(int y) {
    // With 80 bytes to a row, pixel row 5 is odd and third in its bank, so it starts at kOddBank +
    // 160.
    return (std::uint32_t(y) & 1) * VideoAdapter::kOddBank + std::uint32_t(VideoAdapter::kColumns) * (std::uint32_t(y) >> 1);
}

const std::uint8_t* glyph(int cell_height, std::uint8_t ch) {
    return cell_height == kEgaCell ? kFont8x14[ch] : kFont8x8[ch];
}

}  // namespace

// The memory must be usable before construction, because set_mode(3) fills the CGA window at once.
// The mode 16 buffer takes 640 * 350 = 224000 bytes and is kept in every mode.
VideoAdapter::VideoAdapter(std::uint8_t* memory) : memory_(memory), ega_pixels_(std::size_t(kCgaWidth) * kEgaHeight) {
    set_mode(3);  // the power-on self test leaves the colour adapter in 80x25 text
}

VideoAdapter::~VideoAdapter() = default;

int VideoAdapter::mode() const { return mode_; }

bool VideoAdapter::graphics() const { return mode_ != 3; }

int VideoAdapter::width() const { return kCgaWidth; }

int VideoAdapter::height() const { return mode_ == 16 ? kEgaHeight : kCgaHeight; }

// Both sizes give 25 text rows, 200 / 8 and 350 / 14, so the same row limit serves text and
// graphics.
int VideoAdapter::cell_height() const { return mode_ == 16 ? kEgaCell : kCgaCell; }

void VideoAdapter::teletype(std::uint8_t ch) { teletype_at(ch, kConsoleColour); }

// --- Mode and colours ---

void VideoAdapter::set_mode(std::uint8_t al) {
    // Bit 7 is a flag and not part of the mode number: 0x86 selects mode 6 and keeps the contents.
    int mode = al & 0x7F;
    if (!supported_mode(mode)) return;  // a mode this adapter lacks: the BIOS leaves everything as it was
    // Set before clear_memory() runs, since that chooses the storage to clear by mode_.
    mode_ = mode;
    active_page_ = 0;
    cursors_.fill(Cursor{});
    // The BIOS programs the colour-select register with white foreground in
    // 640x200 and a black border otherwise.
    colour_select_ = mode == 6 ? 0x3F : 0x30;
    for (int i = 0; i < 16; ++i) ega_palette_[i] = std::uint8_t(i);
    if (!(al & 0x80)) clear_memory();  // bit 7 asks to keep the screen's contents
}

// Clears just the storage the current mode shows; entering mode 16 leaves the CGA window as it
// was, and entering mode 3 or 6 leaves the mode 16 pixels.
void VideoAdapter::clear_memory() {
    std::uint8_t* window = memory_ + kCgaAddress;
    if (mode_ == 3) {
        for (std::size_t i = 0; i < kCgaSize; i += 2) {
            window[i] = ' ';
            window[i + 1] = kBlankAttribute;
        }
    } else if (mode_ == 6) {
        std::memset(window, 0, kCgaSize);
    } else {
        std::fill(ega_pixels_.begin(), ega_pixels_.end(), std::uint8_t(0));
    }
}

// Each call replaces only its own bits of the register. From 0x30, bh 0 with bl 0x01 gives 0x21,
// and bh 1 with bl 0 gives 0x10. Other values of bh change nothing.
void VideoAdapter::set_colour(std::uint8_t bh, std::uint8_t bl) {
    if (bh == 0x00) {
        // Background (border in text, foreground in 640x200) and intensity.
        colour_select_ = std::uint8_t((colour_select_ & 0xE0) | (bl & 0x1F));
        if (mode_ == 16) ega_palette_[0] = bl & 0x0F;
    } else if (bh == 0x01) {
        colour_select_ = std::uint8_t((colour_select_ & 0xDF) | ((bl & 1) << 5));
    }
}

// --- Pixels ---

std::uint8_t VideoAdapter::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
    if (mode_ == 6) {
        std::uint8_t byte = memory_[kCgaAddress + cga_row_offset(y) + std::uint32_t(x >> 3)];
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1 of the row and is read from
        // bit 5.
        return (byte >> (7 - (x & 7))) & 1;
    }
    if (mode_ == 16) return ega_pixels_[std::size_t(y) * kCgaWidth + std::size_t(x)];
    return 0;
}

void VideoAdapter::put_pixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour) {
    // Points off the screen are dropped rather than written past video memory.
    if (x >= width() || y >= height()) return;
    // Bit 7 of the colour asks for XOR, so drawing the same point twice restores it. The colour
    // itself is bit 0 in mode 6 and the low four bits in mode 16; text mode draws nothing.
    bool exclusive_or = colour & kXorBit;
    if (mode_ == 6) {
        std::uint8_t& byte = memory_[kCgaAddress + cga_row_offset(y) + (x >> 3)];
        std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        if (exclusive_or)
            byte ^= (colour & 1) ? mask : 0;
        else
            byte = (colour & 1) ? (byte | mask) : std::uint8_t(byte & ~mask);
    } else if (mode_ == 16) {
        std::uint8_t& p = ega_pixels_[std::size_t(y) * kCgaWidth + x];
        p = exclusive_or ? std::uint8_t(p ^ (colour & 0x0F)) : std::uint8_t(colour & 0x0F);
    }
}

// --- Characters ---

std::uint8_t* VideoAdapter::text_cell(int page, int row, int column) const {
    if (page < 0 || page >= kTextPages || row < 0 || row >= kRows || column < 0 || column >= kColumns) return nullptr;
    // A cell is two bytes, character then attribute: row 1, column 2 of page 0 is (80 + 2) * 2 =
    // 164 bytes into the window.
    return memory_ + kCgaAddress + std::uint32_t(page) * kTextPageSize + std::uint32_t(row * kColumns + column) * 2;
}

// Packs a cell into one byte per pixel row, the layout of the font, so that read_char() can
// compare it directly. The caller provides cell_height() bytes and a position on the screen.
void VideoAdapter::cell_bits(int row, int column, std::uint8_t* bits) const {
    int h = cell_height();
    for (int i = 0; i < h; ++i) {
        int y = row * h + i;
        if (mode_ == 6) {
            bits[i] = memory_[kCgaAddress + cga_row_offset(y) + std::uint32_t(column)];
        } else {
            const std::uint8_t* p = &ega_pixels_[std::size_t(y) * kCgaWidth + std::size_t(column) * 8];
            std::uint8_t b = 0;
            // Any colour but 0 counts as ink: pixels 0 5 5 0 0 0 0 0 become 0x60.
            for (int x = 0; x < 8; ++x) b = std::uint8_t((b << 1) | (p[x] != 0));
            bits[i] = b;
        }
    }
}

std::uint8_t VideoAdapter::read_char(int row, int column) const {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return 0;
    if (!graphics()) return text_cell(active_page_, row, column)[0];
    std::uint8_t bits[kEgaCell];
    cell_bits(row, column, bits);
    int h = cell_height();
    // Graphics modes store no character codes, so the cell is matched against the font. The lowest
    // code wins if two glyphs are alike, and a cell matching none reads as 0.
    for (int ch = 0; ch < 256; ++ch)
        if (std::memcmp(bits, glyph(h, std::uint8_t(ch)), std::size_t(h)) == 0) return std::uint8_t(ch);
    return 0;
}

std::uint8_t VideoAdapter::read_attribute(int row, int column) const {
    if (graphics()) return 0;
    const std::uint8_t* cell = text_cell(active_page_, row, column);
    return cell ? cell[1] : 0;
}

// Without the XOR bit the whole cell is replaced, its background pixels becoming 0. Callers check
// graphics() first, because whatever is not mode 6 is drawn as mode 16.
void VideoAdapter::draw_char(int row, int column, std::uint8_t ch, std::uint8_t colour) {
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
    int h = cell_height();
    const std::uint8_t* g = glyph(h, ch);
    bool exclusive_or = colour & kXorBit;
    for (int i = 0; i < h; ++i) {
        int y = row * h + i;
        if (mode_ == 6) {
            std::uint8_t ink = (colour & 1) ? g[i] : 0;
            std::uint8_t& byte = memory_[kCgaAddress + cga_row_offset(y) + std::uint32_t(column)];
            byte = exclusive_or ? std::uint8_t(byte ^ ink) : ink;
        } else {
            std::uint8_t* p = &ega_pixels_[std::size_t(y) * kCgaWidth + std::size_t(column) * 8];
            std::uint8_t c = colour & 0x0F;
            for (int x = 0; x < 8; ++x) {
                std::uint8_t ink = (g[i] & (0x80 >> x)) ? c : 0;
                p[x] = exclusive_or ? std::uint8_t(p[x] ^ ink) : ink;
            }
        }
    }
}

void VideoAdapter::write_chars(std::uint8_t ch, std::uint8_t colour, int page, std::uint16_t count,
                               bool with_attribute) {
    // A copy, so writing leaves the cursor where it was. Graphics modes have one page and ignore
    // the page argument.
    Cursor c = cursors_[graphics() ? active_page_ : page];
    if (graphics()) {
        // Graphics modes write along the cursor's row only.
        for (int i = 0; i < count && c.column + i < kColumns; ++i) draw_char(c.row, c.column + i, ch, colour);
        return;
    }
    std::uint8_t* cell = text_cell(page, c.row, c.column);
    if (!cell) return;
    // Text runs on across row ends but stops at the end of the page: from row 24, column 70, ten
    // cells are left.
    int room = kRows * kColumns - (c.row * kColumns + c.column);  // up to the end of the page
    for (int i = 0; i < count && i < room; ++i, cell += 2) {
        cell[0] = ch;
        if (with_attribute) cell[1] = colour;
    }
}

void VideoAdapter::teletype_at(std::uint8_t ch, std::uint8_t colour) {
    int page = active_page_;
    // A reference, unlike in write_chars(), because the teletype moves the cursor. Bell, backspace
    // and carriage return finish inside the switch; just a line feed or a wrap goes on to the row
    // step below.
    Cursor& c = cursors_[page];
    bool line_feed = false;
    switch (ch) {
    case 0x07:
        ++bells_;
        return;
    case 0x08:
        if (c.column > 0) --c.column;
        return;
    case 0x0D:
        c.column = 0;
        return;
    case 0x0A:
        line_feed = true;
        break;
    default:
        if (graphics()) {
            draw_char(c.row, c.column, ch, colour);
        } else if (std::uint8_t* cell = text_cell(page, c.row, c.column)) {
            cell[0] = ch;  // the teletype keeps the cell's attribute
        }
        // The wrap happens as soon as the last column is written, so a character in the bottom
        // right corner scrolls the screen at once.
        if (++c.column >= kColumns) {
            c.column = 0;
            line_feed = true;
        }
        break;
    }
    if (!line_feed) return;
    if (c.row < kRows - 1) {
        ++c.row;
        return;
    }
    // Below the bottom row: scroll the whole screen up one row. Text mode
    // blanks the new row with the attribute at the cursor, graphics with the
    // background.
    std::uint8_t fill = 0;
    // Read before scrolling, which overwrites the bottom row. After a wrap the column is already
    // 0, so the attribute comes from the start of that row.
    if (!graphics()) {
        const std::uint8_t* cell = text_cell(page, std::min<int>(c.row, kRows - 1), std::min<int>(c.column, kColumns - 1));
        fill = cell ? cell[1] : kBlankAttribute;
    }
    scroll_window(0, 0, kRows - 1, kColumns - 1, 1, fill, true);
    c.row = kRows - 1;
}

// --- Scrolling ---

void VideoAdapter::scroll_window(int top, int left, int bottom, int right, int lines, std::uint8_t fill, bool up) {
    // A window reaching past the last row or column is cut to the screen.
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kColumns - 1);
    if (top > bottom || left > right) return;
    int rows = bottom - top + 1;
    if (lines == 0 || lines > rows) lines = rows;  // 0 blanks the whole window
    int kept = rows - lines;
    // Rows are copied in the direction of the scroll so that each source is read before it is
    // overwritten. Scrolling rows 5 to 9 up by 2 keeps three: 7, 8 and 9 move to 5, 6 and 7, then
    // 9 and 8 are blanked.
    for (int i = 0; i < kept; ++i) {
        int to = up ? top + i : bottom - i;
        int from = up ? to + lines : to - lines;
        if (graphics()) {
            copy_cell_rows(to, from, left, right);
        } else {
            std::memmove(text_cell(active_page_, to, left), text_cell(active_page_, from, left),
                         std::size_t(right - left + 1) * 2);
        }
    }
    for (int i = 0; i < lines; ++i) {
        int row = up ? bottom - i : top + i;
        if (graphics()) {
            fill_cell_rows(row, left, right, fill);
        } else {
            std::uint8_t* cell = text_cell(active_page_, row, left);
            for (int col = left; col <= right; ++col, cell += 2) {
                cell[0] = ' ';
                cell[1] = fill;
            }
        }
    }
}

void VideoAdapter::copy_cell_rows(int to_row, int from_row, int left, int right) {
    int h = cell_height();
    // Copied one pixel row at a time, since neighbouring rows lie in different banks in mode 6. A
    // cell is one byte wide there and eight bytes in mode 16.
    for (int i = 0; i < h; ++i) {
        int to = to_row * h + i;
        int from = from_row * h + i;
        if (mode_ == 6) {
            std::memmove(memory_ + kCgaAddress + cga_row_offset(to) + left,
                         memory_ + kCgaAddress + cga_row_offset(from) + left, std::size_t(right - left + 1));
        } else {
            std::memmove(&ega_pixels_[std::size_t(to) * kCgaWidth + std::size_t(left) * 8],
                         &ega_pixels_[std::size_t(from) * kCgaWidth + std::size_t(left) * 8],
                         std::size_t(right - left + 1) * 8);
        }
    }
}

void VideoAdapter::fill_cell_rows(int row, int left, int right, std::uint8_t fill) {
    int h = cell_height();
    for (int i = 0; i < h; ++i) {
        int y = row * h + i;
        // The same fill looks different in the two modes: 0x07 sets the three right pixels of each
        // cell in mode 6, but gives every pixel colour 7 in mode 16.
        if (mode_ == 6) {
            // The BIOS stores the fill attribute as the byte of each row.
            std::memset(memory_ + kCgaAddress + cga_row_offset(y) + left, fill, std::size_t(right - left + 1));
        } else {
            std::memset(&ega_pixels_[std::size_t(y) * kCgaWidth + std::size_t(left) * 8], fill & 0x0F,
                        std::size_t(right - left + 1) * 8);
        }
    }
}

}  // namespace pc
