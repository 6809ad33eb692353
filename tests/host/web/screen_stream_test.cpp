// The screen as viewers receive it: colour indices and changed rows only.

#include "host/web/screen_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/screen_image.h"
#include "pc/video_adapter.h"
#include "tests/support/bios_regs.h"

namespace host::web {
namespace {

// Reads a 16-bit number stored low byte first: bytes 0x80, 0x02 give 0x80 | 0x200 = 640. The casts
// to uint8_t matter where char is signed, since 0x80 would otherwise widen to a negative number
// and set all the high bits.
unsigned u16(const std::string& m, std::size_t at) { return std::uint8_t(m[at]) | std::uint8_t(m[at + 1]) << 8; }

// Applies an update to `picture` (RGB) as the page does; returns the rows it held.
std::vector<int> apply_update(const std::string& m, pc::ScreenImage& picture) {
    // Layout as read here: 'S', 1, width and height as 16-bit numbers, bits per pixel, colour
    // count, three bytes per colour, a 16-bit row count, then for each row its number and its
    // packed pixels.
    EXPECT_EQ(m[0], 'S');
    EXPECT_EQ(m[1], 1);
    picture.width = int(u16(m, 2));
    picture.height = int(u16(m, 4));
    // At an unchanged size the resize keeps the pixels, so rows missing from this update still
    // show what earlier calls drew.
    picture.rgb.resize(std::size_t(picture.width * picture.height * 3));
    const int bits = m[6], colours = std::uint8_t(m[7]);
    std::size_t at = 8 + std::size_t(colours) * 3;
    const unsigned count = u16(m, at);
    at += 2;
    const int per_byte = 8 / bits;
    // Rounded up, because each row starts on a fresh byte: 643 pixels at 4 bits are two to a byte,
    // so (643 + 1) / 2 = 322 bytes, the last one half used.
    const std::size_t row_bytes = std::size_t((picture.width + per_byte - 1) / per_byte);
    std::vector<int> rows;
    for (unsigned r = 0; r < count; ++r) {
        int y = int(u16(m, at));
        at += 2;
        rows.push_back(y);
        for (int x = 0; x < picture.width; ++x) {
            unsigned byte = std::uint8_t(m[at + std::size_t(x / per_byte)]);
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts right by 4 and
            // x = 1 by 0; at 1 bit, x = 0 shifts by 7.
            unsigned index = byte >> (8 - bits * (x % per_byte + 1)) & ((1u << bits) - 1);
            for (int c = 0; c < 3; ++c)
                picture.rgb[std::size_t((y * picture.width + x) * 3 + c)] = std::uint8_t(m[8 + index * 3 + c]);
        }
        at += row_bytes;
    }
    // Ending exactly at the end shows that the row count and row lengths agree with what was sent,
    // with no bytes left over.
    EXPECT_EQ(at, m.size());
    return rows;
}

pc::ScreenImage picture_of(int width, int height, std::vector<std::uint32_t> colours) {
    pc::ScreenImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(std::size_t(width * height * 3));
    for (int i = 0; i < width * height; ++i) {
        // Gives runs of uneven length: with two colours, pixels 0-2 take the first, 3-5 the
        // second, 6 the first, 7-8 the second. `colours` must not be empty, as its size is the
        // divisor.
        std::uint32_t colour = colours[std::size_t(i / 3 + i / 7) % colours.size()];
        image.rgb[std::size_t(i * 3)] = std::uint8_t(colour >> 16);
        image.rgb[std::size_t(i * 3 + 1)] = std::uint8_t(colour >> 8);
        image.rgb[std::size_t(i * 3 + 2)] = std::uint8_t(colour);
    }
    return image;
}

TEST(ScreenStream, AWholeScreenComesBackPixelForPixel) {
    struct Case {
        int width, height;
        std::vector<std::uint32_t> colours;
        // The bits per pixel expected in the message: one bit does for one or two colours, while
        // five colours are sent with four. The odd widths 643 and 5 leave the last byte of a row
        // partly filled.
        int bits;
    } cases[] = {{640, 200, {0x000000, 0xFFFFFF}, 1},
                 {643, 3, {0x000000, 0x0000AA, 0xAA5500, 0xFFFF55, 0x55FF55}, 4},
                 {5, 2, {0x000000}, 1}};
    for (const Case& c : cases) {
        pc::ScreenImage image = picture_of(c.width, c.height, c.colours);
        // With no earlier screen to compare against, every row has to come, which the row count
        // below checks.
        std::string message = screen_update(nullptr, index_colours(image));
        EXPECT_EQ(message[6], c.bits) << c.width;
        pc::ScreenImage shown;
        EXPECT_EQ(apply_update(message, shown).size(), std::size_t(c.height)) << c.width;
        EXPECT_EQ(shown.rgb, image.rgb) << c.width;
    }
}

TEST(ScreenStream, SendsOnlyTheRowsThatChanged) {
    pc::ScreenImage image = picture_of(640, 200, {0x000000, 0xFFFFFF});
    IndexedScreen before = index_colours(image);
    // An unchanged screen gives an empty string, not a message with zero rows.
    EXPECT_EQ(screen_update(&before, before), "");
    pc::ScreenImage shown;
    // The viewer starts from the whole screen; the update below holds two rows, so the final
    // comparison needs the other 198 to be there already.
    apply_update(screen_update(nullptr, before), shown);
    // Flipping all three channels turns 0x000000 into 0xFFFFFF and back, so the picture keeps its
    // two colours. A third colour would make every row come, as the next test shows.
    for (int y : {3, 150})  // black to white or back
        for (int c = 0; c < 3; ++c) image.rgb[std::size_t((y * 640 + 9) * 3 + c)] ^= 0xFF;
    IndexedScreen after = index_colours(image);
    std::string update = screen_update(&before, after);
    EXPECT_EQ(apply_update(update, shown), (std::vector<int>{3, 150}));
    EXPECT_EQ(shown.rgb, image.rgb);
}

TEST(ScreenStream, ANewColourOrSizeSendsEverything) {
    // The first two pictures have the same pattern and size and differ in one colour; the third
    // differs from the first in height alone.
    IndexedScreen two = index_colours(picture_of(64, 10, {0x000000, 0xFFFFFF}));
    IndexedScreen blue = index_colours(picture_of(64, 10, {0x000000, 0x0000AA}));
    IndexedScreen taller = index_colours(picture_of(64, 12, {0x000000, 0xFFFFFF}));
    pc::ScreenImage shown;
    EXPECT_EQ(apply_update(screen_update(&two, blue), shown).size(), 10u);
    EXPECT_EQ(apply_update(screen_update(&two, taller), shown).size(), 12u);
}

TEST(ScreenStream, ShowsTheEmulatedAdaptersModes) {
    std::vector<std::uint8_t> memory(1 << 20);
    pc::VideoAdapter video(memory.data());
    // The modes are set one after another on the same adapter, so each picture is drawn after a
    // change from the mode before. Mode 16 has 350 lines, the other two 200.
    for (int mode : {6, 3, 16}) {
        Regs set = test_support::bios_regs(0x00, std::uint8_t(mode), 0, 0, 0);
        video.bios(set);
        for (char c : std::string("Vantrel 1.0")) video.teletype(std::uint8_t(c));
        pc::ScreenImage image = pc::render_screen(video, pc::DisplayColours::Cga);
        pc::ScreenImage shown;
        apply_update(screen_update(nullptr, index_colours(image)), shown);
        EXPECT_EQ(shown.rgb, image.rgb) << mode;
        EXPECT_EQ(shown.height, mode == 16 ? 350 : 200) << mode;
    }
}

}  // namespace
}  // namespace host::web
