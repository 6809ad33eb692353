/*
 * Checks both directions of the terminal front end: bytes typed at a terminal become PC keys, and
 * the emulated PC's screen becomes bytes for a terminal. On the way out, read_screen takes a view
 * from the video adapter, compose_screen lays it out as a grid of cells, with draw_braille packing
 * 2x4 pixels into a character, and terminal_update writes the difference between two grids. The
 * screen tests drive a real adapter over a block of memory, through BIOS calls or by writing video
 * memory directly. The update tests replay the bytes on a small model terminal and compare what it
 * shows with the grid that was wanted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/captures/screen_watch.h"
#include "host/frontends/terminal_keys.h"
#include "host/frontends/terminal_screen.h"
#include "pc/platform.h"
#include "pc/video_adapter.h"

namespace {

using host::TerminalCell;
using host::TerminalGrid;
using Key = pc::Keyboard::Key;

// ---------------------------------------------------------------- keys

constexpr Key F(int n) { return {std::uint8_t(n <= 10 ? 0x3A + n : n == 11 ? 0x85 : 0x86), 0}; }
// Keys that type no character have an ASCII code of 0 and are told apart by their scan code.
constexpr Key kUp{0x48, 0}, kDown{0x50, 0}, kLeft{0x4B, 0}, kRight{0x4D, 0}, kHome{0x47, 0}, kEnd{0x4F, 0},
    kPgUp{0x49, 0}, kPgDn{0x51, 0}, kIns{0x52, 0}, kDel{0x53, 0};
constexpr Key kEnter{0x1C, '\r'}, kTab{0x0F, 9}, kBackspace{0x0E, 8}, kEsc{0x01, 27}, kSpace{0x39, ' '};
// A typed character has scan code 0 and is known by its ASCII code alone; the space and the
// control keys above carry both.
constexpr Key Char(char c) { return {0, std::uint8_t(c)}; }

// Keys are compared as this text, so a failed check prints the codes of both lists.
std::string show(const std::vector<Key>& keys) {
    std::string s;
    for (Key k : keys) s += "{" + std::to_string(k.scan) + "," + std::to_string(k.ascii) + "}";
    return s;
}

// Feeds the bytes in one piece to a fresh decoder and expects nothing to be held back. Input that
// ends in an unfinished sequence belongs in the tests further down, which call flush.
std::vector<Key> decode(const std::string& bytes) {
    host::TerminalKeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed(bytes, keys);
    EXPECT_FALSE(decoder.pending()) << "after " << bytes.substr(1);
    return keys;
}

struct KeyCase {
    const char* what;
    // A std::string and not a C string, because one case holds a zero byte and needs its length
    // given.
    std::string bytes;
    std::vector<Key> keys;
};

TEST(TerminalKeys, DecodesWhatCommonTerminalsSend) {
    // Modifiers are ignored: ESC [1;2P is plain F1. In the Enter case CR LF is one key, and the
    // LF, CR and CR after it are one each, four in all. A control character inside a sequence
    // drops the sequence but is still a key itself, and a sequence of 60 digits is swallowed up to
    // its final tilde, so the letter behind it gets through. The euro sign's literal is split
    // before the b, which would otherwise be read as part of the hexadecimal escape.
    const KeyCase cases[] = {
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F(1), F(2), F(3), F(4)}},
        {"xterm F5-F12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12)}},
        {"linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {F(1), F(2), F(3), F(4), F(5)}},
        {"rxvt F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {F(1), F(2), F(3), F(4)}},
        {"with modifiers", "\x1b[1;2P\x1b[15;5~\x1b[1;5A\x1bO2Q", {F(1), F(5), kUp, F(2)}},
        {"rxvt with modifiers", "\x1b[11^\x1b[7$", {F(1), kHome}},
        {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
        {"arrows, application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {kUp, kDown, kRight, kLeft}},
        {"Home and End", "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {kHome, kHome, kHome, kHome, kEnd, kEnd, kEnd, kEnd}},
        {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kIns, kDel, kPgUp, kPgDn}},
        {"Enter as CR, LF or CR LF", "\r\n\n\r\r", {kEnter, kEnter, kEnter, kEnter}},
        {"keypad Enter", "\x1bOM", {kEnter}},
        {"Backspace as DEL or BS", "\x7f\b", {kBackspace, kBackspace}},
        {"Tab, back tab, space", "\t\x1b[Z ", {kTab, {0x0F, 0}, kSpace}},
        {"printables", "aZ+?*/-~", {Char('a'), Char('Z'), Char('+'), Char('?'), Char('*'), Char('/'), Char('-'),
                                    Char('~')}},
        {"keypad in application mode", "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOp\x1bOy",
         {Char('+'), Char('-'), Char('*'), Char('/'), Char('0'), Char('9')}},
        {"Ctrl-C and Ctrl-Z", "\x03\x1a", {{0x2E, 3}, {0x2C, 26}}},
        {"keys run together", "f\x1bOPq", {Char('f'), F(1), Char('q')}},
        {"Escape before another key", "\x1bx\x1b\x1bOP", {kEsc, Char('x'), kEsc, F(1)}},
        {"reports and paste marks are no keys", "\x1b[200~\x1b[?1;2c\x1b[<0;3;4M\x1b[99~a", {Char('a')}},
        {"characters beyond ASCII are dropped", "a\xc3\xa9 \xe2\x82\xac" "b", {Char('a'), kSpace, Char('b')}},
        {"a control character cuts a sequence", "\x1b[1\r", {kEnter}},
        {"an endless sequence is dropped", "\x1b[" + std::string(60, '1') + "~a", {Char('a')}},
        {"Ctrl-Space types nothing", std::string("\0a", 2), {Char('a')}},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.what;
}

// An ESC byte may be the Escape key or the start of a sequence, so feed holds it and pending
// reports that. The caller decides when the wait is over and calls flush, which turns the byte
// into a key.
TEST(TerminalKeys, LoneEscapeWaitsForTheTimeout) {
    host::TerminalKeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed("\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.flush(keys);
    EXPECT_EQ(show(keys), show({kEsc}));
    EXPECT_FALSE(decoder.pending());
    keys.clear();
    decoder.flush(keys);  // nothing left over
    EXPECT_TRUE(keys.empty());
}

TEST(TerminalKeys, SequenceSplitAcrossReadsIsOneKey) {
    host::TerminalKeyDecoder decoder;
    std::vector<Key> keys;
    for (const char* part : {"\x1b", "[1", "7", "~"}) {
        // Runs before each part, so it proves that none of the incomplete prefixes produced a key;
        // the tilde alone completes F6.
        EXPECT_TRUE(keys.empty());
        decoder.feed(part, keys);
    }
    EXPECT_EQ(show(keys), show({F(6)}));
    EXPECT_FALSE(decoder.pending());
}

// When the wait ends in the middle of a sequence, the held bytes come out as separate keys, so
// Escape followed by a bracket typed by hand is not lost.
TEST(TerminalKeys, UnfinishedSequenceFlushesAsTyped) {
    host::TerminalKeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed("\x1b[", keys);
    EXPECT_TRUE(decoder.pending());
    decoder.flush(keys);
    EXPECT_EQ(show(keys), show({kEsc, Char('[')}));
}

// The decoder remembers across calls that a CR came last. The LF in the second read is therefore
// dropped, while the one after x counts as Enter, since the x has ended that memory.
TEST(TerminalKeys, LineFeedAfterCarriageReturnInLaterReadIsSwallowed) {
    host::TerminalKeyDecoder decoder;
    std::vector<Key> keys;
    decoder.feed("\r", keys);
    decoder.feed("\n", keys);
    decoder.feed("x\n", keys);
    EXPECT_EQ(show(keys), show({kEnter, Char('x'), kEnter}));
}

// ---------------------------------------------------------------- braille

const std::array<std::uint8_t, 16> kPalette = {host::kDefaultColour, 9, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Takes one byte a pixel, row after row, width times height in all. The palette shows pixel value
// 1 as colour 9, so a test can tell a colour that went through the palette from the raw pixel
// value.
TerminalGrid braille(const std::vector<std::uint8_t>& pixels, int width, int height, int columns, int rows) {
    TerminalGrid grid(columns, rows);
    host::draw_braille(pixels.data(), width, height, kPalette, columns, rows, grid);
    return grid;
}

TEST(TerminalBraille, EachPixelOfACellIsItsDot) {
    // (x, y) in a 2x4 cell -> the braille dot's bit (dots 1-2-3-7 left, 4-5-6-8 right).
    const struct {
        int x, y;
        char32_t ch;
    } dots[] = {{0, 0, 0x2801}, {0, 1, 0x2802}, {0, 2, 0x2804}, {0, 3, 0x2840},
                {1, 0, 0x2808}, {1, 1, 0x2810}, {1, 2, 0x2820}, {1, 3, 0x2880}};
    for (const auto& d : dots) {
        std::vector<std::uint8_t> pixels(8, 0);
        // The picture is two pixels wide, so a row starts every 2 bytes: the dot at (1, 3) is byte
        // 7.
        pixels[std::size_t(d.y * 2 + d.x)] = 1;
        TerminalGrid grid = braille(pixels, 2, 4, 1, 1);
        EXPECT_EQ(grid.at(0, 0).ch, d.ch) << d.x << "," << d.y;
        EXPECT_EQ(grid.at(0, 0).fg, 9);
    }
    TerminalGrid full = braille(std::vector<std::uint8_t>(8, 1), 2, 4, 1, 1);
    EXPECT_EQ(full.at(0, 0).ch, char32_t(0x28FF));
    TerminalGrid none = braille(std::vector<std::uint8_t>(8, 0), 2, 4, 1, 1);
    // A cell without dots is a plain space and not the empty braille character 0x2800.
    EXPECT_EQ(none.at(0, 0).ch, U' ');
    EXPECT_EQ(none.at(0, 0).bg, host::kDefaultColour);
}

TEST(TerminalBraille, KnownBitmapAtFullDetail) {
    // 6x8 pixels: a diagonal and a box corner, in 3x2 cells of a larger grid.
    const char* art[8] = {
        "X....X",  //
        ".X...X",  //
        "..X..X",  //
        "...X.X",  //
        "....XX",  //
        ".....X",  //
        "......",  //
        "XXXXXX",  //
    };
    // One byte for each character of the drawing, 1 for an X and 0 for a point.
    std::vector<std::uint8_t> pixels;
    for (const char* row : art)
        for (const char* p = row; *p; ++p) pixels.push_back(*p == 'X');
    // Six by eight pixels need 3x2 cells at one dot a pixel. The 10x10 cells offered leave room,
    // and the picture is not enlarged to fill them.
    TerminalGrid grid = braille(pixels, 6, 8, 10, 10);
    EXPECT_EQ(grid.at(0, 0).ch, char32_t(0x2800 + 0x01 + 0x10));         // (0,0) (1,1)
    EXPECT_EQ(grid.at(1, 0).ch, char32_t(0x2800 + 0x04 + 0x80));         // (2,2) (3,3)
    EXPECT_EQ(grid.at(2, 0).ch, char32_t(0x2800 + 0x08 + 0x10 + 0x20 + 0x80));  // column 5
    EXPECT_EQ(grid.at(0, 1).ch, char32_t(0x2800 + 0x80 + 0x40));         // bottom row
    EXPECT_EQ(grid.at(1, 1).ch, char32_t(0x2800 + 0x80 + 0x40));
    // Columns 4 and 5 of the lower half: both pixels of row 4 (0x01 and 0x08), the right one of
    // row 5 (0x10), and both of row 7 (0x40 and 0x80, together 0xC0).
    EXPECT_EQ(grid.at(2, 1).ch, char32_t(0x2800 + 0x01 + 0x08 + 0x10 + 0xC0));
    EXPECT_EQ(grid.at(3, 0).ch, U' ');  // nothing beyond the picture
    EXPECT_EQ(grid.at(0, 2).ch, U' ');
}

TEST(TerminalBraille, CellTakesTheColourOfMostDots) {
    // Row by row in pairs: colour 2 has three pixels and colour 3 has one.
    std::vector<std::uint8_t> pixels = {2, 2, 3, 0, 0, 2, 0, 0};
    TerminalGrid grid = braille(pixels, 2, 4, 1, 1);
    EXPECT_EQ(grid.at(0, 0).fg, 2);
    // A cell has a single foreground, so the pixel of colour 3 keeps its dot but is drawn in
    // colour 2.
    EXPECT_EQ(grid.at(0, 0).ch, char32_t(0x2800 + 0x01 + 0x08 + 0x02 + 0x20));
}

TEST(TerminalBraille, ScalesEachAxisOnItsOwnKeepingThinLines) {
    // 8x16 pixels into 2x2 cells: 4x8 dots, each 2x2 pixels.
    std::vector<std::uint8_t> pixels(8 * 16, 0);
    pixels[15 * 8 + 7] = 1;  // bottom right pixel
    pixels[0] = 1;           // top left
    // A dot is set if a pixel of its 2x2 block is lit, so single pixels survive the halving. The
    // pixel (7, 15) falls into dot (3, 7), which is the lower right dot, 0x80, of cell (1, 1).
    TerminalGrid grid = braille(pixels, 8, 16, 2, 2);
    EXPECT_EQ(grid.at(0, 0).ch, char32_t(0x2801));
    EXPECT_EQ(grid.at(1, 1).ch, char32_t(0x2880));
    EXPECT_EQ(grid.at(1, 0).ch, U' ');

    // 4x16 into 2x2: the width fits (one dot a pixel), the height is halved.
    std::vector<std::uint8_t> tall(4 * 16, 0);
    for (int y = 0; y < 16; ++y) tall[std::size_t(y * 4 + 3)] = 1;  // a vertical line in column 3
    // Scaling both axes by the same factor would have squeezed the width as well. Here column 3
    // stays dot column 3, the right half of the second cell, and the line fills all four dots of
    // it in both rows.
    TerminalGrid g2 = braille(tall, 4, 16, 2, 2);
    EXPECT_EQ(g2.at(0, 0).ch, U' ');
    EXPECT_EQ(g2.at(1, 0).ch, char32_t(0x2800 + 0x08 + 0x10 + 0x20 + 0x80));
    EXPECT_EQ(g2.at(1, 1).ch, char32_t(0x2800 + 0x08 + 0x10 + 0x20 + 0x80));
}

// ---------------------------------------------------------------- the screen

class TerminalScreen : public ::testing::Test {
protected:
    // Goes through the adapter's BIOS entry, function 0 with the mode in AL, as a program on the
    // PC would.
    void set_mode(int mode) {
        Regs r{};
        r.h.ah = 0x00;
        r.h.al = std::uint8_t(mode);
        video.bios(r);
    }
    // BIOS function 2 takes the row in DH and the column in DL, both counted from 0. The other
    // registers are zeroed, which selects page 0.
    void set_cursor(int row, int column) {
        Regs r{};
        r.h.ah = 0x02;
        r.h.dh = std::uint8_t(row);
        r.h.dl = std::uint8_t(column);
        video.bios(r);
    }
    // Writes at the cursor and moves it on, so tests set the cursor first where the position
    // matters. CR and LF in the text move the cursor as on a teletype.
    void type(const std::string& text) {
        for (char c : text) video.teletype(std::uint8_t(c));
    }
    // Video memory itself: what a test stores here reaches the screen without a BIOS call.
    std::uint8_t* cga() { return memory.data() + pc::VideoAdapter::kCgaAddress; }
    // The text of one row without its trailing blanks. Characters beyond ASCII, braille among
    // them, appear as a hash sign. A row of blanks gives an empty string, since the failed search
    // returns npos and adding 1 wraps it to 0.
    static std::string row_text(const TerminalGrid& grid, int row) {
        std::string s;
        for (int x = 0; x < grid.width; ++x) {
            char32_t c = grid.at(x, row).ch;
            s += c < 0x80 ? char(c) : '#';
        }
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    // Must stay ahead of the adapter: members are initialised in this order, and the adapter is
    // given the address of this 1 MiB block.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1 << 20);
    pc::VideoAdapter video{memory.data()};
};

TEST_F(TerminalScreen, ModeSixPixelsComeFromBothBanks) {
    set_mode(6);
    cga()[0] = 0x80;                    // (0, 0)
    // Even rows lie in the first bank and odd ones from 0x2000 on, 80 bytes each. Row 3 is the
    // second line of the odd bank, and the lowest bit of byte 2 is the last pixel of its group: 2
    // * 8 + 7 = 23.
    cga()[0x2000 + 80 * 1 + 2] = 0x01;  // odd row 3, x 23
    cga()[80 * 99 + 79] = 0x01;         // row 198, x 639
    host::ScreenView view = host::read_screen(video, host::Colours::Readable, false);
    ASSERT_TRUE(view.graphics);
    ASSERT_EQ(view.width, 640);
    ASSERT_EQ(view.height, 200);
    EXPECT_EQ(view.pixels[0], 1);
    EXPECT_EQ(view.pixels[3 * 640 + 23], 1);
    EXPECT_EQ(view.pixels[198 * 640 + 639], 1);
    // The three pixels were found above, so a sum of 3 shows that no other pixel is lit.
    int lit = 0;
    for (auto p : view.pixels) lit += p;
    EXPECT_EQ(lit, 3);

    // 320x50 cells hold 640x200 dots, one for each pixel. Pixel (23, 3) is then the lower right
    // dot of cell 11, and (639, 198) is the right dot of the third dot row in the last cell.
    TerminalGrid grid = host::compose_screen(view, 320, 50, "");
    EXPECT_EQ(grid.at(0, 0).ch, char32_t(0x2801));
    EXPECT_EQ(grid.at(11, 0).ch, char32_t(0x2880));
    EXPECT_EQ(grid.at(319, 49).ch, char32_t(0x2800 + 0x20));
    EXPECT_EQ(grid.at(0, 0).fg, host::kDefaultColour);  // readable: the terminal's own colours
}

// The watch compares with what it saw at its previous call, so a change is reported once and the
// next call finds nothing new. Pixels, cursor, colour select, mode and text are each changed in
// turn.
TEST_F(TerminalScreen, WatchSeesEachChangeThatShowsOnce) {
    host::ScreenWatch watch;
    set_mode(6);
    EXPECT_TRUE(watch.changed(video));  // the first look
    EXPECT_FALSE(watch.changed(video));
    cga()[pc::VideoAdapter::kOddBank + 5] = 0x01;  // a pixel of an odd row
    EXPECT_TRUE(watch.changed(video));
    EXPECT_FALSE(watch.changed(video));
    set_cursor(3, 7);
    EXPECT_TRUE(watch.changed(video));
    EXPECT_FALSE(watch.changed(video));
    Regs r{};
    r.h.ah = 0x0B;
    r.h.bl = 1;  // colour select: the foreground of mode 6
    video.bios(r);
    EXPECT_TRUE(watch.changed(video));
    EXPECT_FALSE(watch.changed(video));
    set_mode(3);
    EXPECT_TRUE(watch.changed(video));
    type("x");
    EXPECT_TRUE(watch.changed(video));
    EXPECT_FALSE(watch.changed(video));
    // Mode 16 keeps its pixels out of sight: never taken as unchanged.
    set_mode(16);
    EXPECT_TRUE(watch.changed(video));
    EXPECT_TRUE(watch.changed(video));
}

TEST_F(TerminalScreen, CgaColoursShowTheColourSelect) {
    set_mode(6);
    Regs r{};
    r.h.ah = 0x0B;
    r.h.bh = 0;
    r.h.bl = 1;  // blue foreground, as the system selects it
    video.bios(r);
    cga()[0] = 0xFF;
    host::ScreenView view = host::read_screen(video, host::Colours::Cga, false);
    // With the CGA colours, lit pixels take the selected foreground, blue, and the background is
    // black in empty cells too. The readable colours used in the other tests leave both to the
    // terminal.
    TerminalGrid grid = host::compose_screen(view, 320, 50, "");
    EXPECT_EQ(grid.at(0, 0).fg, 1);
    EXPECT_EQ(grid.at(0, 0).bg, 0);
    EXPECT_EQ(grid.at(100, 10).bg, 0);
}

TEST_F(TerminalScreen, ReadoutsAndLineStateInTheRowBelow) {
    set_mode(6);
    set_cursor(0, 0);
    type(" 1414 Hz\r\n 4000 lvl\r\n  6.0 dB\r\n");
    set_cursor(24, 0);
    type("    freq++  freq--");
    std::memset(cga() + 80 * 60, 0xFF, 80);  // a line across text row 15: no text there
    host::ScreenView view = host::read_screen(video, host::Colours::Readable);
    // The rows are trimmed and joined with bars in the order they stand on the screen, while the
    // two blanks inside the last one are kept.
    EXPECT_EQ(host::status_text(view), "1414 Hz | 4000 lvl | 6.0 dB | freq++  freq--");

    TerminalGrid grid = host::compose_screen(view, 330, 60, "line connected");
    // The picture takes rows 0 to 49, so the status goes into row 50. It is 44 characters long and
    // the line state 14, which leaves 330 - 44 - 14 = 272 blanks to push the state to the right
    // edge.
    EXPECT_EQ(row_text(grid, 50), "1414 Hz | 4000 lvl | 6.0 dB | freq++  freq--" + std::string(330 - 44 - 14, ' ') +
                                      "line connected");
    for (int row = 51; row < 60; ++row) EXPECT_EQ(row_text(grid, row), "");
    EXPECT_FALSE(grid.cursor_visible);
}

// At exactly 320x50 there is no row to spare. The picture is kept whole, and both the readouts and
// the line state are left out.
TEST_F(TerminalScreen, NoStatusRowWhenThePictureFillsTheTerminal) {
    set_mode(6);
    type("12345");
    TerminalGrid grid = host::compose_screen(host::read_screen(video, host::Colours::Readable), 320, 50, "up");
    EXPECT_EQ(grid.height, 50);
    EXPECT_NE(grid.at(0, 0).ch, U' ');  // the glyph of '1' in braille
    EXPECT_EQ(row_text(grid, 49), "");
}

TEST_F(TerminalScreen, SmallTerminalSaysWhatItNeedsAndScales) {
    set_mode(6);
    std::memset(cga() + 0x2000 + 80 * 99, 0xFF, 80);  // the bottom pixel row, 199
    host::ScreenView view = host::read_screen(video, host::Colours::Readable);
    TerminalGrid grid = host::compose_screen(view, 100, 30, "");
    // The size asked for is the 50 rows of the picture plus one for the status row.
    std::string message = "Terminal too small: needs 320x51, has 100x30; scaled view";
    EXPECT_EQ(row_text(grid, 29).substr(0, message.size()), message);
    EXPECT_TRUE(grid.at(0, 29).reverse);
    // 200x116 dots: the bottom line ends in the last dot row of picture row 28, and spans every column.
    for (int x = 0; x < 100; ++x) EXPECT_EQ(grid.at(x, 28).ch, char32_t(0x2800 + 0x40 + 0x80)) << x;
    // The row above stays blank, so the one lit pixel row was not smeared over more than one row
    // of cells.
    EXPECT_EQ(row_text(grid, 27), "");
}

TEST_F(TerminalScreen, ModeSixteenInColour) {
    set_mode(16);
    // Plots through BIOS function 0x0C, with the colour in AL, x in CX and y in DX, because this
    // mode's pixels are not within reach of cga().
    auto plot = [&](int x, int y, int colour) {
        Regs r{};
        r.h.ah = 0x0C;
        r.h.al = std::uint8_t(colour);
        r.x.cx = std::uint16_t(x);
        r.x.dx = std::uint16_t(y);
        video.bios(r);
    };
    plot(0, 0, 4);
    plot(1, 0, 4);
    plot(0, 1, 2);
    plot(639, 349, 15);
    host::ScreenView view = host::read_screen(video, host::Colours::Readable, false);
    EXPECT_EQ(host::full_columns(view), 320);
    // 350 pixel rows at four a cell make 87.5, rounded up to 88, so the last cell row is half
    // used.
    EXPECT_EQ(host::full_rows(view), 88);
    TerminalGrid grid = host::compose_screen(view, 320, 89, "");
    // Two of the three pixels have colour 4, which outvotes the single one of colour 2.
    EXPECT_EQ(grid.at(0, 0), (TerminalCell{char32_t(0x2800 + 0x01 + 0x08 + 0x02), 4, host::kDefaultColour, false}));
    // The last cell row holds only pixel rows 348 and 349; (639, 349) is its right dot of row two.
    EXPECT_EQ(grid.at(319, 87).ch, char32_t(0x2800 + 0x10));
    EXPECT_EQ(grid.at(319, 87).fg, host::kDefaultColour);  // white in the terminal's own colour
}

TEST_F(TerminalScreen, TextModeCellsWithAttributes) {
    set_mode(3);
    // Text mode keeps two bytes for each of the 80 columns, first the character and then its
    // attribute. The attribute's low four bits are the ink and the bits above them the paper, so
    // 0x1E is ink 14 on paper 1.
    auto put = [&](int row, int column, std::uint8_t ch, std::uint8_t attribute) {
        cga()[(row * 80 + column) * 2] = ch;
        cga()[(row * 80 + column) * 2 + 1] = attribute;
    };
    put(0, 0, 'A', 0x07);
    put(0, 1, 'B', 0x70);  // reverse video
    put(0, 2, 'C', 0x11);  // ink on equal paper: hidden
    put(0, 3, 0xC4, 0x1E); // a box line, yellow on blue
    put(24, 79, 'Z', 0x07);
    set_cursor(2, 5);

    // The readable colours turn ordinary grey on black into the terminal's own pair and black on
    // grey into the same pair reversed. Ink equal to its paper becomes a blank, so hidden text
    // stays hidden.
    host::ScreenView readable = host::read_screen(video, host::Colours::Readable);
    TerminalGrid grid = host::compose_screen(readable, 80, 26, "");
    EXPECT_EQ(grid.at(0, 0), (TerminalCell{U'A', host::kDefaultColour, host::kDefaultColour, false}));
    EXPECT_EQ(grid.at(1, 0), (TerminalCell{U'B', host::kDefaultColour, host::kDefaultColour, true}));
    EXPECT_EQ(grid.at(2, 0).ch, U' ');
    EXPECT_EQ(grid.at(3, 0).ch, char32_t(0x2500));
    EXPECT_EQ(grid.at(79, 24).ch, U'Z');
    EXPECT_TRUE(grid.cursor_visible);
    EXPECT_EQ(grid.cursor_row, 2);
    EXPECT_EQ(grid.cursor_column, 5);

    // The CGA colours keep the numbers of the attribute as they are. 25 rows fit the text exactly,
    // without a status row.
    TerminalGrid coloured = host::compose_screen(host::read_screen(video, host::Colours::Cga), 80, 25, "");
    EXPECT_EQ(coloured.at(3, 0), (TerminalCell{char32_t(0x2500), 14, 1, false}));
    EXPECT_EQ(coloured.at(0, 0), (TerminalCell{U'A', 7, 0, false}));
}

TEST_F(TerminalScreen, SmallTerminalShowsTheTopLeftOfTextMode) {
    set_mode(3);
    set_cursor(0, 0);
    type("Please enter frequency");
    set_cursor(0, 22);
    // Text is cut and not scaled: the first 70 columns stay, and the last row gives way to the
    // message. The cursor at column 22 is within that part and stays visible.
    TerminalGrid grid = host::compose_screen(host::read_screen(video, host::Colours::Readable), 70, 20, "");
    EXPECT_EQ(row_text(grid, 0), "Please enter frequency");
    std::string message = "Terminal too small: needs 80x26, has 70x20; top left part";
    EXPECT_EQ(row_text(grid, 19).substr(0, message.size()), message);
    EXPECT_TRUE(grid.cursor_visible);

    set_cursor(0, 75);  // beyond the columns shown
    grid = host::compose_screen(host::read_screen(video, host::Colours::Readable), 70, 20, "");
    EXPECT_FALSE(grid.cursor_visible);
}

// ---------------------------------------------------------------- updates

// A terminal that understands what terminal_update writes.
class FakeTerminal {
public:
    FakeTerminal(int columns, int rows) : screen(columns, rows) {}

    // Takes the bytes one control sequence or one character at a time. Position and style carry
    // over to the next call, as on a real terminal, so an update that relies on a wrong idea of
    // them shows up later.
    void apply(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] == '\x1b') {
                ASSERT_EQ(bytes[i + 1], '[');
                // A sequence runs to its first byte from 0x40 to 0x7E; what lies between the
                // bracket and that byte are its parameters.
                std::size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
                ASSERT_LT(end, bytes.size());
                control(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
                continue;
            }
            auto c = static_cast<unsigned char>(bytes[i]);
            ASSERT_GE(c, 0x20) << "control character in the output";
            // The first byte of a UTF-8 character tells how many follow, and each of those adds
            // six bits. The full braille cell is E2 A3 BF: two follow, and 2, 0x23 and 0x3F
            // combine to 0x28FF.
            int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k <= extra; ++k) code = (code << 6) | (bytes[i + std::size_t(k)] & 0x3F);
            i += std::size_t(extra) + 1;
            ASSERT_TRUE(row >= 0 && row < screen.height && column >= 0 && column < screen.width)
                << "writing outside the screen at " << row << "," << column;
            TerminalCell& cell = screen.at(column, row);
            // The style replaces the whole cell, character included, so the character has to be
            // set after it.
            cell = style;
            cell.ch = code;
            // At the right edge the position stays put, so the update has to move the cursor
            // itself to reach the next row.
            if (column < screen.width - 1) ++column;  // no autowrap
        }
    }

    TerminalGrid screen;
    int row = 0, column = 0;
    bool cursor_visible = true;
    TerminalCell style;

private:
    void control(const std::string& params, char final) {
        if (final == 'H') {
            int r = 0, c = 0;
            ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &r, &c), 2);
            // Terminals count rows and columns from 1, the grid from 0.
            row = r - 1;
            column = c - 1;
        } else if (final == 'm') {
            std::size_t start = 0;
            // Running up to and including the length gives empty parameters one pass, in which
            // atoi returns 0 and the style is reset.
            while (start <= params.size()) {
                std::size_t end = params.find(';', start);
                if (end == std::string::npos) end = params.size();
                int n = std::atoi(params.substr(start, end - start).c_str());
                // ANSI and CGA number the colours with red and blue swapped: 31 is red, which is
                // colour 4 here. The bright codes add 8, so 93 is 8 + 6 = 14, yellow.
                static const int cga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
                if (n == 0) style = TerminalCell{};
                else if (n == 7) style.reverse = true;
                else if (n >= 30 && n <= 37) style.fg = std::uint8_t(cga_of_ansi[n - 30]);
                else if (n >= 90 && n <= 97) style.fg = std::uint8_t(8 + cga_of_ansi[n - 90]);
                else if (n >= 40 && n <= 47) style.bg = std::uint8_t(cga_of_ansi[n - 40]);
                else if (n >= 100 && n <= 107) style.bg = std::uint8_t(8 + cga_of_ansi[n - 100]);
                else ADD_FAILURE() << "SGR " << n;
                start = end + 1;
            }
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
            cursor_visible = final == 'h';
        } else if (params == "?2026" && (final == 'h' || final == 'l')) {
            // synchronised update
        } else {
            // A control that this model does not know fails the test and is not skipped.
            ADD_FAILURE() << "unexpected control " << params << final;
        }
    }
};

// A blank's foreground is invisible; everything else must match.
void expect_shows(const FakeTerminal& terminal, const TerminalGrid& wanted) {
    for (int y = 0; y < wanted.height; ++y)
        for (int x = 0; x < wanted.width; ++x) {
            TerminalCell a = terminal.screen.at(x, y), b = wanted.at(x, y);
            // A reversed blank is excluded, because there the foreground fills the cell and can be
            // seen.
            if (b.ch == U' ' && !b.reverse) a.fg = b.fg;
            ASSERT_EQ(a, b) << "cell " << x << "," << y;
        }
    EXPECT_EQ(terminal.cursor_visible, wanted.cursor_visible);
    // Where a hidden cursor stands cannot be seen, so its position is left unchecked.
    if (wanted.cursor_visible) {
        EXPECT_EQ(terminal.row, wanted.cursor_row);
        EXPECT_EQ(terminal.column, wanted.cursor_column);
    }
}

// Fills about the given share of the cells and leaves the others as default blanks. The generator
// is passed by reference, so successive calls give different grids.
TerminalGrid random_grid(std::mt19937& random, int columns, int rows, double density) {
    TerminalGrid grid(columns, rows);
    std::uniform_real_distribution<double> chance(0, 1);
    for (TerminalCell& cell : grid.cells) {
        if (chance(random) >= density) continue;
        cell.ch = char32_t(0x2800 + random() % 256);
        cell.fg = std::uint8_t(random() % 3 == 0 ? host::kDefaultColour : random() % 16);
        cell.bg = std::uint8_t(random() % 2 == 0 ? host::kDefaultColour : random() % 8);
        cell.reverse = random() % 5 == 0;
    }
    return grid;
}

TEST(TerminalUpdate, FirstUpdateWritesEveryCellWithoutClearing) {
    std::mt19937 random(7);
    TerminalGrid wanted = random_grid(random, 40, 12, 0.3);
    FakeTerminal terminal(40, 12);
    for (TerminalCell& cell : terminal.screen.cells) cell.ch = U'x';  // whatever was there
    // A null pointer says that nothing is known about what the terminal shows. The cells were
    // filled with x beforehand, so one left unwritten would be noticed.
    std::string bytes = host::terminal_update(nullptr, wanted);
    // The bytes must start and end with the marks of a synchronised update, so a terminal that
    // supports it shows the frame at once. Clearing first is ruled out below, since the cells are
    // all overwritten anyway.
    EXPECT_EQ(bytes.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "\x1b[?2026l");
    EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
    terminal.apply(bytes);
    expect_shows(terminal, wanted);
}

TEST(TerminalUpdate, UnchangedGridWritesNothing) {
    std::mt19937 random(3);
    TerminalGrid grid = random_grid(random, 30, 10, 0.5);
    EXPECT_EQ(host::terminal_update(&grid, grid), "");
    grid.cursor_visible = true;
    grid.cursor_row = 3;
    TerminalGrid same = grid;
    // The cursor is equal in both grids too. Even the synchronised update marks are left out when
    // there is nothing to write.
    EXPECT_EQ(host::terminal_update(&grid, same), "");
}

TEST(TerminalUpdate, WritesOnlyTheChangedCells) {
    TerminalGrid shown(80, 25);
    TerminalGrid wanted = shown;
    wanted.at(5, 2).ch = U'a';
    wanted.at(7, 2).ch = U'b';   // close by: one run, the cell between rewritten
    wanted.at(60, 2).ch = U'c';  // far: a cursor move
    std::string bytes = host::terminal_update(&shown, wanted);
    // Column 5 of row 2 is 3;6 counted from 1. Rewriting the one blank in between takes fewer
    // bytes than another cursor move.
    EXPECT_NE(bytes.find("\x1b[3;6H\x1b[0ma b"), std::string::npos) << bytes;
    // The character follows the move directly, as the style set for the first run still holds.
    EXPECT_NE(bytes.find("\x1b[3;61Hc"), std::string::npos) << bytes;
    EXPECT_LT(bytes.size(), 60u);
}

TEST(TerminalUpdate, BlanksNeedNoColourSwitch) {
    TerminalGrid shown(20, 1);
    TerminalGrid wanted = shown;
    // Full braille cells and blanks alternate on the same blue background, and one blank gets a
    // foreground of its own.
    for (int x = 0; x < 8; ++x) {
        wanted.at(x, 0).ch = x % 2 ? U' ' : char32_t(0x28FF);
        wanted.at(x, 0).fg = 14;
        wanted.at(x, 0).bg = 1;
    }
    wanted.at(1, 0).fg = 3;  // a blank's foreground does not show
    std::string bytes = host::terminal_update(&shown, wanted);
    std::size_t count = 0;
    // The letter m ends a style sequence and occurs nowhere else in these bytes, so counting it
    // counts the style switches.
    for (std::size_t at = bytes.find("m"); at != std::string::npos; at = bytes.find("m", at + 1)) ++count;
    EXPECT_EQ(count, 2u) << bytes;  // one style for the run, one reset at its end
    EXPECT_NE(bytes.find("\x1b[0;93;44m"), std::string::npos);
}

TEST(TerminalUpdate, SuccessiveRandomFramesEndAsWanted) {
    std::mt19937 random(11);
    FakeTerminal terminal(50, 14);
    TerminalGrid shown = random_grid(random, 50, 14, 0.4);
    terminal.apply(host::terminal_update(nullptr, shown));
    expect_shows(terminal, shown);
    // The terminal is kept over all frames, so a mistake in the assumed style or position can
    // surface in a later one. The share of changed cells rises from about 0.05 to 0.63.
    for (int frame = 0; frame < 30; ++frame) {
        TerminalGrid wanted = shown;
        TerminalGrid noise = random_grid(random, 50, 14, 0.05 + 0.02 * frame);
        // Takes over the filled cells of the noise and about one in 40 of its blanks, so frames
        // erase cells as well as write them.
        for (std::size_t i = 0; i < wanted.cells.size(); ++i)
            if (noise.cells[i].ch != U' ' || random() % 40 == 0) wanted.cells[i] = noise.cells[i];
        wanted.cursor_visible = frame % 3 == 0;
        // The position changes while the cursor is hidden too, and must still be right once it is
        // shown again.
        wanted.cursor_row = int(random() % 14);
        wanted.cursor_column = int(random() % 50);
        terminal.apply(host::terminal_update(&shown, wanted));
        expect_shows(terminal, wanted);
        // The next update starts from the grid that the terminal was just found to show.
        shown = wanted;
    }
}

TEST(TerminalUpdate, NewSizeRedrawsEverything) {
    TerminalGrid small(10, 5);
    TerminalGrid large(20, 8);
    large.at(19, 7).ch = U'z';
    FakeTerminal terminal(20, 8);
    for (TerminalCell& cell : terminal.screen.cells) cell.ch = U'x';
    // The grids differ in size, so the old one is no basis for a difference, and cells equal in
    // both are written as well. The x in each cell of the terminal would otherwise remain.
    terminal.apply(host::terminal_update(&small, large));
    expect_shows(terminal, large);
}

TEST(TerminalUpdate, CursorShownWhereTheTextCursorIs) {
    TerminalGrid shown(80, 25);
    TerminalGrid wanted = shown;
    wanted.cursor_visible = true;
    wanted.cursor_row = 3;
    wanted.cursor_column = 34;
    std::string bytes = host::terminal_update(&shown, wanted);
    // With no cell changed there is no style switch, just a move to row 4, column 35 counted from
    // 1, and the command that shows the cursor.
    EXPECT_EQ(bytes, "\x1b[?2026h\x1b[4;35H\x1b[?25h\x1b[?2026l");
    TerminalGrid hidden = wanted;
    hidden.cursor_visible = false;
    // Hiding needs no move, since the position no longer matters.
    EXPECT_EQ(host::terminal_update(&wanted, hidden), "\x1b[?2026h\x1b[?25l\x1b[?2026l");
}

}  // namespace
