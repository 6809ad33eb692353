/*
 * Packs a screen into a small binary message for a viewer. index_colours turns the RGB pixels into
 * a sorted palette and one index a pixel; screen_update compares two such screens and writes the
 * rows that differ. Neither keeps state, so the caller holds the earlier screen and passes null
 * when there is none.
 */
#include "host/web/screen_stream.h"

#include <algorithm>
#include <cstring>

namespace host::web {

namespace {

// Low byte first; only the low 16 bits of the value are written.
void put16(std::string& out, unsigned value) {
    out += char(value & 0xFF);
    out += char(value >> 8 & 0xFF);
}

int bits_for(std::size_t colours) { return colours <= 2 ? 1 : colours <= 16 ? 4 : 8; }

}  // namespace

// An index is one byte, so the image must have at most 256 colours.
IndexedScreen index_colours(const pc::ScreenImage& image) {
    IndexedScreen screen{image.width, image.height, {}, {}};
    std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    std::vector<std::uint32_t> colours(count);
    for (std::size_t i = 0; i < count; ++i)
        colours[i] = std::uint32_t(image.rgb[3 * i]) << 16 | std::uint32_t(image.rgb[3 * i + 1]) << 8 | image.rgb[3 * i + 2];
    // Sorting makes the palette depend only on which colours occur, so equal sets give equal
    // indices and rows can be compared.
    screen.palette = colours;
    std::sort(screen.palette.begin(), screen.palette.end());
    screen.palette.erase(std::unique(screen.palette.begin(), screen.palette.end()), screen.palette.end());
    screen.pixels.resize(count);
    // No 24-bit colour has this value, so the first pixel is always looked up; later runs of one
    // colour skip the search.
    std::uint32_t last = 0xFFFFFFFF;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (colours[i] != last) {
            last = colours[i];
            auto at = std::lower_bound(screen.palette.begin(), screen.palette.end(), last);
            last_index = std::uint8_t(at - screen.palette.begin());
        }
        screen.pixels[i] = last_index;
    }
    return screen;
}

std::string screen_update(const IndexedScreen* before, const IndexedScreen& now) {
    // A new palette renumbers the indices, so every row must be sent.
    bool whole = !before || before->width != now.width || before->height != now.height ||
                 before->palette != now.palette;
    const std::size_t width = std::size_t(now.width);
    std::vector<int> rows;
    for (int y = 0; y < now.height; ++y) {
        const std::uint8_t* row = now.pixels.data() + std::size_t(y) * width;
        if (whole || std::memcmp(row, before->pixels.data() + std::size_t(y) * width, width) != 0) rows.push_back(y);
    }
    if (rows.empty()) return {};

    const int bits = bits_for(now.palette.size());
    std::string out;
    out += 'S';
    out += char(1);
    put16(out, unsigned(now.width));
    put16(out, unsigned(now.height));
    out += char(bits);
    // One byte holds the count, so 256 colours are written as 0.
    out += char(now.palette.size());
    for (std::uint32_t colour : now.palette) {
        out += char(colour >> 16 & 0xFF);
        out += char(colour >> 8 & 0xFF);
        out += char(colour & 0xFF);
    }
    put16(out, unsigned(rows.size()));
    const int per_byte = 8 / bits;
    for (int y : rows) {
        put16(out, unsigned(y));
        const std::uint8_t* row = now.pixels.data() + std::size_t(y) * width;
        for (std::size_t x = 0; x < width; x += std::size_t(per_byte)) {
            unsigned byte = 0;
            for (int k = 0; k < per_byte; ++k) {
                unsigned index = x + std::size_t(k) < width ? row[x + std::size_t(k)] : 0;
                // The leftmost pixel takes the highest bits: at 4 bits, indices 3 and 10 give
                // 0x3A. Places past the row's end are filled with 0.
                byte |= index << (8 - bits * (k + 1));
            }
            out += char(byte);
        }
    }
    return out;
}

}  // namespace host::web
