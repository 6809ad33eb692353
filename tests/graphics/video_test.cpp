/*
 * Runs the row-first video routines inside an emulated PC and checks what they leave behind in the
 * adapter's registers, cursors, memory and pixels. The routines are called in a program passed to
 * `run`, and the results are read afterwards from the machine or from variables the program
 * captured by reference. Coordinates here are (row, column) pairs, while the adapter's own pixel
 * access takes x first, so `lit_pixels` swaps them once for the graphics tests. A machine keeps
 * its mode and screen from one `run` to the next, which the clearing and line tests depend on.
 */
#include "graphics/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "pc/machine.h"
#include "pc/platform.h"

namespace {

using Cell = std::pair<int, int>;  // row, column
using CellSet = std::set<Cell>;

// The pixels of the adapter's screen that are not 0, as (row, column).
CellSet lit_pixels(const pc::VideoAdapter& video) {
    // Colour is lost here: any nonzero pixel counts as lit, so a test that cares about the colour
    // has to read the pixel itself.
    CellSet cells;
    for (int y = 0; y < video.height(); ++y)
        for (int x = 0; x < video.width(); ++x)
            if (video.pixel(x, y) != 0) cells.insert({y, x});
    return cells;
}

// Adapts a program without a result to `Machine::run`, whose callable here returns 0. It can be
// called again on the same machine to continue from the state the last program left.
void run(pc::Machine& machine, const std::function<void()>& program) {
    machine.run([&] {
        program();
        return 0;
    });
}

TEST(VideoSetMode, SetsTheModeThenBackgroundThenPalette) {
    struct Case {
        std::int16_t mode, palette, background;
        int expected_mode;
        std::uint8_t colour_select;  // background in bits 0-4, palette in bit 5
    };
    const Case cases[] = {
        {6, 0, 1, 6, 0x01},
        {6, 1, 0, 6, 0x20},
        {6, 0, 14, 6, 0x0E},
        {3, 0, 0, 3, 0x00},
        {16, 0, 0, 16, 0x00},
        // Only the low bytes reach the BIOS.
        {0x0106, 0x0200, 0x0302, 6, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new machine for each case, so no register value can carry over from the case before.
        pc::Machine machine;
        run(machine, [&] { video_set_mode(c.mode, c.palette, c.background); });
        EXPECT_EQ(machine.video().mode(), c.expected_mode);
        // The mode set resets the colour-select register, so these values
        // also show that it came first.
        EXPECT_EQ(machine.video().colour_select(), c.colour_select);
    }
}

TEST(VideoSetMode, ClearsTheScreen) {
    pc::Machine machine;
    // Filled before the mode set, so that the zeros found later can only come from it. The 0x4000
    // bytes cover both 8000-byte banks and the 192 undisplayed bytes after each.
    std::memset(machine.memory() + 0xB8000, 0xFF, 0x4000);
    run(machine, [] { video_set_mode(6, 0, 1); });
    const std::uint8_t* screen = machine.video().cga_memory();
    for (int i = 0; i < 0x4000; ++i) ASSERT_EQ(screen[i], 0) << i;
}

TEST(VideoCursor, SetAndReadBackRowFirst) {
    struct Case {
        std::int16_t row, column;
        std::int16_t read_row, read_column;
    };
    // In the last case 200 is the byte 0xC8, which would come back as -56 if it were
    // sign-extended.
    const Case cases[] = {
        {24, 0, 24, 0},
        {3, 79, 3, 79},
        {0x0105, 0x0207, 5, 7},      // the high bytes do not reach the BIOS
        {200, 250, 200, 250},        // bytes read back widen without sign
    };
    for (const Case& c : cases) {
        pc::Machine machine;
        // No case expects -1, so an output that is never written fails the comparison.
        std::int16_t row = -1, column = -1;
        run(machine, [&] {
            video_set_cursor(c.row, c.column, 0);
            video_get_cursor(row, column, 0);
        });
        EXPECT_EQ(machine.video().cursor(0).row, std::uint8_t(c.read_row));
        EXPECT_EQ(machine.video().cursor(0).column, std::uint8_t(c.read_column));
        EXPECT_EQ(row, c.read_row);
        EXPECT_EQ(column, c.read_column);
    }
}

TEST(VideoCursor, EachPageKeepsItsOwnCursor) {
    pc::Machine machine;
    std::int16_t row0 = -1, column0 = -1, row1 = -1, column1 = -1;
    // Both cursors are set before either is read: with one shared cursor, page 0 would read back
    // as (4, 9).
    run(machine, [&] {
        video_set_mode(3, 0, 0);
        video_set_cursor(10, 20, 0);
        video_set_cursor(4, 9, 1);
        video_get_cursor(row0, column0, 0);
        video_get_cursor(row1, column1, 1);
    });
    EXPECT_EQ(std::make_pair(row0, column0), std::make_pair(std::int16_t(10), std::int16_t(20)));
    EXPECT_EQ(std::make_pair(row1, column1), std::make_pair(std::int16_t(4), std::int16_t(9)));
}

TEST(VideoCursor, OutputAppearsAtTheCursor) {
    pc::Machine machine;
    run(machine, [] {
        video_set_mode(3, 0, 0);
        video_set_cursor(12, 40, 0);
        dos_printf("Hi");
    });
    EXPECT_EQ(machine.video().read_char(12, 40), 'H');
    EXPECT_EQ(machine.video().read_char(12, 41), 'i');
}

TEST(VideoClear, BlanksTheWholeTextScreenWithTheAttribute) {
    pc::Machine machine;
    std::uint8_t* text = machine.memory() + 0xB8000;
    run(machine, [&] {
        video_set_mode(3, 0, 0);
        // A cell is a character byte followed by its attribute byte. The fill runs past the
        // visible 80 * 25 * 2 = 4000 bytes, so that a clear that goes too far shows.
        for (int i = 0; i < 0x4000; i += 2) {
            text[i] = 'X';
            text[i + 1] = 0x70;
        }
        video_clear(0x1E);
    });
    for (int cell = 0; cell < 80 * 25; ++cell) {
        ASSERT_EQ(text[2 * cell], ' ') << cell;
        ASSERT_EQ(text[2 * cell + 1], 0x1E) << cell;
    }
    EXPECT_EQ(text[4000], 'X');  // the next page is not part of the window
}

TEST(VideoClear, BlanksTheGraphicsScreen) {
    pc::Machine machine;
    run(machine, [] {
        video_set_mode(6, 0, 1);
        video_set_cursor(24, 0, 0);
        dos_printf("level++ level--");
        video_line(0, 0, 199, 639, 1);
    });
    // Without this check the test would pass on a screen where nothing had been drawn.
    ASSERT_FALSE(lit_pixels(machine.video()).empty());
    run(machine, [] { video_clear(0); });
    EXPECT_TRUE(lit_pixels(machine.video()).empty());
}

TEST(VideoPixel, RowFirstInEveryGraphicsMode) {
    struct Case {
        std::int16_t mode, row, column, colour;
    };
    // The first case reads the same with row and column swapped, hence the condition below. The
    // swapped reads of (1, 9) and (250, 3) fall on the screen, on dark pixels; those of the far
    // corners fall outside it.
    const Case cases[] = {{6, 0, 0, 1}, {6, 199, 639, 1}, {6, 1, 9, 1}, {16, 349, 639, 5}, {16, 250, 3, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        pc::Machine machine;
        std::int16_t read = -1, read_transposed = -1;
        run(machine, [&] {
            video_set_mode(c.mode, 0, 0);
            video_put_pixel(c.row, c.column, c.colour, 0);
            read = video_read_pixel(c.row, c.column, 0);
            read_transposed = video_read_pixel(c.column, c.row, 0);
        });
        EXPECT_EQ(read, c.colour);
        EXPECT_EQ(lit_pixels(machine.video()), (CellSet{{c.row, c.column}}));
        if (c.row != c.column) {
            EXPECT_EQ(read_transposed, 0);
        }
    }
}

TEST(VideoPixel, Mode6PixelLandsInItsBankBit) {
    pc::Machine machine;
    run(machine, [] {
        video_set_mode(6, 0, 1);
        video_put_pixel(3, 10, 1, 0);  // odd row 3: second bank, row 1 of it; column 10: byte 1, bit 5
    });
    const std::uint8_t* screen = machine.video().cga_memory();
    EXPECT_EQ(screen[0x2000 + 80 + 1], 0x20);
}

TEST(VideoGetPage, ReturnsThePageNotTheMode) {
    pc::Machine machine;
    std::int16_t page = -1;
    // Mode 6 is chosen because it differs from page 0, so returning the wrong one of the two is
    // noticed.
    run(machine, [&] {
        video_set_mode(6, 0, 1);
        page = video_get_page();
    });
    EXPECT_EQ(page, 0);
}

// One line from (r0, c0) to (r1, c1), both ends included in `expected`. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct LineCase {
    const char* name;
    std::int16_t r0, c0, r1, c1;
    CellSet expected;
};

// One cell per row, counted from row 0: {0, 0, 1} gives (0, 0), (1, 0), (2, 1).
CellSet rows_at_columns(std::initializer_list<int> columns) {
    CellSet cells;
    int row = 0;
    for (int column : columns) cells.insert({row++, column});
    return cells;
}

// Swaps row and column, so that a mostly horizontal line can be held to the same steps as its
// mostly vertical mirror image.
CellSet transposed(const CellSet& cells) {
    CellSet out;
    for (auto [r, c] : cells) out.insert({c, r});
    return out;
}

class VideoLine : public ::testing::TestWithParam<LineCase> {};

// Bit 7 of 0x81 selects exclusive-or and the rest is colour 1.
TEST_P(VideoLine, WritesEveryPixelOnce) {
    const LineCase& c = GetParam();
    pc::Machine machine;
    // Exclusive-or colour: a pixel written twice would come out dark.
    run(machine, [&] {
        video_set_mode(6, 0, 1);
        video_line(c.r0, c.c0, c.r1, c.c1, 0x81);
    });
    EXPECT_EQ(lit_pixels(machine.video()), c.expected);
    // The same line again must erase itself, which plain writes would not do. The mode is not set
    // again, since that would clear the screen and leave nothing to test.
    run(machine, [&] { video_line(c.r0, c.c0, c.r1, c.c1, 0x81); });
    EXPECT_TRUE(lit_pixels(machine.video()).empty());
}

// "rows_major" and "backwards" join the same ends but differ at row 5, where the exact column is
// 1.5: the tie stays on the side of the starting point, giving column 1 going down and column 2
// coming back.
INSTANTIATE_TEST_SUITE_P(
    Lines, VideoLine,
    ::testing::Values(
        LineCase{"point", 5, 7, 5, 7, {{5, 7}}},
        LineCase{"rows_major", 0, 0, 10, 3, rows_at_columns({0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3})},
        LineCase{"columns_major", 0, 0, 3, 10, transposed(rows_at_columns({0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3}))},
        LineCase{"diagonal", 0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        LineCase{"backwards",
                 10, 3, 0, 0,
                 {{10, 3}, {9, 3}, {8, 2}, {7, 2}, {6, 2}, {5, 2}, {4, 1}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        LineCase{"horizontal_leftwards", 199, 639, 199, 630,
                 {{199, 630}, {199, 631}, {199, 632}, {199, 633}, {199, 634}, {199, 635}, {199, 636}, {199, 637},
                  {199, 638}, {199, 639}}}),
    [](const ::testing::TestParamInfo<LineCase>& test) { return std::string(test.param.name); });

TEST(VideoLineEga, DrawsInTheGivenColourBeyondRow200) {
    pc::Machine machine;
    std::int16_t first = -1, last = -1, middle = -1;
    run(machine, [&] {
        video_set_mode(16, 0, 0);
        // Drawn upwards from the bottom row of the 350-row mode; rows 300 to 349 make the 50
        // pixels counted below.
        video_line(349, 20, 300, 20, 12);
        first = video_read_pixel(349, 20, 0);
        middle = video_read_pixel(325, 20, 0);
        last = video_read_pixel(300, 20, 0);
    });
    EXPECT_EQ(first, 12);
    EXPECT_EQ(middle, 12);
    EXPECT_EQ(last, 12);
    EXPECT_EQ(lit_pixels(machine.video()).size(), 50u);
}

}  // namespace
