// Host files written by the PC and the host: never through a symbolic link,
// a regular file emptied or replaced, a device or a pipe written as it is.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "pc/host_file.h"
#include "tests/support/test_files.h"

namespace {

using test_support::file_text;
namespace fs = std::filesystem;

// Runs one table of writers, kWriters, against a symbolic link, a regular file, a pipe, a device
// and a missing file, so the ways of opening or replacing a host file answer to the same
// expectations. The fixture gives a test its own scratch directory; a test prepares a path there,
// calls a writer on it, then checks the returned status and what is left on disk. The creates and
// reads flags take a writer out of the tests it cannot serve. The failure cases call the pc
// functions directly.
const std::string kNewText = "new text\n";

// The status carries the error of the open alone. When the open is refused, out.file is null,
// nothing is written and that error goes back to the caller.
pc::HostFileStatus write_stream(const std::string& path, const char* mode) {
    pc::OutputFile out = pc::open_output(path, mode);
    if (out.file) {
        std::fputs(kNewText.c_str(), out.file);
        std::fclose(out.file);
    }
    return {out.error};
}

// Each way of writing a host file, and what it leaves in a regular file that
// held "old\n" and in a new one.
struct Writer {
    const char* name;
    std::function<pc::HostFileStatus(const std::string&)> write;
    std::string after_old;
    std::string fresh;
    // False for r+, which needs an existing file, so the new-file test skips it.
    bool creates = true;
    bool reads = false;  // opened for reading too, a pipe does not wait for its reader
};
// The r+ row expects only the new text although that mode does not truncate: the 9 bytes of "new
// text\n" written from offset 0 cover all 4 of "old\n". The create row writes nothing, so both of
// its results are empty.
const Writer kWriters[] = {
    {"w", [](const std::string& path) { return write_stream(path, "w"); }, kNewText, kNewText},
    {"a", [](const std::string& path) { return write_stream(path, "a"); }, "old\n" + kNewText, kNewText},
    {"r+", [](const std::string& path) { return write_stream(path, "r+"); }, kNewText, kNewText, false, true},
    {"w+", [](const std::string& path) { return write_stream(path, "w+b"); }, kNewText, kNewText, true, true},
    {"create", [](const std::string& path) { return pc::create_output(path); }, "", ""},
    {"replace", [](const std::string& path) { return pc::replace_file(path, std::as_bytes(std::span(kNewText))); },
     kNewText, kNewText},
};

class HostFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::test_temp_path("host_file_");
        // Clears what an interrupted run may have left, so the test starts from an empty
        // directory.
        fs::remove_all(dir);
        fs::create_directory(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

// What a link points to, and how to tell it was left alone.
TEST_F(HostFileTest, AnOutputNeverGoesThroughASymbolicLink) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    std::ofstream(at("precious.txt")) << "precious\n";
    struct Target {
        const char* name;
        std::string path;
        // Called after every writer, so one that reached the target is caught in its own round.
        std::function<bool()> untouched;
    };
    const Target targets[] = {
        {"a regular file", at("precious.txt"), [&] { return file_text(at("precious.txt")) == "precious\n"; }},
        {"nothing yet", at("absent.txt"), [&] { return !fs::exists(fs::symlink_status(at("absent.txt"))); }},
        {"a pipe", at("fifo"), [&] { return fs::is_fifo(fs::symlink_status(at("fifo"))); }},
    };
    for (const Target& target : targets) {
        for (const Writer& writer : kWriters) {
            SCOPED_TRACE(std::string(writer.name) + " to a link to " + target.name);
            const std::string link = at("link");
            // Removes the link itself, not its target; create_symlink would fail on a name still
            // in use.
            fs::remove(link);
            fs::create_symlink(target.path, link);
            // A pipe without a reader would hold an open that followed the link.
            const pc::HostFileStatus written = writer.write(link);
            EXPECT_EQ(written.error, ELOOP);
            EXPECT_EQ(written.reason(), "it is a symbolic link");
            EXPECT_TRUE(target.untouched());
            // is_symlink looks at the name without following it, so a new file renamed over the
            // link would show here.
            EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
        }
    }
}

TEST_F(HostFileTest, ARegularFileIsEmptiedOrAppendedToOrReplaced) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string path = at("file.txt");
        // The temporary stream truncates the file and closes at the end of the statement, so
        // "old\n" is on disk before the writer runs.
        std::ofstream(path) << "old\n";
        const pc::HostFileStatus written = writer.write(path);
        EXPECT_TRUE(written) << written.reason();
        EXPECT_EQ(file_text(path), writer.after_old);
    }
}

TEST_F(HostFileTest, APipeIsWrittenAsItIs) {
    for (const Writer& writer : kWriters) {
        // An open for reading and writing does not block on a pipe: the writer could finish and
        // close before the reader arrives, and the text would be lost.
        if (writer.reads) continue;
        SCOPED_TRACE(writer.name);
        const std::string path = at("fifo");
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::string received;
        // Started before the write, because a write-only open of a pipe blocks until a reader
        // opens the other end.
        std::thread reader([&] { received = file_text(path); });
        const pc::HostFileStatus written = writer.write(path);
        // The thread fills received, so it may be compared only after the join.
        reader.join();
        EXPECT_TRUE(written) << written.reason();
        EXPECT_EQ(received, writer.fresh);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
    }
}

TEST_F(HostFileTest, ADeviceIsWrittenAsItIs) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const pc::HostFileStatus written = writer.write("/dev/null");
        EXPECT_TRUE(written) << written.reason();
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // /dev/full fails writes with ENOSPC, which shows that replace_file reports an error from the
    // write as well as from the open.
    const pc::HostFileStatus full = pc::replace_file("/dev/full", std::as_bytes(std::span(kNewText)));
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(HostFileTest, ANewFileTakesTheUmaskAndStaysOutOfExec) {
    // With this mask a file requested as 0666 comes out as 0640: 027 takes write from the group
    // and everything from others. The mask belongs to the whole process, so it is put back below.
    const mode_t old_mask = umask(027);
    for (const Writer& writer : kWriters) {
        if (!writer.creates) continue;
        SCOPED_TRACE(writer.name);
        // A separate name per writer, so that each has to create its file.
        const std::string path = at(std::string("new_") + writer.name);
        const pc::HostFileStatus written = writer.write(path);
        EXPECT_TRUE(written) << written.reason();
        EXPECT_EQ(file_text(path), writer.fresh);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
    umask(old_mask);
    pc::OutputFile out = pc::open_output(at("exec.txt"));
    ASSERT_NE(out.file, nullptr) << out.reason();
    EXPECT_TRUE(fcntl(fileno(out.file), F_GETFD) & FD_CLOEXEC);
    std::fclose(out.file);
}

TEST_F(HostFileTest, FailuresSayWhy) {
    pc::OutputFile missing = pc::open_output(at("no_dir/file.txt"));
    EXPECT_EQ(missing.file, nullptr);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(errno, ENOENT) << "errno is left as fopen leaves it";
    EXPECT_EQ(missing.reason(), "No such file or directory");
    EXPECT_EQ(pc::open_output(dir).error, EISDIR);
    // The data is empty, so the error comes from the path being a directory.
    EXPECT_EQ(pc::replace_file(dir, {}).error, EISDIR);
    EXPECT_EQ(pc::open_output(at("read.txt"), "r").error, EINVAL) << "a mode that only reads";
    // The mode must be refused before the path is touched, so no file may appear.
    EXPECT_FALSE(fs::exists(at("read.txt")));
}

}  // namespace
