/*
 * Checks allocation of row-table bitmaps, the CGA row table, whole-screen copy and clear, the
 * transfer to video memory, and rectangle blits. The allocation tests run bitmap_alloc as a
 * program on a simulated machine, because a failed allocation ends that program instead of
 * returning; an exact memory budget then shows how many bytes were requested. Screen tests
 * surround the 640 x 200 area, or the used part of each video bank, with marker bytes so that
 * stray writes show up. The blit tests compare sets of lit pixels, including copies that overlap
 * within one bitmap.
 */
#include "graphics/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "tests/graphics/test_bitmap.h"

namespace {

// The rows point into the machine's memory, so the bitmap can be read only while this struct is
// alive.
struct Allocation {
    std::unique_ptr<pc::Machine> machine;  // owns the bitmap's memory
    int status = -1;
    // Set only after bitmap_alloc comes back, so it stays false when the program exits from inside
    // the call.
    bool returned = false;
    std::int16_t width = 0;
    RowBitmap bitmap = nullptr;
    std::string output;
};

// Runs bitmap_alloc as a program on a machine with the given allocation budget.
Allocation allocate(std::int16_t width, std::uint16_t rows, std::int64_t budget = -1) {
    pc::MachineConfig config;
    config.memory_budget = budget;
    Allocation result;
    result.machine = std::make_unique<pc::Machine>(config);
    result.width = width;
    // The watch is attached before the run and read after it, so the program's output is still
    // available once the program has ended.
    host::PanelWatch panel(*result.machine);
    result.status = result.machine->run([&] {
        result.bitmap = bitmap_alloc(result.width, rows);
        result.returned = true;
        return 0;
    });
    result.output = panel.last_output_line();
    return result;
}

// Row pointers are the host's, so the table's share of the budget follows their size: 200 rows
// take 1,600 bytes with 8-byte pointers.
std::int64_t table_bytes(std::uint16_t rows) { return std::int64_t(rows) * std::int64_t(sizeof(std::uint8_t*)); }

TEST(BitmapAlloc, RoundsTheWidthUpToWholeBytesAndWritesItBack) {
    // Each width goes to the next multiple of 8: 633 needs 80 bytes, hence 640. 32760 is the
    // largest multiple of 8 that a signed 16-bit width can hold.
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {633, 640}, {640, 640}, {1, 8}, {8, 8}, {9, 16}, {32753, 32760}, {32760, 32760}};
    for (auto [given, rounded] : cases) {
        Allocation a = allocate(given, 2);
        EXPECT_EQ(a.status, 0) << given;
        EXPECT_TRUE(a.returned) << given;
        EXPECT_EQ(a.width, rounded) << given;
    }
}

TEST(BitmapAlloc, ScreenBitmapIsOneZeroedBlockOf16000Bytes) {
    // The budget is exactly the row table plus 200 rows of 80 bytes. Success here and failure with
    // one byte less, below, together pin the amount requested.
    Allocation a = allocate(640, 200, table_bytes(200) + 16000);
    ASSERT_TRUE(a.returned);
    for (int y = 0; y < 200; ++y) ASSERT_EQ(a.bitmap[y], a.bitmap[0] + 80 * y) << "row " << y;
    EXPECT_EQ(a.bitmap[199] - a.bitmap[0], 15920);
    for (int i = 0; i < 16000; ++i) ASSERT_EQ(a.bitmap[0][i], 0) << "byte " << i;

    Allocation short_by_one = allocate(640, 200, table_bytes(200) + 16000 - 1);
    EXPECT_FALSE(short_by_one.returned);
    EXPECT_EQ(short_by_one.status, 1);
}

struct LayoutCase {
    std::int16_t width;
    std::uint16_t rows;
    // Must add up to rows; the layout test checks this at its end.
    std::vector<std::uint16_t> block_rows;  // rows in each block, in order
};

class BitmapLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BitmapLayout, FullBlocksThenTheRemainder) {
    const LayoutCase& c = GetParam();
    // The division is exact because every width in the list is already a multiple of 8, so no
    // rounding enters the budget.
    const std::size_t bytes_per_row = std::size_t(c.width) / 8;
    std::int64_t total = table_bytes(c.rows);
    for (std::uint16_t n : c.block_rows) total += std::int64_t(n) * std::int64_t(bytes_per_row);

    // The budget admits exactly the table and these blocks.
    Allocation a = allocate(c.width, c.rows, total);
    ASSERT_TRUE(a.returned);
    std::size_t row = 0;
    for (std::uint16_t n : c.block_rows) {
        std::uint8_t* start = a.bitmap[row];
        if (row > 0) {
            // A block is an allocation of its own, which never begins right where the previous one ends.
            EXPECT_NE(start, a.bitmap[row - 1] + bytes_per_row) << "block at row " << row;
        }
        // The row index runs on across blocks while k restarts, so rows must be contiguous within
        // a block but not from one block to the next.
        for (std::size_t k = 0; k < n; ++k, ++row) {
            ASSERT_EQ(a.bitmap[row], start + k * bytes_per_row) << "row " << row;
            for (std::size_t i = 0; i < bytes_per_row; ++i) ASSERT_EQ(a.bitmap[row][i], 0) << "row " << row;
        }
    }
    EXPECT_EQ(row, c.rows);

    // One byte less must make an allocation fail, which shows that the total above contains no
    // slack.
    Allocation short_by_one = allocate(c.width, c.rows, total - 1);
    EXPECT_FALSE(short_by_one.returned);
    EXPECT_EQ(short_by_one.status, 1);
    EXPECT_EQ(short_by_one.output, "Malloc failed");
}

// The splits keep whole rows together in blocks below 65,536 bytes. With 80-byte rows, 819 make
// 65,520 and one more would make 65,600; with 79-byte rows, 829 make 65,491 and 830 would make
// 65,570.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BitmapLayout,
    ::testing::Values(LayoutCase{640, 819, {819}},                // exactly one 65,520-byte block
                      LayoutCase{640, 820, {819, 1}},             // and an 80-byte block for the last row
                      LayoutCase{632, 1700, {829, 829, 42}},      // 79-byte rows, 829 to a block
                      LayoutCase{32760, 17, {16, 1}},             // 4,095-byte rows, 16 to a block
                      LayoutCase{32760, 32, {16, 16}},            // no remainder block
                      LayoutCase{8, 1, {1}}),                     // a single byte
    [](const ::testing::TestParamInfo<LayoutCase>& test) {
        // Both numbers go into the name because gtest needs unique names and the widths 640 and
        // 32760 each occur twice.
        return "w" + std::to_string(test.param.width) + "_rows" + std::to_string(test.param.rows);
    });

TEST(BitmapAlloc, FailedAllocationPrintsMallocFailedAndExitsWithStatus1) {
    struct Case {
        const char* name;
        std::int16_t width;
        std::uint16_t rows;
        std::int64_t budget;
    };
    // The first three budgets run out at successive allocations: nothing for the table, nothing
    // after the table, and 79 bytes where the last row needs 80. The others keep the default
    // budget, under which a width of 32760 succeeds, so there the width itself is the cause.
    const Case cases[] = {
        {"row_table", 640, 200, 0},
        {"first_block", 640, 200, table_bytes(200)},
        {"second_block", 640, 820, table_bytes(820) + 65520 + 79},
        // No bitmap has rows of no bytes, or rows too wide to round within 16 bits.
        {"zero_width", 0, 10, -1},
        {"negative_width", -8, 10, -1},
        {"too_wide", 32761, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Allocation a = allocate(c.width, c.rows, c.budget);
        EXPECT_FALSE(a.returned);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(a.output, "Malloc failed");  // a whole line: the newline ended it
    }
}

TEST(CgaBuildRows, EvenRowsInTheFirstBankOddRowsInTheSecond) {
    pc::Machine machine;
    std::vector<std::uint8_t*> rows(CGA_ROWS, nullptr);
    machine.run([&] {
        cga_build_rows(rows.data());
        return 0;
    });
    std::uint8_t* memory = machine.memory();
    EXPECT_EQ(rows[0], memory + 0xB8000);
    EXPECT_EQ(rows[1], memory + 0xBA000);
    EXPECT_EQ(rows[2], memory + 0xB8000 + 0x50);
    // Row 199 is the 100th odd row, so it lies 99 * 80 = 7,920 = 0x1EF0 bytes into the second
    // bank.
    EXPECT_EQ(rows[199], memory + 0xBA000 + 0x1EF0);
    for (int y = 0; y < CGA_ROWS; ++y) EXPECT_EQ(rows[y], memory + 0xB8000 + (y % 2) * 0x2000 + 80 * (y / 2)) << y;
}

// Fills each row with bytes that differ from row to row and column to column.
void fill_pattern(TestBitmap& bitmap) {
    RowBitmap rows = bitmap.rows();
    const int bytes = (bitmap.width() + 7) / 8;
    // Values wrap at 256: row 8, byte 1 gives 248 + 7 + 1 = 256, stored as 0. Since 31 and 7 are
    // odd, no value repeats down a column or along a row at these sizes, so a misplaced row or
    // byte is noticed.
    for (int y = 0; y < bitmap.height(); ++y)
        for (int i = 0; i < bytes; ++i) rows[y][i] = std::uint8_t(y * 31 + i * 7 + 1);
}

TEST(BitmapCopy, CopiesTheScreenAreaOnly) {
    // One byte wider and one row taller than the screen: those must stay as they were.
    TestBitmap source(648, 201);
    TestBitmap destination(648, 201);
    fill_pattern(source);
    destination.fill(0x5A);
    // A snapshot taken before the call, to catch a copy that runs the wrong way or writes to its
    // source.
    const std::vector<std::uint8_t> source_before = source.bytes();
    bitmap_copy(destination.rows(), source.rows());
    EXPECT_EQ(source.bytes(), source_before);
    for (int y = 0; y < 201; ++y)
        for (int i = 0; i < 81; ++i) {
            std::uint8_t expected = (y < 200 && i < 80) ? source.rows()[y][i] : 0x5A;
            ASSERT_EQ(destination.rows()[y][i], expected) << "row " << y << " byte " << i;
        }
}

TEST(BitmapClear, ClearsTheScreenAreaOnly) {
    TestBitmap bitmap(648, 201);
    bitmap.fill(0xFF);
    bitmap_clear(bitmap.rows());
    for (int y = 0; y < 201; ++y)
        for (int i = 0; i < 81; ++i)
            ASSERT_EQ(bitmap.rows()[y][i], (y < 200 && i < 80) ? 0x00 : 0xFF) << "row " << y << " byte " << i;
}

TEST(BitmapToScreen, WritesBothBanksOfVideoMemoryAndNothingElse) {
    TestBitmap source(640, 200);
    fill_pattern(source);
    pc::Machine machine;
    std::uint8_t* window = machine.memory() + 0xB8000;
    // Covers both 8 KB banks with a marker, so that bytes the transfer should not touch can be
    // recognised afterwards.
    std::memset(window, 0xEE, 0x4000);
    machine.run([&] {
        // bitmap_to_screen is given no destination, so the screen's row table is set up for this
        // machine first.
        cga_build_rows(cga_rows);
        bitmap_to_screen(source.rows());
        return 0;
    });
    for (int y = 0; y < 200; ++y) {
        const std::uint8_t* screen_row = window + (y % 2) * 0x2000 + 80 * (y / 2);
        ASSERT_EQ(std::memcmp(screen_row, source.rows()[y], 80), 0) << "row " << y;
    }
    // Each bank holds 100 rows of 80 bytes, 8,000 in all; the remaining 192 bytes must still carry
    // the marker.
    for (int bank = 0; bank < 2; ++bank)
        for (int i = 8000; i < 8192; ++i) ASSERT_EQ(window[bank * 0x2000 + i], 0xEE) << "bank " << bank << " byte " << i;
}

// Blits on 16 x 8 bitmaps.
struct BlitCase {
    const char* name;
    int sx, sy, w, h, dx, dy;
};

class BlitRejected : public ::testing::TestWithParam<BlitCase> {};

// The source is fully lit, while 0x24 has no two neighbouring pixels lit, so a copied run of two
// or more pixels would change the destination.
TEST_P(BlitRejected, ChangesNothing) {
    const BlitCase& c = GetParam();
    TestBitmap source(16, 8);
    TestBitmap destination(16, 8);
    source.fill(0xFF);
    destination.fill(0x24);
    bitmap_blit(std::int16_t(c.sx), std::int16_t(c.sy), std::int16_t(c.w), std::int16_t(c.h), source.rows(), 16, 8,
                std::int16_t(c.dx), std::int16_t(c.dy), destination.rows(), 16, 8);
    EXPECT_EQ(destination.bytes(), std::vector<std::uint8_t>(16, 0x24));
}

// A rectangle is refused when start plus size reaches the bitmap's size, not only when it passes
// it: 10 + 6 = 16 is already too much for width 16. In huge_width, 1 + 32767 would wrap to -32768
// in 16 bits and look small enough.
INSTANTIATE_TEST_SUITE_P(Bounds, BlitRejected,
                         ::testing::Values(BlitCase{"negative_sx", -1, 0, 4, 2, 0, 0},
                                           BlitCase{"ends_on_source_width", 10, 0, 6, 2, 0, 0},
                                           BlitCase{"negative_sy", 0, -1, 4, 2, 0, 0},
                                           BlitCase{"ends_on_source_height", 0, 4, 4, 4, 0, 0},
                                           BlitCase{"negative_dx", 0, 0, 4, 2, -1, 0},
                                           BlitCase{"ends_on_destination_width", 0, 0, 4, 2, 12, 0},
                                           BlitCase{"negative_dy", 0, 0, 4, 2, 0, -2},
                                           BlitCase{"ends_on_destination_height", 0, 0, 4, 2, 0, 6},
                                           BlitCase{"zero_width", 2, 2, 0, 3, 4, 4},
                                           BlitCase{"zero_height", 2, 2, 3, 0, 4, 4},
                                           BlitCase{"negative_width", 8, 2, -3, 2, 8, 2},
                                           BlitCase{"negative_height", 2, 5, 3, -2, 2, 5},
                                           // 16-bit sums that would wrap back into range.
                                           BlitCase{"huge_width", 1, 0, 32767, 2, 1, 0}),
                         [](const ::testing::TestParamInfo<BlitCase>& test) { return std::string(test.param.name); });

TEST(BitmapBlit, LargestRectangleAllowedEndsOneShortOfTheEdges) {
    TestBitmap source(16, 8);
    TestBitmap destination(16, 8);
    source.fill(0xFF);
    bitmap_blit(0, 0, 15, 7, source.rows(), 16, 8, 0, 0, destination.rows(), 16, 8);
    PixelSet expected;
    // The last argument of row_run is inclusive, so 0 to 14 is 15 pixels; column 15 and row 7 stay
    // dark.
    for (int y = 0; y < 7; ++y) expected.merge(row_run(y, 0, 14));
    EXPECT_EQ(destination.lit_pixels(), expected);
}

TEST(BitmapBlit, CopiesDarkPixelsAndLeavesNeighbouringBitsAlone) {
    TestBitmap source(16, 8);
    TestBitmap destination(16, 8);
    destination.fill(0xFF);
    // Source columns 3 to 7 land on columns 2 to 6, so the bits shift within their byte. The
    // source is left dark, and the copy must clear pixels as well as set them.
    bitmap_blit(3, 2, 5, 3, source.rows(), 16, 8, 2, 1, destination.rows(), 16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            bool in_rectangle = x >= 2 && x <= 6 && y >= 1 && y <= 3;
            ASSERT_EQ(destination.lit(x, y), !in_rectangle) << x << "," << y;
        }
}

TEST(BitmapBlit, KeepsOrientationBetweenBitmapsOfDifferentSizes) {
    TestBitmap source(16, 8);
    TestBitmap destination(32, 12);
    // An L shape has no symmetry, so a mirrored or transposed copy would give a different set.
    // Each pixel moves by (16, 7): (4, 3) becomes (20, 10).
    for (Pixel p : {Pixel{4, 2}, Pixel{5, 2}, Pixel{6, 2}, Pixel{4, 3}}) source.set(p.first, p.second);
    bitmap_blit(4, 2, 3, 2, source.rows(), 16, 8, 20, 9, destination.rows(), 32, 12);
    EXPECT_EQ(destination.lit_pixels(), (PixelSet{{20, 9}, {21, 9}, {22, 9}, {20, 10}}));
}

TEST(BitmapBlit, OverlappingCopyRunsColumnByColumnFromTheTop) {
    // Copy the 2 x 2 square at (0, 1) one column right and one row up in the
    // same bitmap. Column-major order reads (1, 1) after it has received (0, 2),
    // so (2, 0) ends up lit; a row-major pass would leave it dark.
    TestBitmap bitmap(16, 8);
    bitmap.set(0, 2);
    // In order: (0, 1) to (1, 0) is dark, (0, 2) to (1, 1) is lit, (1, 1) to (2, 0) is now lit,
    // and (1, 2) to (2, 1) is dark.
    bitmap_blit(0, 1, 2, 2, bitmap.rows(), 16, 8, 1, 0, bitmap.rows(), 16, 8);
    EXPECT_EQ(bitmap.lit_pixels(), (PixelSet{{0, 2}, {1, 1}, {2, 0}}));
}

TEST(BitmapBlit, OverlappingCopyAlongARowSmearsItsFirstPixel) {
    TestBitmap bitmap(16, 8);
    bitmap.set(0, 0);
    // Pixels are read from the live bitmap, not from a saved copy: 0 lights 1, which lights 2,
    // which lights 3. Buffering the source or copying right to left would light only pixel 1
    // besides the original.
    bitmap_blit(0, 0, 3, 1, bitmap.rows(), 16, 8, 1, 0, bitmap.rows(), 16, 8);
    EXPECT_EQ(bitmap.lit_pixels(), row_run(0, 0, 3));
}

}  // namespace
