/*
 * Turns the adapter's state into an RGB picture or into UTF-8 text. render_screen() sizes the
 * image from the adapter, then either paints font cells through render_text() or looks each pixel
 * up in a palette built for the mode; both ways write through put(). screen_text() needs no
 * picture: it reads the characters cell by cell and encodes them with cp437_utf8(). Nothing is
 * kept between calls, so a result does not follow later changes of the screen.
 */
#include "pc/screen_image.h"

#include "pc/font.h"

namespace pc {

namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Index bit 0 adds blue, bit 1 green, bit 2 red, and bit 3 lifts all three by 0x55. Index 6 breaks
// the pattern: its green is halved, giving brown.
constexpr std::uint32_t kCgaColours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Code page 437 as Unicode code points.
constexpr std::uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void put(ScreenImage& image, int x, int y, std::uint32_t colour) {
    // Rows follow each other without padding: in an image 640 wide, pixel (2, 1) starts at byte
    // (640 + 2) * 3 = 1926. The position must lie inside the image.
    std::uint8_t* p = &image.rgb[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 3];
    p[0] = std::uint8_t(colour >> 16);
    p[1] = std::uint8_t(colour >> 8);
    p[2] = std::uint8_t(colour);
}

// Rough perceived brightness, enough to tell which of two colours is lighter.
int brightness(std::uint32_t colour) {
    // 0xAAAAAA gives 1700, 0x0000AA only 170.
    return 3 * int((colour >> 16) & 0xFF) + 6 * int((colour >> 8) & 0xFF) + int(colour & 0xFF);
}

void render_text(const VideoAdapter& video, DisplayColours colours, ScreenImage& image) {
    for (int row = 0; row < VideoAdapter::kRows; ++row) {
        for (int column = 0; column < VideoAdapter::kColumns; ++column) {
            std::uint8_t ch = video.read_char(row, column);
            std::uint8_t attribute = video.read_attribute(row, column);
            std::uint32_t ink = cga_colour(attribute & 0x0F);
            // The mask drops bit 7, so a blinking cell gets the same background as a steady one.
            std::uint32_t paper = cga_colour((attribute >> 4) & 0x07);
            if (colours == DisplayColours::Readable) {
                if (ink == paper) {
                    // Text hidden by equal colours has to stay hidden, so both become the same
                    // black.
                    ink = paper = kBlack;
                } else if (brightness(paper) > brightness(ink)) {
                    // Attribute 70h comes here: its paper scores 1700, its ink 0.
                    ink = kBlack;
                    paper = kWhite;
                } else {
                    // A tie lands here too: attribute 26h is brown on green, and both score 1020.
                    ink = kWhite;
                    paper = kBlack;
                }
            }
            for (int i = 0; i < 8; ++i) {
                // One byte holds one glyph row, its top bit the leftmost pixel.
                std::uint8_t bits = kFont8x8[ch][i];
                for (int x = 0; x < 8; ++x)
                    put(image, column * 8 + x, row * 8 + i, (bits & (0x80 >> x)) ? ink : paper);
            }
        }
    }
}

}  // namespace

std::uint32_t ScreenImage::at(int x, int y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The mask keeps the lookup inside the table: a register value of 1Fh gives colour 15.
std::uint32_t cga_colour(int index) { return kCgaColours[index & 15]; }

ScreenImage render_screen(const VideoAdapter& video, DisplayColours colours) {
    ScreenImage image;
    image.width = video.width();
    image.height = video.height();
    image.rgb.assign(std::size_t(image.width) * std::size_t(image.height) * 3, 0);
    if (!video.graphics()) {
        render_text(video, colours, image);
        return image;
    }
    // Worked out once per picture, so that the pixel loop only looks colours up. In mode 6 every
    // value but 0 gets the same colour.
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) {
        if (video.mode() == 6)
            palette[i] = i == 0 ? kBlack : colours == DisplayColours::Cga ? cga_colour(video.colour_select()) : kWhite;
        else
            palette[i] = cga_colour(colours == DisplayColours::Cga ? video.ega_palette(i) : i);
    }
    // The pixel value indexes the palette directly, so it must be 0 to 15.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) put(image, x, y, palette[video.pixel(x, y)]);
    return image;
}

std::string cp437_utf8(std::uint8_t ch) {
    // Taken from the table, 00h would put a NUL byte into the text, and FFh a no-break space that
    // screen_text() would not trim.
    std::uint32_t code = (ch == 0x00 || ch == 0xFF) ? 0x20 : kCp437[ch];  // the blank glyphs
    std::string text;
    if (code < 0x80) {
        text += char(code);
    } else if (code < 0x800) {
        // Two bytes: 82h is U+00E9 and becomes C3 A9.
        text += char(0xC0 | (code >> 6));
        text += char(0x80 | (code & 0x3F));
    } else {
        // Three bytes reach any 16-bit table entry: DBh is U+2588 and becomes E2 96 88.
        text += char(0xE0 | (code >> 12));
        text += char(0x80 | ((code >> 6) & 0x3F));
        text += char(0x80 | (code & 0x3F));
    }
    return text;
}

std::vector<std::string> screen_text(const VideoAdapter& video) {
    std::vector<std::string> rows;
    rows.reserve(VideoAdapter::kRows);
    for (int row = 0; row < VideoAdapter::kRows; ++row) {
        std::string text;
        for (int column = 0; column < VideoAdapter::kColumns; ++column) text += cp437_utf8(video.read_char(row, column));
        // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole text goes. The
        // empty row is still pushed, which keeps the index equal to the screen row.
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
    }
    return rows;
}

}  // namespace pc
