#pragma once

// A row bitmap in ordinary memory for the graphics tests, with pixel access
// that reads the layout directly (bit 7 - x % 8 of byte x / 8 of row y).

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"

using Pixel = std::pair<int, int>;  // x, y
using PixelSet = std::set<Pixel>;

class TestBitmap {
public:
    TestBitmap(int width, int height)
        : width_(width), height_(height), bytes_per_row_((width + 7) / 8),
          storage_(std::size_t(bytes_per_row_) * height, 0), rows_(height) {
        for (int y = 0; y < height; ++y) rows_[y] = storage_.data() + std::size_t(y) * bytes_per_row_;
    }

    RowBitmap rows() { return rows_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

    bool lit(int x, int y) const { return (rows_[y][x / 8] & (0x80 >> (x % 8))) != 0; }
    void set(int x, int y) { rows_[y][x / 8] |= std::uint8_t(0x80 >> (x % 8)); }
    void fill(std::uint8_t value) { std::fill(storage_.begin(), storage_.end(), value); }
    const std::vector<std::uint8_t>& bytes() const { return storage_; }

    PixelSet lit_pixels() const {
        PixelSet pixels;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (lit(x, y)) pixels.insert({x, y});
        return pixels;
    }

private:
    int width_;
    int height_;
    int bytes_per_row_;
    std::vector<std::uint8_t> storage_;
    std::vector<std::uint8_t*> rows_;
};

// The pixels of a horizontal run, both ends included.
inline PixelSet row_run(int y, int x_from, int x_to) {
    PixelSet pixels;
    for (int x = x_from; x <= x_to; ++x) pixels.insert({x, y});
    return pixels;
}

inline PixelSet column_run(int x, int y_from, int y_to) {
    PixelSet pixels;
    for (int y = y_from; y <= y_to; ++y) pixels.insert({x, y});
    return pixels;
}
