#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

union Regs;

namespace pc {

// The display adapter and its video BIOS: CGA modes 6 (640x200, two colours)
// and 3 (80x25 text) in the 16 KiB window at B8000h, EGA mode 16 (640x350,
// 16 colours), interrupt 10h and teletype output in 8x8 (or 8x14) cells.
//
// Mode 6 memory: one bit a pixel, MSB leftmost, 80 bytes a row; even rows at
// B8000h + 80 * (y / 2), odd rows at BA000h + 80 * (y / 2). Mode 3: a
// character and an attribute byte per cell, pages of 4 KiB. Mode 16 keeps its
// pixels in the adapter (the plotter reaches them through the BIOS only).
class VideoAdapter {
public:
    static constexpr std::uint32_t kCgaAddress = 0xB8000;
    static constexpr std::size_t kCgaSize = 0x4000;
    static constexpr std::uint32_t kOddBank = 0x2000;
    static constexpr std::uint32_t kTextPageSize = 0x1000;
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    static constexpr int kPages = 8;        // cursor positions the BIOS keeps
    static constexpr int kTextPages = 4;    // 80x25 pages in 16 KiB
    static constexpr std::uint8_t kConsoleColour = 7;  // what DOS passes in BL for its output

    struct Cursor {
        std::uint8_t row = 0;
        std::uint8_t column = 0;
    };

    // `memory` is the machine's 1 MiB address space.
    explicit VideoAdapter(std::uint8_t* memory);
    ~VideoAdapter();

    // Interrupt 10h: functions 00h, 02h, 03h, 06h, 07h, 08h, 09h, 0Ah, 0Bh,
    // 0Ch, 0Dh, 0Eh, 0Fh. Other functions leave the registers as they are.
    void bios(Regs& regs);
    // Function 0Eh at the active page: how DOS console output reaches the screen.
    void teletype(std::uint8_t ch);

    int mode() const;
    bool graphics() const;
    // The screen in pixels: 640x200 in modes 6 and 3, 640x350 in mode 16.
    int width() const;
    int height() const;
    // Pixel rows of a text cell: 8, or 14 in mode 16.
    int cell_height() const;

    // The CGA colour-select register (port 3D9h) as the BIOS last wrote it.
    // In mode 6 its low four bits are the foreground colour.
    std::uint8_t colour_select() const { return colour_select_; }
    // EGA palette register `index` (0..15) as a 16-colour (IRGB) value.
    std::uint8_t ega_palette(int index) const { return ega_palette_[index & 15]; }
    // The colour of a pixel in modes 6 and 16, as function 0Dh reads it; 0
    // outside the screen and in text mode.
    std::uint8_t pixel(int x, int y) const;
    // The 16 KiB of CGA memory at B8000h.
    const std::uint8_t* cga_memory() const { return memory_ + kCgaAddress; }

    // The character at text cell (row, column) of the active page, as function
    // 08h reads it: from memory in text mode; in graphics modes the first
    // glyph of the font that matches the cell's pixels, or 0 when none does.
    std::uint8_t read_char(int row, int column) const;
    // The attribute there in text mode, 0 in graphics modes.
    std::uint8_t read_attribute(int row, int column) const;

    Cursor cursor(int page) const { return cursors_[page & (kPages - 1)]; }
    int active_page() const { return active_page_; }
    // How many BEL characters the teletype received (the BIOS beeps).
    std::uint64_t bells() const { return bells_; }

private:
    void set_mode(std::uint8_t al);
    void clear_memory();
    void set_colour(std::uint8_t bh, std::uint8_t bl);
    void scroll(const Regs& regs, bool up);
    void scroll_window(int top, int left, int bottom, int right, int lines, std::uint8_t fill, bool up);
    void write_chars(std::uint8_t ch, std::uint8_t colour, int page, std::uint16_t count, bool with_attribute);
    void draw_char(int row, int column, std::uint8_t ch, std::uint8_t colour);
    void teletype_at(std::uint8_t ch, std::uint8_t colour);
    void put_pixel(std::uint16_t x, std::uint16_t y, std::uint8_t colour);
    std::uint8_t* text_cell(int page, int row, int column) const;
    // Glyph rows of the cell, one byte each, a bit set where the pixel is not 0.
    void cell_bits(int row, int column, std::uint8_t* bits) const;
    void fill_cell_rows(int row, int left, int right, std::uint8_t fill);
    void copy_cell_rows(int to_row, int from_row, int left, int right);

    std::uint8_t* memory_;
    int mode_ = 3;
    int active_page_ = 0;
    std::array<Cursor, kPages> cursors_{};
    std::uint8_t colour_select_ = 0x30;
    std::array<std::uint8_t, 16> ega_palette_{};
    std::vector<std::uint8_t> ega_pixels_;  // mode 16: one colour (0..15) a pixel
    std::uint64_t bells_ = 0;
};

}  // namespace pc
