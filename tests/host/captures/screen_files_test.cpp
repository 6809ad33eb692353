// The screen's files: the screenshot key's dated names, numbered when
// taken; the text rows, put in place as a whole.

#include "host/captures/screen_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/captures/png_image.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace {

// Takes screenshots of a machine that has not been run and checks the names they get, the size of
// the pictures and the error for a bad directory; a separate test covers saving text rows. Before
// each test the time zone is set to UTC and an empty directory is made, and afterwards the
// directory is removed. The tests pass the time in themselves, so the expected names are fixed.
class DatedScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ before a time is turned into a name.
        tzset();
        directory = test_support::temp_path("dated_screenshots");
        // Pictures left by a run that broke off would shift the numbers in the names.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directory(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    host::Result<std::string> save(std::time_t when) {
        return host::save_dated_screenshot(machine.video(), host::Colours::Readable, directory, when);
    }

    std::string directory;
    pc::Machine machine;
};

TEST_F(DatedScreenshot, NamesTheFileForTheTimeAndNumbersRepeats) {
    const std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::string base = directory + "/vantrel-20231114-221320";
    // The same second three times: the first name is plain, the next two get -1 and -2 because the
    // earlier files are still there.
    for (const std::string& expected : {base + ".png", base + "-1.png", base + "-2.png"}) {
        host::Result<std::string> written = save(when);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, expected);
        host::Result<pc::ScreenImage> image = host::load_png(*written);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 640);
        EXPECT_EQ(image->height, 200);
    }
    // A second later the name is free again, so it carries no number.
    host::Result<std::string> written = save(when + 1);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, directory + "/vantrel-20231114-221321.png");
}

TEST_F(DatedScreenshot, ReportsADirectoryItCannotWriteTo) {
    const std::string missing = directory + "/missing";
    host::Result<std::string> written = host::save_dated_screenshot(machine.video(), host::Colours::Readable, missing, 0);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(missing), std::string::npos) << written.error();
}

// The rows replace a file's old text; a link is refused and what it points
// to stays as it was.
TEST(ScreenText, ReplacesAFileAndRefusesALink) {
    const std::string path = test_support::temp_path("screen_text.txt");
    // The old text is longer than the 12 bytes that replace it, so writing over it without cutting
    // the file would leave a tail.
    std::ofstream(path) << "an old screen, longer than the new one\n";
    host::Result<> saved = host::save_text_rows({"row 1", "row 2"}, path);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(test_support::file_text(path), "row 1\nrow 2\n");
    const std::string link = test_support::temp_path("screen_text_link.txt");
    std::filesystem::create_symlink(path, link);
    saved = host::save_text_rows({"row 3"}, link);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot write the screen text to " + link + ": it is a symbolic link");
    // Still the rows of the first save: the link was not followed.
    EXPECT_EQ(test_support::file_text(path), "row 1\nrow 2\n");
}

}  // namespace
