// The screen the program's start-up leaves, as the first pass of its main
// loop finds it: the plot box with its corners at (109, 0) and (622, 193),
// and the label bar on text row 24 (pixel rows 192 to 199), printed over the
// box's last rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/vantrel.h"
#include "app_fixture.h"
#include "pc/font.h"
#include "pc/machine.h"
#include "pc/screen_image.h"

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

class StartupScreen : public app_test::AppTest {
protected:
    // Runs the program up to the first look at the keyboard, keeps the
    // screen as it is then and ends the program with Escape.
    void SetUp() override {
        machine.set_input_observer([&](pc::InputPoint) {
            if (seen) return;
            seen = true;
            frames_before = panel.frames_displayed();
            image = pc::render_screen(machine.video());
            cga = pc::render_screen(machine.video(), pc::DisplayColours::Cga);
            for (int column = 0; column < 80; ++column) {
                // A blank cell reads back as the first blank glyph, 0.
                const auto c = char(machine.video().read_char(24, column));
                label_row += c == '\0' ? ' ' : c;
            }
            machine.keyboard().push_char(27);
        });
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);
        ASSERT_TRUE(seen);
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 200);
    }

    bool seen = false;
    std::uint64_t frames_before = 0;
    pc::ScreenImage image, cga;
    std::string label_row;
};

TEST_F(StartupScreen, IsShownBeforeAnyFrame) {
    EXPECT_EQ(frames_before, 0u);
    // Inside the box nothing is drawn yet: no grid, no trace, no readouts.
    for (int y = kTop + 1; y < kLabelTop; ++y)
        for (int x = kLeft + 1; x < kRight; ++x) ASSERT_EQ(image.at(x, y), kDark) << x << "," << y;
    // Nor left of it or right of it.
    for (int y = 0; y < kLabelTop; ++y) {
        for (int x = 0; x < kLeft; ++x) ASSERT_EQ(image.at(x, y), kDark) << x << "," << y;
        for (int x = kRight + 1; x < 640; ++x) ASSERT_EQ(image.at(x, y), kDark) << x << "," << y;
    }
}

TEST_F(StartupScreen, BoxEdgesEndAtTheirCorners) {
    for (int x = kLeft; x <= kRight; ++x) ASSERT_EQ(image.at(x, kTop), kLit) << x;
    // The sides run down to the label bar, which covers their last two rows.
    for (int y = kTop; y < kLabelTop; ++y) {
        ASSERT_EQ(image.at(kLeft, y), kLit) << y;
        ASSERT_EQ(image.at(kRight, y), kLit) << y;
    }
}

TEST_F(StartupScreen, LabelBarIsPrintedOverTheBottomCorners) {
    EXPECT_EQ(label_row, std::string(kLabels) + " ");  // 79 characters: the last column stays empty
    // The BIOS draws whole character cells, so the bottom edge's row 193
    // shows the labels' glyph rows, the corners included.
    for (int y = kLabelTop; y < 200; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(image.at(x, y), label_pixel(x, y) ? kLit : kDark) << x << "," << y;
    int lit = 0;
    for (int x = kLeft; x <= kRight; ++x) lit += image.at(x, kBottom) == kLit;
    EXPECT_LT(lit, kRight - kLeft) << "the bottom edge still shows under the labels";
}

TEST_F(StartupScreen, RealAdapterColoursShowTheSelectedForeground) {
    // Background colour 1 lands in the colour-select register, which in
    // 640x200 is the foreground: blue on black.
    EXPECT_EQ(cga.at(kLeft, kTop), pc::cga_colour(1));
    EXPECT_EQ(cga.at(kLeft + 1, kTop + 1), kDark);
}

}  // namespace
