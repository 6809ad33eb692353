// The video adapter against the documented CGA memory layout and video BIOS
// behaviour, driven directly on a 1 MiB memory without a machine.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/font.h"
#include "pc/platform.h"
#include "pc/screen_image.h"
#include "pc/video_adapter.h"
#include "tests/support/bios_regs.h"

namespace {

using pc::VideoAdapter;

// Segment B800h as a linear address; the tests use it as an index into the flat memory, so it has
// to stay below the 100000h bytes the fixture allocates.
constexpr std::uint32_t kCga = 0xB8000;
// One byte per pixel row, top row first. A mode 6 text cell is exactly one byte wide, so these
// bytes can be compared directly with screen memory.
constexpr std::uint8_t kGlyphA[8] = {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00};

// Each test gets a fresh fixture, so cursors, bell count and memory start over. Tests drive the
// adapter through BIOS registers or teletype(), then check the result either in raw memory or
// through the BIOS read functions.
class VideoTest : public ::testing::Test {
protected:
    // Must be declared before the adapter: members are initialised in declaration order, and the
    // adapter takes the pointer to this buffer. Resizing the vector later could leave that pointer
    // dangling.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x100000, 0);
    VideoAdapter video{memory.data()};

    // The adapter gets the registers by reference and answers in them, so the returned copy holds
    // the results of the call. Arguments left out go in as zero, which selects page 0 wherever BH
    // is the page.
    Regs call(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
        Regs r = test_support::bios_regs(ah, al, bx, cx, dx);
        video.bios(r);
        return r;
    }
    void set_mode(std::uint8_t mode) { call(0x00, mode); }
    // The page goes in BH, the row in DH and the column in DL: row 3, column 10 gives DX = 030Ah.
    void set_cursor(int row, int column, int page = 0) {
        call(0x02, 0, std::uint16_t(page << 8), 0, std::uint16_t(row << 8 | column));
    }
    VideoAdapter::Cursor get_cursor(int page = 0) {
        Regs r = call(0x03, 0, std::uint16_t(page << 8));
        return {r.h.dh, r.h.dl};
    }
    // The casts keep 16 bits, so coordinates up to FFFFh reach the adapter unchanged and its own
    // range check is what gets tested.
    void put_pixel(int x, int y, std::uint8_t colour) { call(0x0C, colour, 0, std::uint16_t(x), std::uint16_t(y)); }
    std::uint8_t read_pixel(int x, int y) { return call(0x0D, 0, 0, std::uint16_t(x), std::uint16_t(y)).h.al; }
    // Function 08h reads at the cursor, so this moves the cursor of page 0 and leaves it there.
    // Check any cursor position a test cares about before calling it.
    std::uint8_t read_char_at(int row, int column) {
        set_cursor(row, column);
        return call(0x08).h.al;
    }
    // Goes straight to teletype() without passing a colour; tests that need one call function 0Eh
    // instead. The cast keeps character codes above 127 from turning negative.
    void type(const std::string& text) {
        for (char ch : text) video.teletype(std::uint8_t(ch));
    }
    std::uint8_t* cga() { return memory.data() + kCga; }
    // The byte of mode 6 memory holding pixel row y of text cell column `column`.
    std::uint8_t cga_byte(int y, int column) { return cga()[(y % 2) * 0x2000 + 80 * (y / 2) + column]; }
    // Text mode cell (row, column) of page 0: character, then attribute.
    std::uint8_t* cell(int row, int column) { return cga() + (row * 80 + column) * 2; }
};

// --- Mode set and video state ---

TEST_F(VideoTest, ModeSetClearsTheScreenAndHomesEveryCursor) {
    set_mode(6);
    // Dirties the full 16 KB, including the bytes no pixel row uses, because the mode set is
    // expected to clear those as well.
    std::memset(cga(), 0xA5, 0x4000);
    // Gives each of the eight pages a different non-zero position, so a mode set that homed just
    // the active page would be caught.
    for (int page = 0; page < 8; ++page) set_cursor(3 + page, 10 + page, page);

    // Setting the mode that is already active must still clear; it may not be skipped as a change
    // to the same mode.
    set_mode(6);
    for (std::size_t i = 0; i < 0x4000; ++i) ASSERT_EQ(cga()[i], 0) << "offset " << i;
    for (int page = 0; page < 8; ++page) {
        EXPECT_EQ(get_cursor(page).row, 0);
        EXPECT_EQ(get_cursor(page).column, 0);
    }

    set_mode(3);
    // Text modes clear to a blank with attribute 07h, not to zero, and across the whole 16 KB
    // rather than just the 4000 bytes of one 80x25 screen.
    for (std::size_t i = 0; i < 0x4000; i += 2) {
        ASSERT_EQ(cga()[i], ' ') << "offset " << i;
        ASSERT_EQ(cga()[i + 1], 0x07) << "offset " << i;
    }
}

TEST_F(VideoTest, ModeSetWithBit7KeepsTheMemory) {
    set_mode(6);
    cga()[123] = 0x5A;
    // 86h is mode 6 with bit 7 set. The bit asks for memory to be kept and is not part of the mode
    // number, so mode() reports 6.
    set_mode(0x86);
    EXPECT_EQ(video.mode(), 6);
    EXPECT_EQ(cga()[123], 0x5A);
}

TEST_F(VideoTest, ModeTheAdapterLacksChangesNothing) {
    set_mode(6);
    cga()[5] = 0x81;
    // An unsupported mode must be refused before anything is cleared; the byte written above would
    // otherwise be lost.
    set_mode(4);
    EXPECT_EQ(video.mode(), 6);
    EXPECT_EQ(cga()[5], 0x81);
}

TEST_F(VideoTest, VideoStateReportsModeColumnsAndPage) {
    // The casts give the braced list a single element type of std::uint8_t, matching AL. Mode 16
    // is 10h.
    for (std::uint8_t mode : {std::uint8_t(3), std::uint8_t(6), std::uint8_t(16)}) {
        set_mode(mode);
        Regs r = call(0x0F);
        EXPECT_EQ(r.h.al, mode);
        EXPECT_EQ(r.h.ah, 80);
        EXPECT_EQ(r.h.bh, 0);
    }
}

TEST_F(VideoTest, ScreenSizeFollowsTheMode) {
    // All three modes hold 25 text rows: 200 / 8 = 25 and 350 / 14 = 25.
    struct Case {
        std::uint8_t mode;
        int height, cell;
    } cases[] = {{3, 200, 8}, {6, 200, 8}, {16, 350, 14}};
    for (const Case& c : cases) {
        set_mode(c.mode);
        EXPECT_EQ(video.width(), 640);
        EXPECT_EQ(video.height(), c.height);
        EXPECT_EQ(video.cell_height(), c.cell);
    }
}

TEST_F(VideoTest, CursorIsKeptPerPage) {
    // No mode has been set here, so cursor storage has to work on a newly built adapter too. Page
    // 1 is never written and must still read row 0.
    set_cursor(24, 79, 0);
    set_cursor(5, 7, 3);
    EXPECT_EQ(get_cursor(0).row, 24);
    EXPECT_EQ(get_cursor(0).column, 79);
    EXPECT_EQ(get_cursor(3).row, 5);
    EXPECT_EQ(get_cursor(3).column, 7);
    EXPECT_EQ(get_cursor(1).row, 0);
}

// --- Mode 6 memory and pixels ---

TEST_F(VideoTest, Mode6PixelLandsAtTheDocumentedByteAndBit) {
    // Even rows start at offset 0 and odd rows at 2000h, 80 bytes per row within a bank, with the
    // leftmost pixel in bit 7. Pixel (320, 3) is thus 2000h + 80 * 1 + 320 / 8 = 2000h + 120, mask
    // 80h; pixel (5, 2) is byte 80, mask 80h >> 5 = 04h.
    struct Case {
        int x, y;
        std::uint32_t offset;
        std::uint8_t mask;
    } cases[] = {
        {0, 0, 0x0000, 0x80},          {7, 0, 0x0000, 0x01},   {8, 0, 0x0001, 0x80},
        {639, 0, 79, 0x01},            {0, 1, 0x2000, 0x80},   {5, 2, 80, 0x04},
        {320, 3, 0x2000 + 80 + 40, 0x80}, {639, 198, 80 * 99 + 79, 0x01}, {639, 199, 0x2000 + 80 * 99 + 79, 0x01},
    };
    for (const Case& c : cases) {
        // Setting the mode inside the loop wipes the pixel of the previous case; the scan below
        // expects a single non-zero byte.
        set_mode(6);
        put_pixel(c.x, c.y, 1);
        for (std::uint32_t i = 0; i < 0x4000; ++i) {
            std::uint8_t expected = i == c.offset ? c.mask : 0;
            ASSERT_EQ(cga()[i], expected) << "pixel " << c.x << "," << c.y << " offset " << i;
        }
        EXPECT_EQ(read_pixel(c.x, c.y), 1);
    }
}

TEST_F(VideoTest, Mode6ReadPixelSeesMemoryWrittenDirectly) {
    set_mode(6);
    cga()[0x2000 + 80 * 10 + 3] = 0x21;  // row 21, pixels 26 and 31
    for (int x = 24; x < 32; ++x) EXPECT_EQ(read_pixel(x, 21), (x == 26 || x == 31) ? 1 : 0) << x;
    // Row 20 lies in the other bank, so this fails if reading ignores the low bit of y.
    EXPECT_EQ(read_pixel(26, 20), 0);
}

TEST_F(VideoTest, Mode6PixelColourUsesBit0AndBit7ForExclusiveOr) {
    // The steps run in order on one pixel, so each result depends on the one before. 80h
    // exclusive-ors with 0 and leaves the pixel at 1; FFh exclusive-ors with 1 and turns the 1
    // left by 83h into 0.
    struct Step {
        std::uint8_t colour;
        std::uint8_t after;
    } steps[] = {
        {0x01, 1}, {0x81, 0}, {0x81, 1}, {0x80, 1}, {0x00, 0}, {0x03, 1}, {0x02, 0}, {0x83, 1}, {0xFF, 0},
    };
    set_mode(6);
    for (const Step& s : steps) {
        put_pixel(100, 50, s.colour);
        EXPECT_EQ(read_pixel(100, 50), s.after) << "colour " << int(s.colour);
        // Pixel 100 is in byte 100 / 8 = 12, and 100 % 8 = 4 gives the mask 80h >> 4 = 08h.
        EXPECT_EQ(cga_byte(50, 12) & 0x08, s.after ? 0x08 : 0);
        EXPECT_EQ(cga_byte(50, 12) & ~0x08, 0);  // neighbours untouched
    }
}

TEST_F(VideoTest, PixelsOffTheScreenAreDropped) {
    set_mode(6);
    // Without a range check these would land in real memory: x = 640 on row 0 computes to byte 80,
    // the start of row 2, and y = 200 to byte 8000, behind the visible rows of the even bank.
    for (auto [x, y] : {std::pair{640, 0}, {0, 200}, {0xFFFF, 0}, {0, 0xFFFF}}) {
        put_pixel(x, y, 1);
        EXPECT_EQ(read_pixel(x, y), 0);
    }
    for (std::size_t i = 0; i < 0x4000; ++i) ASSERT_EQ(cga()[i], 0) << i;
    // The first byte past the 16 KB window must not be hit either.
    EXPECT_EQ(memory[kCga + 0x4000], 0);
}

TEST_F(VideoTest, Mode16PixelsHoldSixteenColoursWithExclusiveOr) {
    set_mode(16);
    put_pixel(639, 349, 12);
    EXPECT_EQ(read_pixel(639, 349), 12);
    // Bit 7 selects exclusive-or and the low four bits hold the colour: 12 ^ 5 = 9.
    put_pixel(639, 349, 0x85);
    EXPECT_EQ(read_pixel(639, 349), 12 ^ 5);
    put_pixel(639, 349, 0x1E);  // only the four colour bits count
    EXPECT_EQ(read_pixel(639, 349), 14);
    // Row 349 is the last one, so this write is dropped and reads back as 0.
    put_pixel(0, 350, 3);
    EXPECT_EQ(read_pixel(0, 350), 0);
    EXPECT_EQ(read_pixel(638, 349), 0);
    set_mode(16);
    EXPECT_EQ(read_pixel(639, 349), 0);
}

TEST_F(VideoTest, PixelFunctionsDoNothingInTextMode) {
    set_mode(3);
    // In text mode the same memory holds characters and attributes, so a pixel written here would
    // corrupt the first cell.
    put_pixel(0, 0, 1);
    EXPECT_EQ(read_pixel(0, 0), 0);
    EXPECT_EQ(cell(0, 0)[0], ' ');
    EXPECT_EQ(cell(0, 0)[1], 0x07);
}

// --- Colour select ---

TEST_F(VideoTest, BackgroundAndPaletteCallsSetTheColourSelectRegister) {
    set_mode(6);
    EXPECT_EQ(video.colour_select(), 0x3F);  // the BIOS starts 640x200 with a white foreground
    // BH = 0 replaces the low five bits with BL. The check masks with 1Fh because the palette bit,
    // bit 5, is dealt with by the next call.
    call(0x0B, 0, 0x0001);                   // background 1
    EXPECT_EQ(video.colour_select() & 0x1F, 0x01);
    call(0x0B, 0, 0x0100);  // palette 0
    EXPECT_EQ(video.colour_select(), 0x01);
    call(0x0B, 0, 0x0101);  // palette 1 sets bit 5 only
    EXPECT_EQ(video.colour_select(), 0x21);
    // The low bits become 0Eh while bit 5 survives from the palette call: 20h | 0Eh = 2Eh.
    call(0x0B, 0, 0x000E);
    EXPECT_EQ(video.colour_select(), 0x2E);
    // A mode set reloads the register, so colours chosen earlier do not carry over.
    set_mode(3);
    EXPECT_EQ(video.colour_select(), 0x30);
}

// --- Teletype in mode 6 ---

TEST_F(VideoTest, Mode6TeletypeDrawsTheGlyphAtTheCursorAndMovesRight) {
    set_mode(6);
    set_cursor(3, 10);
    type("A");
    // Text row 3 starts at pixel row 3 * 8 = 24, and text column 10 is byte 10 of each pixel row.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cga_byte(24 + i, 10), kGlyphA[i]) << "glyph row " << i;
    EXPECT_EQ(cga_byte(24, 11), 0);
    EXPECT_EQ(get_cursor().row, 3);
    EXPECT_EQ(get_cursor().column, 11);
}

TEST_F(VideoTest, TeletypeControlCharacters) {
    // Carriage return changes just the column and line feed just the row, which is why "ABC\n"
    // ends at (1, 3) and needs a "\r" to reach the left edge. Backspace stops at column 0.
    struct Case {
        const char* text;
        int row, column;
    } cases[] = {
        {"AB", 0, 2},       {"AB\b", 0, 1},     {"\b", 0, 0},          {"ABC\r", 0, 0},
        {"ABC\n", 1, 3},    {"AB\r\nC", 1, 1},  {"\a", 0, 0},          {"\n\n\n", 3, 0},
    };
    for (std::uint8_t mode : {std::uint8_t(6), std::uint8_t(3), std::uint8_t(16)}) {
        for (const Case& c : cases) {
            // Also homes the cursor, so each case starts from (0, 0).
            set_mode(mode);
            type(c.text);
            EXPECT_EQ(get_cursor().row, c.row) << "mode " << int(mode) << " " << c.text;
            EXPECT_EQ(get_cursor().column, c.column) << "mode " << int(mode) << " " << c.text;
        }
    }
}

TEST_F(VideoTest, BellIsCountedAndNotDrawn) {
    set_mode(6);
    type("\a\a");
    EXPECT_EQ(video.bells(), 2u);
    for (std::size_t i = 0; i < 0x4000; ++i) ASSERT_EQ(cga()[i], 0);
}

TEST_F(VideoTest, BackspaceDoesNotEraseAndCharacterOverwrites) {
    set_mode(6);
    // Backspace merely moves the cursor; the 'A' then replaces the whole cell, background pixels
    // included, so nothing of the 'W' may shine through.
    type("W\bA");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cga_byte(i, 0), kGlyphA[i]);
    EXPECT_EQ(get_cursor().column, 1);
}

TEST_F(VideoTest, Mode6TeletypeWrapsAfterColumn79) {
    set_mode(6);
    set_cursor(2, 79);
    // The first 'A' fills the last cell of row 2 (pixel row 16) and the second goes to column 0 of
    // row 3 (pixel row 24).
    type("AA");
    EXPECT_EQ(cga_byte(16, 79), kGlyphA[0]);
    EXPECT_EQ(cga_byte(24, 0), kGlyphA[0]);
    EXPECT_EQ(get_cursor().row, 3);
    EXPECT_EQ(get_cursor().column, 1);
}

TEST_F(VideoTest, Mode6TeletypeScrollsBelowRow24) {
    set_mode(6);
    type("A");  // row 0, scrolls off
    set_cursor(1, 5);
    type("A");
    set_cursor(24, 0);
    // The 'A' moves the cursor to column 1, and the line feed scrolls instead of going to row 25.
    // The column is kept, so the cursor ends at (24, 1).
    type("A\n");
    EXPECT_EQ(get_cursor().row, 24);
    EXPECT_EQ(get_cursor().column, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cga_byte(i, 0), 0) << "row 0 scrolled away";
        EXPECT_EQ(cga_byte(i, 5), kGlyphA[i]) << "row 1 moved to row 0";
        EXPECT_EQ(cga_byte(23 * 8 + i, 0), kGlyphA[i]) << "row 24 moved to row 23";
    }
    for (int y = 192; y < 200; ++y)
        for (int column = 0; column < 80; ++column) ASSERT_EQ(cga_byte(y, column), 0) << "new bottom row";
}

TEST_F(VideoTest, WrapOnTheBottomRowScrolls) {
    set_mode(6);
    set_cursor(24, 79);
    // The 'A' fills the last cell of the screen, and the wrap moves everything up, so it is found
    // on row 23 while 'B' starts the new bottom row.
    type("AB");
    EXPECT_EQ(get_cursor().row, 24);
    EXPECT_EQ(get_cursor().column, 1);
    EXPECT_EQ(cga_byte(23 * 8, 79), kGlyphA[0]);
    EXPECT_EQ(read_char_at(24, 0), 'B');
}

TEST_F(VideoTest, TeletypeColourBit7DrawsExclusiveOr) {
    set_mode(6);
    // BL = 81h is colour 1 with the exclusive-or bit. Drawing the same glyph twice at the same
    // cell cancels out, leaving it blank.
    call(0x0E, 'A', 0x0081);
    set_cursor(0, 0);
    call(0x0E, 'A', 0x0081);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cga_byte(i, 0), 0);
    set_cursor(0, 0);
    // Puts a normal glyph in the cell again, so the colour 0 call below has something to erase.
    type("A");
    set_cursor(0, 0);
    call(0x0E, 'A', 0x0000);  // colour 0: the whole cell in background
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cga_byte(i, 0), 0);
}

// --- Teletype in mode 3 ---

TEST_F(VideoTest, Mode3TeletypeWritesCharactersAndKeepsAttributes) {
    set_mode(3);
    set_cursor(2, 78);
    // Function 09h leaves the cursor where it was, so the text typed next starts at (2, 78) and
    // runs over these same three cells.
    call(0x09, 'x', 0x001E, 3);  // three cells with attribute 1Eh, wrapping to row 3
    EXPECT_EQ(cell(3, 0)[1], 0x1E);
    type("Hi!");
    EXPECT_EQ(cell(2, 78)[0], 'H');
    EXPECT_EQ(cell(2, 79)[0], 'i');
    EXPECT_EQ(cell(3, 0)[0], '!');
    for (auto [r, c] : {std::pair{2, 78}, {2, 79}, {3, 0}}) EXPECT_EQ(cell(r, c)[1], 0x1E);
    EXPECT_EQ(cell(3, 1)[0], ' ');
    EXPECT_EQ(get_cursor().row, 3);
    EXPECT_EQ(get_cursor().column, 1);
}

TEST_F(VideoTest, Mode3TeletypeScrollsWithTheAttributeAtTheCursor) {
    set_mode(3);
    cell(0, 0)[0] = 'T';
    cell(1, 0)[0] = 'U';
    cell(24, 0)[0] = 'B';
    // Just the cell under the cursor gets 4Fh; the rest of row 24 still has 07h. The new bottom
    // row must therefore take its fill from the cursor's cell rather than copy the old row's
    // attributes.
    cell(24, 0)[1] = 0x4F;
    set_cursor(24, 0);
    type("\n");
    EXPECT_EQ(cell(0, 0)[0], 'U');
    EXPECT_EQ(cell(23, 0)[0], 'B');
    EXPECT_EQ(cell(23, 0)[1], 0x4F);
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(cell(24, c)[0], ' ');
        EXPECT_EQ(cell(24, c)[1], 0x4F);
    }
    EXPECT_EQ(get_cursor().row, 24);
    EXPECT_EQ(get_cursor().column, 0);
}

// --- Scroll and clear ---

TEST_F(VideoTest, ClearWindowInTextModeFillsWithTheAttribute) {
    set_mode(3);
    // Changes the characters alone, so cells outside the window keep attribute 07h from the mode
    // set.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) cell(r, c)[0] = 'z';
    // AL = 0 blanks the whole window instead of scrolling it. CX holds the top left corner, DX the
    // bottom right, both inclusive, and BH the fill attribute.
    call(0x06, 0, 0x7000, 0x0205, 0x0409);  // rows 2-4, columns 5-9, attribute 70h
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            bool inside = r >= 2 && r <= 4 && c >= 5 && c <= 9;
            ASSERT_EQ(cell(r, c)[0], inside ? ' ' : 'z') << r << "," << c;
            ASSERT_EQ(cell(r, c)[1], inside ? 0x70 : 0x07) << r << "," << c;
        }
}

TEST_F(VideoTest, ScrollUpAndDownMoveTheWindowsRows) {
    set_mode(3);
    // Labels each row with its own letter, 'a' for row 0 to 'y' for row 24, so a letter tells
    // which row it came from.
    for (int r = 0; r < 25; ++r) cell(r, 1)[0] = std::uint8_t('a' + r);
    // Row r takes row r + 2: row 8 gets 'k' from row 10, and rows 9 and 10 have no source inside
    // the window and are blanked. Row 11 is outside and keeps 'l'.
    call(0x06, 2, 0x0700, 0x0000, 0x0A4F);  // rows 0-10 up by 2
    EXPECT_EQ(cell(0, 1)[0], 'c');
    EXPECT_EQ(cell(8, 1)[0], 'k');
    EXPECT_EQ(cell(9, 1)[0], ' ');
    EXPECT_EQ(cell(10, 1)[0], ' ');
    EXPECT_EQ(cell(11, 1)[0], 'l');
    // Moving down, row 24 takes 'x' from row 23 and 'y' drops out. Rows must be copied from the
    // bottom up, or 'u' would be repeated through the window.
    call(0x07, 1, 0x0700, 0x1400, 0x184F);  // rows 20-24 down by 1
    EXPECT_EQ(cell(20, 1)[0], ' ');
    EXPECT_EQ(cell(21, 1)[0], 'u');
    EXPECT_EQ(cell(24, 1)[0], 'x');
}

TEST_F(VideoTest, ClearWholeScreenInMode6) {
    set_mode(6);
    std::memset(cga(), 0xFF, 0x4000);
    call(0x06, 0, 0x0000, 0x0000, 0x184F);
    for (int y = 0; y < 200; ++y)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(cga_byte(y, c), 0) << y << "," << c;
    // Bytes 8000..8191 of each bank are not on the screen and stay as they were.
    EXPECT_EQ(cga()[8000], 0xFF);
    EXPECT_EQ(cga()[0x2000 + 8191], 0xFF);
}

TEST_F(VideoTest, ScrollWindowInMode6MovesEightPixelRowsPerTextRow) {
    set_mode(6);
    set_cursor(5, 3);
    type("A");
    // Row 5 moves to row 4, that is, pixel rows 40-47 to 32-39. Each pixel row changes its offset
    // within its bank but stays in the same bank, since 8 is even.
    call(0x06, 1, 0x0000, 0x0402, 0x0604);  // rows 4-6, columns 2-4, up by one
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cga_byte(32 + i, 3), kGlyphA[i]);
        EXPECT_EQ(cga_byte(40 + i, 3), 0);
    }
}

TEST_F(VideoTest, ScrollWindowPastTheScreenIsClipped) {
    set_mode(3);
    // The window starts at (24, 0) and asks for row 255, column 255; it must end at (24, 79),
    // whose cell is at bytes 3998 and 3999. One column further would already be byte 4000.
    call(0x06, 0, 0x1F00, 0x1800, 0xFFFF);
    EXPECT_EQ(cell(24, 79)[1], 0x1F);
    EXPECT_EQ(memory[kCga + 4000], ' ');  // the next page's first cell untouched
    EXPECT_EQ(memory[kCga + 4001], 0x07);
}

// --- Reading characters back (function 08h) ---

TEST_F(VideoTest, Mode6ReadCharRecognisesTeletypeText) {
    set_mode(6);
    const std::string text = "Hello, World! F1 Scope 1234";
    set_cursor(7, 2);
    type(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t expected = text[i] == ' ' ? 0 : std::uint8_t(text[i]);  // blank cells match glyph 0
        EXPECT_EQ(read_char_at(7, 2 + int(i)), expected) << i;
    }
}

TEST_F(VideoTest, ReadCharRecognisesEveryGlyphInBothGraphicsModes) {
    for (std::uint8_t mode : {std::uint8_t(6), std::uint8_t(16)}) {
        set_mode(mode);
        // The 256 codes take up rows 0 to 3, the last one at row 3, column 15, so no scrolling
        // gets in the way.
        for (int ch = 0; ch < 256; ++ch) {
            int row = ch / 80, column = ch % 80;
            set_cursor(row, column);
            call(0x0A, std::uint8_t(ch), 0x000F, 1);
            // Blank cells all look alike, so codes 20h and FFh cannot be told from code 0 and read
            // back as 0.
            std::uint8_t expected = (ch == 0x20 || ch == 0xFF) ? 0 : std::uint8_t(ch);  // the blank glyphs
            ASSERT_EQ(read_char_at(row, column), expected) << "mode " << int(mode) << " char " << ch;
        }
    }
}

TEST_F(VideoTest, ReadCharOfACellMatchingNoGlyphIsZero) {
    set_mode(6);
    set_cursor(0, 0);
    type("A");
    // The bottom row of this glyph is empty, so the extra pixel makes a pattern that no longer
    // matches. The result 0 is the same as for a blank cell, so callers cannot tell the two apart.
    put_pixel(7, 7, 1);
    EXPECT_EQ(read_char_at(0, 0), 0);
}

TEST_F(VideoTest, Mode3ReadCharReturnsCharacterAndAttribute) {
    set_mode(3);
    cell(12, 40)[0] = 'Q';
    cell(12, 40)[1] = 0x2C;
    set_cursor(12, 40);
    Regs r = call(0x08);
    EXPECT_EQ(r.h.al, 'Q');
    EXPECT_EQ(r.h.ah, 0x2C);
}

TEST_F(VideoTest, Mode16TeletypeUsesFourteenPixelCells) {
    set_mode(16);
    set_cursor(1, 2);
    type("A");
    // Cell (1, 2) starts at pixel (2 * 8, 1 * 14) = (16, 14). Ink is expected in colour 7, which
    // teletype() uses here when given no colour.
    for (int i = 0; i < 14; ++i)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(read_pixel(16 + x, 14 + i), (pc::kFont8x14[std::size_t('A')][i] & (0x80 >> x)) ? 7 : 0) << i << "," << x;
    // Pixel row 13 is the last one of text row 0 and must stay clear of the glyph below it.
    EXPECT_EQ(read_pixel(16, 13), 0);
    EXPECT_EQ(read_char_at(1, 2), 'A');
    set_cursor(24, 0);
    type("B");  // the bottom row ends at pixel row 349
    EXPECT_EQ(read_char_at(24, 0), 'B');
}

// --- Rendering and screen text ---

TEST_F(VideoTest, RenderMode6InReadableAndCgaColours) {
    set_mode(6);
    call(0x0B, 0, 0x0001);  // the system's background 1
    // Clears the palette bit, leaving 01h in the register. In mode 6 its low bits colour the
    // foreground, so the CGA rendering shows set pixels in blue on black, while the readable one
    // stays white on black.
    call(0x0B, 0, 0x0100);
    put_pixel(10, 11, 1);
    pc::ScreenImage readable = pc::render_screen(video);
    ASSERT_EQ(readable.width, 640);
    ASSERT_EQ(readable.height, 200);
    // Three bytes per pixel with no padding between rows.
    ASSERT_EQ(readable.rgb.size(), 640u * 200 * 3);
    EXPECT_EQ(readable.at(10, 11), 0xFFFFFFu);
    EXPECT_EQ(readable.at(11, 11), 0x000000u);
    pc::ScreenImage cga = pc::render_screen(video, pc::DisplayColours::Cga);
    EXPECT_EQ(cga.at(10, 11), 0x0000AAu);  // foreground blue
    EXPECT_EQ(cga.at(10, 10), 0x000000u);
    call(0x0B, 0, 0x000E);
    EXPECT_EQ(pc::render_screen(video, pc::DisplayColours::Cga).at(10, 11), 0xFFFF55u);
}

TEST_F(VideoTest, RenderTextModeWithAttributes) {
    set_mode(3);
    cell(0, 0)[0] = 0xDB;  // full block
    cell(0, 0)[1] = 0x1E;  // yellow on blue
    // With attribute 70h the ink is black on light grey, so the blank pixels are the bright ones.
    cell(0, 1)[0] = 'A';
    cell(0, 1)[1] = 0x70;  // reverse video
    cell(1, 0)[0] = 0xDB;
    cell(1, 0)[1] = 0x44;  // invisible: same colours
    pc::ScreenImage cga = pc::render_screen(video, pc::DisplayColours::Cga);
    EXPECT_EQ(cga.at(3, 3), 0xFFFF55u);
    EXPECT_EQ(cga.at(8 + 0, 0), 0xAAAAAAu);  // 'A' row 0 starts blank
    EXPECT_EQ(cga.at(8 + 2, 0), 0x000000u);  // and has ink at column 2
    EXPECT_EQ(cga.at(3, 11), 0xAA0000u);
    // The readable colours reduce attributes to black and white but keep their meaning: 70h stays
    // reversed, and 44h, with equal foreground and background, stays invisible and comes out
    // black.
    pc::ScreenImage readable = pc::render_screen(video);
    EXPECT_EQ(readable.at(3, 3), 0xFFFFFFu);
    EXPECT_EQ(readable.at(8 + 0, 0), 0xFFFFFFu);
    EXPECT_EQ(readable.at(8 + 2, 0), 0x000000u);
    EXPECT_EQ(readable.at(3, 11), 0x000000u);
    EXPECT_EQ(readable.at(100, 100), 0x000000u);  // blank cells, attribute 07h
}

TEST_F(VideoTest, RenderMode16InEgaColours) {
    set_mode(16);
    put_pixel(0, 349, 4);
    put_pixel(639, 0, 9);
    pc::ScreenImage image = pc::render_screen(video, pc::DisplayColours::Cga);
    ASSERT_EQ(image.height, 350);
    EXPECT_EQ(image.at(0, 349), 0xAA0000u);
    EXPECT_EQ(image.at(639, 0), 0x5555FFu);
    EXPECT_EQ(image.at(1, 349), 0x000000u);
    // Here the register recolours pixels of value 0, unlike mode 6 where it colours the set ones.
    // The readable rendering ignores it but keeps the other colours, so pixel (0, 349) is still
    // red.
    call(0x0B, 0, 0x0001);  // background becomes blue on a real adapter only
    EXPECT_EQ(pc::render_screen(video, pc::DisplayColours::Cga).at(1, 349), 0x0000AAu);
    EXPECT_EQ(pc::render_screen(video).at(1, 349), 0x000000u);
    EXPECT_EQ(pc::render_screen(video).at(0, 349), 0xAA0000u);
}

TEST_F(VideoTest, ScreenTextReadsTheRowsAsFunction08hDoes) {
    set_mode(6);
    type("F1 Scope  F2 Spectrum");
    set_cursor(24, 70);
    type("end");
    set_cursor(12, 0);
    type("x");
    // Pixel row 96 is the top of text row 12. The cell matches no glyph any more, counts as blank,
    // and the row comes out empty.
    put_pixel(0, 96, 1);  // spoils the 'x'
    std::vector<std::string> rows = pc::screen_text(video);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "F1 Scope  F2 Spectrum");
    // Blanks before the text are kept as spaces so columns line up, while those after it are
    // trimmed.
    EXPECT_EQ(rows[24], std::string(70, ' ') + std::string("end"));
    EXPECT_EQ(rows[12], "");
    EXPECT_EQ(rows[1], "");
}

TEST_F(VideoTest, ScreenTextGivesCodePage437AsUtf8) {
    set_mode(3);
    cell(0, 0)[0] = 0xB3;  // box vertical
    cell(0, 1)[0] = 0xE6;  // micro
    cell(0, 2)[0] = 0x01;  // smiley
    cell(0, 3)[0] = 'k';
    // Code 0 becomes a space. The '.' after it keeps that space from being trimmed as the end of
    // the row.
    cell(0, 4)[0] = 0x00;
    cell(0, 5)[0] = '.';
    EXPECT_EQ(pc::screen_text(video)[0], "\u2502\u00B5\u263Ak .");
}

}  // namespace
