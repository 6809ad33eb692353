// Screen pictures through PNG files: what is saved reads back pixel for pixel.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Saves pictures with host::save_png, reads them back with host::load_png and compares pixels,
// then checks what a save does to the thing already at its path. The first two tests draw through
// the video BIOS and render the adapter's screen; the later ones use tiny hand-made pictures, or
// noise where size matters. A path may be a plain file, a missing directory, a device, a symbolic
// link or a pipe, and the tests look at both the error text and what is left on disk.
TEST(PngImage, Mode6ScreenRoundTripsPixelForPixel) {
    // One megabyte is the whole real-mode address space, so the adapter finds its screen memory at
    // the usual PC address. The vector is declared before the adapter and so outlives it.
    std::vector<std::uint8_t> memory(0x100000);
    pc::VideoAdapter video(memory.data());
    Regs r = bios_regs(0x00, 6, 0, 0, 0);
    video.bios(r);
    for (char ch : std::string("Box")) video.teletype(std::uint8_t(ch));
    // Three corners catch a picture that is cut or shifted. Row 101 is odd: CGA keeps odd rows in
    // a second bank, so this dot lies at 0x2000 + 50 * 80 + 40.
    for (auto [x, y] : {std::pair{0, 199}, {639, 0}, {639, 199}, {320, 101}}) {
        // BIOS function 0Ch writes one dot: colour 1, column in CX, row in DX.
        Regs p = bios_regs(0x0C, 1, 0, std::uint16_t(x), std::uint16_t(y));
        video.bios(p);
    }
    pc::ScreenImage image = pc::render_screen(video, pc::DisplayColours::Cga);
    const std::string path = temp_path("mode6.png");
    ASSERT_TRUE(host::save_png(path, image));

    host::Result<pc::ScreenImage> read = host::load_png(path);
    ASSERT_TRUE(read) << read.error();
    const pc::ScreenImage& loaded = *read;
    std::remove(path.c_str());
    EXPECT_EQ(loaded.width, 640);
    EXPECT_EQ(loaded.height, 200);
    EXPECT_EQ(loaded.rgb, image.rgb);
    // The mode set's white foreground, on black.
    EXPECT_EQ(loaded.at(0, 199), 0xFFFFFFu);
    EXPECT_EQ(loaded.at(639, 0), 0xFFFFFFu);
    EXPECT_EQ(loaded.at(320, 101), 0xFFFFFFu);
    // The dot straight above the one drawn must stay dark, which a swap of even and odd rows would
    // break.
    EXPECT_EQ(loaded.at(320, 100), 0x000000u);
    EXPECT_EQ(loaded.at(2, 0), 0xFFFFFFu);  // top row of 'B': FC
    // FC is 11111100: columns 0 to 5 of the letter are lit, 6 and 7 are dark.
    EXPECT_EQ(loaded.at(6, 0), 0x000000u);
}

TEST(PngImage, Mode16PictureKeepsItsSizeAndColours) {
    std::vector<std::uint8_t> memory(0x100000);
    pc::VideoAdapter video(memory.data());
    Regs r = bios_regs(0x00, 16, 0, 0, 0);
    video.bios(r);
    for (int colour = 0; colour < 16; ++colour) {
        // One dot of each colour, 40 columns apart on the last row: colour 15 lands at column 600,
        // still inside the 640.
        Regs p = bios_regs(0x0C, std::uint8_t(colour), 0, std::uint16_t(colour * 40), 349);
        video.bios(p);
    }
    const std::string path = temp_path("mode16.png");
    ASSERT_TRUE(host::save_png(path, pc::render_screen(video)));
    host::Result<pc::ScreenImage> read = host::load_png(path);
    ASSERT_TRUE(read) << read.error();
    const pc::ScreenImage& loaded = *read;
    std::remove(path.c_str());
    // This one stops the test, because the loop below reads row 349, which only a picture of 350
    // rows has.
    ASSERT_EQ(loaded.height, 350);
    for (int colour = 0; colour < 16; ++colour) EXPECT_EQ(loaded.at(colour * 40, 349), pc::cga_colour(colour));
    EXPECT_EQ(pc::cga_colour(6), 0xAA5500u);  // brown, not dark yellow
}

TEST(PngImage, SaveFailureIsReportedWithThePath) {
    // The picture itself is valid, 2 * 1 * 3 = 6 bytes, so only the path can make the save fail.
    pc::ScreenImage image{2, 1, {1, 2, 3, 4, 5, 6}};
    const std::string path = temp_path("missing-dir/shot.png");
    host::Result<> saved = host::save_png(path, image);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(path), std::string::npos) << saved.error();
}

// The files in the directory of `path`, by name.
std::vector<std::string> files_beside(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order; sorting makes the result fit for comparison
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Six different byte values, so that swapped pixels or colour channels show.
const pc::ScreenImage kSmallImage{2, 1, {1, 2, 3, 4, 5, 6}};

TEST(PngImage, ASaveReplacesAnOldPictureAndLeavesNothingElse) {
    // A directory of its own, so that files_beside sees nothing from other tests.
    const std::string path = temp_path("replace/shot.png");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The unnamed stream closes at the end of the statement, so the old text is on disk before the
    // save starts.
    std::ofstream(path) << "old picture";
    host::Result<> saved = host::save_png(path, kSmallImage);
    ASSERT_TRUE(saved) << saved.error();
    host::Result<pc::ScreenImage> loaded = host::load_png(path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->rgb, kSmallImage.rgb);
    // A temporary file left behind by the save would appear here as a second name.
    EXPECT_EQ(files_beside(path), std::vector<std::string>{"shot.png"});
}

// A write that fails half way (here: the file size limit, as a full disk
// would) leaves the old picture as it was, and no part of the new one.
TEST(PngImage, AFailedSaveLeavesTheTargetUntouched) {
    const std::string path = temp_path("failing/shot.png");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "old picture";
    std::vector<std::uint8_t> noise(640 * 200 * 3);
    // Varied bytes keep the picture, 384000 bytes raw, from being compressed below the 4096 bytes
    // the child may write; a flat colour could fit and the save would succeed.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 2654435761u >> 13);
    const pc::ScreenImage big{640, 200, noise};
    // The size limit and the signal setting hold for a whole process, so a child takes them and
    // the test program keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with
        // an error that save_png can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        host::Result<> saved = host::save_png(path, big);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent. Status 0 means that the save failed and named the path.
        _exit(!saved && saved.error().find(path) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure was not reported with the path";
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old picture");
    EXPECT_EQ(files_beside(path), std::vector<std::string>{"shot.png"});
}

// What is not a file is written in place and never replaced: a device that
// takes nothing reports the failure and stays. A link to it is refused.
TEST(PngImage, ADeviceIsWrittenInPlaceAndNeverReplaced) {
    host::Result<> saved = host::save_png("/dev/full", kSmallImage);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot save /dev/full: No space left on device");
    struct stat device {};
    ASSERT_EQ(stat("/dev/full", &device), 0);
    // Had the save renamed a new file over the device, this would be a regular file.
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    const std::string link = temp_path("device.png");
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    saved = host::save_png(link, kSmallImage);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot save " + link + ": it is a symbolic link");
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced";
}

TEST(PngImage, APipeGetsThePicture) {
    const std::string path = temp_path("pipe.png");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader must run
    // in its own thread before the save.
    std::thread reader([&] {
        std::ifstream in(path, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    host::Result<> saved = host::save_png(path, kSmallImage);
    // The reader ends when the writing side is closed; only after the join may this thread look at
    // `received`.
    reader.join();
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(received.substr(0, 8), "\x89PNG\r\n\x1a\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(PngImage, ImageOfTheWrongSizeIsNotSaved) {
    // A 4 by 4 picture needs 48 bytes and this one has 10.
    pc::ScreenImage image{4, 4, std::vector<std::uint8_t>(10)};
    const std::string path = temp_path("wrong.png");
    EXPECT_FALSE(host::save_png(path, image));
    // The stream opens only if the file exists, so a refused picture must not leave even an empty
    // one.
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(PngImage, LoadFailuresAreReported) {
    const std::string missing = temp_path("does-not-exist.png");
    host::Result<pc::ScreenImage> read = host::load_png(missing);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(missing), std::string::npos) << read.error();
    const std::string path = temp_path("garbage.png");
    std::ofstream(path) << "this is not a picture";
    read = host::load_png(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(path), std::string::npos) << read.error();
    std::remove(path.c_str());
}

}  // namespace
