// Row bitmaps: allocation in blocks of at most 64 KiB, whole-bitmap copies to
// and from the CGA screen, and the pixel-exact rectangle copy.

#include "graphics/bitmap.h"

#include <cstddef>
#include <cstring>

#include "pc/platform.h"

std::int16_t scr_width = 640;
std::int16_t scr_height = 200;
std::uint8_t* cga_rows[CGA_ROWS];

namespace {

// No block may exceed one 16-bit segment's worth of bytes.
constexpr std::size_t kMaxBlockBytes = 65535;
// The widest row that still rounds up to a multiple of 8 within 16 bits.
constexpr int kMaxWidth = 32760;
// Every whole-bitmap operation works on the system's 640x200 bitmaps.
constexpr std::size_t kScreenRowBytes = 80;
constexpr int kScreenRows = 200;

[[noreturn]] void allocation_failed() {
    dos_puts("Malloc failed");
    dos_exit(1);
}

void* allocate_or_exit(std::size_t size) {
    void* memory = dos_malloc(size);
    if (!memory) allocation_failed();
    return memory;
}

bool pixel(RowBitmap bitmap, int x, int y) { return (bitmap[y][x >> 3] & (0x80u >> (x & 7))) != 0; }

void set_pixel(RowBitmap bitmap, int x, int y, bool lit) {
    std::uint8_t mask = std::uint8_t(0x80u >> (x & 7));
    std::uint8_t& byte = bitmap[y][x >> 3];
    byte = lit ? std::uint8_t(byte | mask) : std::uint8_t(byte & ~mask);
}

}  // namespace

RowBitmap bitmap_alloc(std::int16_t& width, std::uint16_t rows) {
    // A width below 1 would give rows of no bytes (and a division by zero
    // below); one above 32760 cannot be rounded up within 16 bits. Neither
    // can become a bitmap, so the request fails like an allocation.
    if (width < 1 || width > kMaxWidth) allocation_failed();
    width = std::int16_t((width + 7) & ~7);

    RowBitmap table = static_cast<RowBitmap>(allocate_or_exit(std::size_t(rows) * sizeof(std::uint8_t*)));
    const std::size_t bytes_per_row = std::size_t(width) / 8;
    const std::size_t rows_per_block = kMaxBlockBytes / bytes_per_row;
    const std::size_t full_blocks = rows / rows_per_block;

    std::size_t next_row = 0;
    auto add_block = [&](std::size_t block_rows) {
        const std::size_t bytes = block_rows * bytes_per_row;
        auto* block = static_cast<std::uint8_t*>(allocate_or_exit(bytes));
        std::memset(block, 0, bytes);
        for (std::size_t k = 0; k < block_rows; ++k) table[next_row++] = block + k * bytes_per_row;
    };
    for (std::size_t b = 0; b < full_blocks; ++b) add_block(rows_per_block);
    const std::size_t remaining_rows = rows - next_row;
    if (remaining_rows * bytes_per_row != 0) add_block(remaining_rows);
    return table;
}

void cga_build_rows(std::uint8_t** rows) {
    for (std::uint16_t i = 0; i < CGA_ROWS / 2; ++i) {
        rows[2 * i] = far_pointer(0xB800, std::uint16_t(80 * i));      // even rows: first bank
        rows[2 * i + 1] = far_pointer(0xBA00, std::uint16_t(80 * i));  // odd rows: second bank
    }
}

namespace {

// One row of a screen bitmap, read whole into five 16-byte registers before
// any of it is written (so a row copied onto itself stays as it was), with no
// library call a row. Separate variables: an array would go through memory.
void copy_row(std::uint8_t* destination, const std::uint8_t* source) {
    struct Piece {
        std::uint64_t low, high;
    };
    static_assert(kScreenRowBytes == 5 * sizeof(Piece));
    Piece a, b, c, d, e;
    std::memcpy(&a, source, sizeof a);
    std::memcpy(&b, source + 16, sizeof b);
    std::memcpy(&c, source + 32, sizeof c);
    std::memcpy(&d, source + 48, sizeof d);
    std::memcpy(&e, source + 64, sizeof e);
    std::memcpy(destination, &a, sizeof a);
    std::memcpy(destination + 16, &b, sizeof b);
    std::memcpy(destination + 32, &c, sizeof c);
    std::memcpy(destination + 48, &d, sizeof d);
    std::memcpy(destination + 64, &e, sizeof e);
}

}  // namespace

void bitmap_copy(RowBitmap destination, RowBitmap source) {
    for (int y = 0; y < kScreenRows; ++y) copy_row(destination[y], source[y]);
}

void bitmap_to_screen(RowBitmap source) { bitmap_copy(cga_rows, source); }

void bitmap_clear(RowBitmap bitmap) {
    for (int y = 0; y < kScreenRows; ++y) std::memset(bitmap[y], 0, kScreenRowBytes);
}

void bitmap_blit(std::int16_t sx, std::int16_t sy, std::int16_t w, std::int16_t h, RowBitmap source,
                 std::int16_t source_width, std::int16_t source_height, std::int16_t dx, std::int16_t dy,
                 RowBitmap destination, std::int16_t destination_width, std::int16_t destination_height) {
    // The sums are formed in int, so a far-off rectangle cannot wrap into range.
    if (sx < 0 || sx + w >= source_width) return;
    if (sy < 0 || sy + h >= source_height) return;
    if (dx < 0 || dx + w >= destination_width) return;
    if (dy < 0 || dy + h >= destination_height) return;

    // Column by column, each from the top: an overlapping copy within one
    // bitmap reads pixels that this pass has already written.
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j) set_pixel(destination, dx + i, dy + j, pixel(source, sx + i, sy + j));
}
