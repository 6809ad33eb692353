// Screen pictures through PNG files: what is saved reads back pixel for pixel.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/captures/png_image.h"
#include "pc/platform.h"
#include "pc/screen_image.h"
#include "pc/video_adapter.h"
#include "tests/support/bios_regs.h"
#include "tests/support/test_files.h"

namespace {

using test_support::temp_path;

using test_support::bios_regs;

TEST(PngImage, Mode6ScreenRoundTripsPixelForPixel) {
    std::vector<std::uint8_t> memory(0x100000);
    pc::VideoAdapter video(memory.data());
    Regs r = bios_regs(0x00, 6, 0, 0, 0);
    video.bios(r);
    for (char ch : std::string("Box")) video.teletype(std::uint8_t(ch));
    for (auto [x, y] : {std::pair{0, 199}, {639, 0}, {639, 199}, {320, 101}}) {
        Regs p = bios_regs(0x0C, 1, 0, std::uint16_t(x), std::uint16_t(y));
        video.bios(p);
    }
    pc::ScreenImage image = pc::render_screen(video, pc::DisplayColours::Cga);
    const std::string path = temp_path("mode6.png");
    ASSERT_EQ(host::save_png(path, image), "");

    pc::ScreenImage loaded;
    ASSERT_EQ(host::load_png(path, loaded), "");
    std::remove(path.c_str());
    EXPECT_EQ(loaded.width, 640);
    EXPECT_EQ(loaded.height, 200);
    EXPECT_EQ(loaded.rgb, image.rgb);
    // The mode set's white foreground, on black.
    EXPECT_EQ(loaded.at(0, 199), 0xFFFFFFu);
    EXPECT_EQ(loaded.at(639, 0), 0xFFFFFFu);
    EXPECT_EQ(loaded.at(320, 101), 0xFFFFFFu);
    EXPECT_EQ(loaded.at(320, 100), 0x000000u);
    EXPECT_EQ(loaded.at(2, 0), 0xFFFFFFu);  // top row of 'B': FC
    EXPECT_EQ(loaded.at(6, 0), 0x000000u);
}

TEST(PngImage, Mode16PictureKeepsItsSizeAndColours) {
    std::vector<std::uint8_t> memory(0x100000);
    pc::VideoAdapter video(memory.data());
    Regs r = bios_regs(0x00, 16, 0, 0, 0);
    video.bios(r);
    for (int colour = 0; colour < 16; ++colour) {
        Regs p = bios_regs(0x0C, std::uint8_t(colour), 0, std::uint16_t(colour * 40), 349);
        video.bios(p);
    }
    const std::string path = temp_path("mode16.png");
    ASSERT_EQ(host::save_png(path, pc::render_screen(video)), "");
    pc::ScreenImage loaded;
    ASSERT_EQ(host::load_png(path, loaded), "");
    std::remove(path.c_str());
    ASSERT_EQ(loaded.height, 350);
    for (int colour = 0; colour < 16; ++colour) EXPECT_EQ(loaded.at(colour * 40, 349), pc::cga_colour(colour));
    EXPECT_EQ(pc::cga_colour(6), 0xAA5500u);  // brown, not dark yellow
}

TEST(PngImage, SaveFailureIsReportedWithThePath) {
    pc::ScreenImage image{2, 1, {1, 2, 3, 4, 5, 6}};
    const std::string path = temp_path("missing-dir/shot.png");
    std::string error = host::save_png(path, image);
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(PngImage, ImageOfTheWrongSizeIsNotSaved) {
    pc::ScreenImage image{4, 4, std::vector<std::uint8_t>(10)};
    const std::string path = temp_path("wrong.png");
    EXPECT_NE(host::save_png(path, image), "");
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(PngImage, LoadFailuresAreReported) {
    pc::ScreenImage image;
    EXPECT_NE(host::load_png(temp_path("does-not-exist.png"), image), "");
    const std::string path = temp_path("garbage.png");
    std::ofstream(path) << "this is not a picture";
    EXPECT_NE(host::load_png(path, image), "");
    std::remove(path.c_str());
    EXPECT_EQ(image.width, 0);
}

}  // namespace
