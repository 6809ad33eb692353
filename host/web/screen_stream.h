#pragma once

// The screen as a viewer receives it: a picture in colour indices, and
// binary messages holding only the rows that changed since the last one.
//
// Message, little-endian:
//   u8 'S', u8 1 (version), u16 width, u16 height, u8 bits a pixel (1, 4 or 8),
//   u8 colours P, P x (u8 red, green, blue),
//   u16 rows R, R x (u16 y, the row's indices packed at that many bits,
//   leftmost pixel in the high bits, padded to a whole byte).

#include <cstdint>
#include <string>
#include <vector>

#include "pc/screen_image.h"

namespace host::web {

struct IndexedScreen {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, in ascending order; a screen has at most 16
    std::vector<std::uint8_t> pixels;    // an index a pixel, rows top first
};

IndexedScreen index_colours(const pc::ScreenImage& image);

// The rows of `now` that differ from `before`; every row when there is no
// `before` or its size or palette differs. Empty when nothing changed.
std::string screen_update(const IndexedScreen* before, const IndexedScreen& now);

}  // namespace host::web
