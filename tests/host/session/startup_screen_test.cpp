// The start-up screen as a picture: the plot box drawn into the screen rows,
// the label bar on the bottom text row, saved as a PNG and read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "graphics/line.h"
#include "graphics/video.h"
#include "host/captures/png_image.h"
#include "pc/font.h"
#include "pc/machine.h"
#include "pc/platform.h"
#include "pc/screen_image.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kLabels = "    freq++  freq-- level++ level-- scoFFT freq =  level= pts/swp decimat lp/gen";
constexpr std::uint32_t kLit = 0xFFFFFF;
constexpr std::uint32_t kDark = 0x000000;
constexpr int kLeft = 109, kRight = 622, kTop = 0, kBottom = 193;
constexpr int kLabelTop = 24 * 8;

// Whether the label bar's glyph covers pixel (x, y) of the bottom text row.
bool label_pixel(int x, int y) {
    const std::string labels = kLabels;
    std::size_t column = std::size_t(x / 8);
    if (column >= labels.size()) return false;
    std::uint8_t row_bits = pc::kFont8x8[std::uint8_t(labels[column])][y - kLabelTop];
    return (row_bits & (0x80 >> (x % 8))) != 0;
}

class StartupScreen : public ::testing::Test {
protected:
    void SetUp() override {
        machine.run([] {
            cga_build_rows(cga_rows);
            video_set_mode(6, 0, 1);
            draw_line(kLeft, kTop, kRight, kTop, cga_rows, scr_width, scr_height, 0, 0);
            draw_line(kRight, kTop, kRight, kBottom, cga_rows, scr_width, scr_height, 0, 0);
            draw_line(kRight, kBottom, kLeft, kBottom, cga_rows, scr_width, scr_height, 0, 0);
            draw_line(kLeft, kBottom, kLeft, kTop, cga_rows, scr_width, scr_height, 0, 0);
            video_set_cursor(24, 0, 0);
            dos_printf("%s", kLabels);
            return 0;
        });
        const std::string path = test_support::temp_path("startup_screen.png");
        ASSERT_EQ(host::save_png(path, pc::render_screen(machine.video())), "");
        ASSERT_EQ(host::load_png(path, image), "");
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 200);
    }

    pc::Machine machine;
    pc::ScreenImage image;
};

TEST_F(StartupScreen, BoxEdgesEndAtTheirCorners) {
    EXPECT_EQ(image.at(kLeft, kTop), kLit);
    EXPECT_EQ(image.at(kRight, kTop), kLit);
    EXPECT_EQ(image.at(kLeft - 1, kTop), kDark);
    EXPECT_EQ(image.at(kRight + 1, kTop), kDark);
    for (int x = kLeft; x <= kRight; ++x) ASSERT_EQ(image.at(x, kTop), kLit) << x;
    // The sides run down to the label bar, which covers their last two rows.
    for (int y = kTop; y < kLabelTop; ++y) {
        ASSERT_EQ(image.at(kLeft, y), kLit) << y;
        ASSERT_EQ(image.at(kRight, y), kLit) << y;
        ASSERT_EQ(image.at(kLeft + 1, y), y == kTop ? kLit : kDark) << y;
        ASSERT_EQ(image.at(kRight - 1, y), y == kTop ? kLit : kDark) << y;
    }
    EXPECT_EQ(image.at(kLeft - 1, kLabelTop - 1), kDark);
    EXPECT_EQ(image.at(kRight + 1, kLabelTop - 1), kDark);
}

TEST_F(StartupScreen, LabelBarIsPrintedOverTheBottomCorners) {
    // The BIOS draws whole character cells, so the bottom edge's row 193
    // shows the labels' glyph rows, the corners included.
    for (int x : {kLeft, kRight}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.at(x, kBottom), label_pixel(x, kBottom) ? kLit : kDark);
    }
    for (int y = kLabelTop; y < 200; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(image.at(x, y), label_pixel(x, y) ? kLit : kDark) << x << "," << y;
}

TEST_F(StartupScreen, LabelGlyphAtItsCell) {
    const int column = int(std::string(kLabels).find("scoFFT")) + 3;  // the first 'F'
    int lit = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            bool expected = pc::kFont8x8['F'][i] & (0x80 >> j);
            lit += expected;
            ASSERT_EQ(image.at(column * 8 + j, kLabelTop + i), expected ? kLit : kDark) << i << "," << j;
        }
    EXPECT_GT(lit, 8);  // a real glyph, not a blank cell
    EXPECT_EQ(machine.video().read_char(24, column), 'F');
}

TEST_F(StartupScreen, RealAdapterColoursShowTheSelectedForeground) {
    // Background colour 1 lands in the colour-select register, which in
    // 640x200 is the foreground: blue on black.
    pc::ScreenImage cga = pc::render_screen(machine.video(), pc::DisplayColours::Cga);
    EXPECT_EQ(cga.at(kLeft, kTop), pc::cga_colour(1));
    EXPECT_EQ(cga.at(kLeft + 1, kTop + 1), kDark);
}

}  // namespace
