#pragma once

// One-bit-per-pixel row bitmaps and the CGA 640x200 screen as one of them.
// Pixel (x, y) is bit 7 - x % 8 of byte x / 8 of row y; 1 is lit.

#include <cstdint>

// A bitmap is its row table: one pointer per row, top row first.
using RowBitmap = std::uint8_t**;

constexpr int CGA_ROWS = 200;

// The size of every bitmap of the system.
extern std::int16_t scr_width;
extern std::int16_t scr_height;

// The screen's rows in CGA video memory (filled by cga_build_rows).
extern std::uint8_t* cga_rows[CGA_ROWS];

RowBitmap bitmap_alloc(std::int16_t& width, std::uint16_t rows);
void cga_build_rows(std::uint8_t** rows);
void bitmap_copy(RowBitmap destination, RowBitmap source);
void bitmap_to_screen(RowBitmap source);
void bitmap_clear(RowBitmap bitmap);
void bitmap_blit(std::int16_t sx, std::int16_t sy, std::int16_t w, std::int16_t h, RowBitmap source,
                 std::int16_t source_width, std::int16_t source_height, std::int16_t dx, std::int16_t dy,
                 RowBitmap destination, std::int16_t destination_width, std::int16_t destination_height);
