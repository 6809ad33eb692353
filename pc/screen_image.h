#pragma once

// Pictures and text of the emulated screen, one image pixel per emulated
// pixel: 640x200 in modes 6 and 3 (text in 8x8 cells), 640x350 in mode 16.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/video_adapter.h"

namespace pc {

// An RGB picture, rows top first, three bytes (red, green, blue) a pixel.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t at(int x, int y) const;
};

// How the screen's colours are shown.
//  Readable: mode 6 white on black whatever colour the system selects; text
//    mode white on black, cells whose background outshines their foreground
//    (reverse video such as attribute 70h) black on white, cells with equal
//    colours blank; mode 16 in the 16 default EGA colours on black.
//  Cga: what a real adapter shows. Mode 6 draws its lit pixels in the colour of
//    the colour-select register's low four bits on black (the system's
//    background colour 1 makes that blue); text mode shows each cell's
//    attribute in the 16 CGA colours (bits 0-3 foreground, 4-6 background;
//    bit 7, blinking, is shown steady); mode 16 shows the EGA palette
//    registers, the background one as the BIOS set it.
enum class DisplayColours { Readable, Cga };

// The 16 colours of the CGA (and the default EGA palette) as 0xRRGGBB.
std::uint32_t cga_colour(int index);

ScreenImage render_screen(const VideoAdapter& video, DisplayColours colours = DisplayColours::Readable);

// The 25 text rows of the screen as function 08h reads them at each cell,
// in UTF-8 (code page 437 glyphs as their Unicode characters). A cell that
// matches no glyph, or a blank one, is a space; trailing spaces are dropped.
std::vector<std::string> screen_text(const VideoAdapter& video);
// One character of code page 437 as screen_text() writes it: UTF-8, the
// blank glyphs 00h and FFh as a space.
std::string cp437_utf8(std::uint8_t ch);

}  // namespace pc
