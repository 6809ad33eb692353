/*
 * Checks how the options of a defaults file combine with those of the command line, which file is
 * read, and how a bad one is reported. Most tests write a small file, run parse() on it with a
 * list of arguments, and look at the Options or at the exact error. The last test finds the path
 * of the user's file from the environment, which ScopedEnv changes and puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/session/defaults_file.h"
#include "tests/support/test_files.h"

namespace host {
namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// anything reads it.
void write_file(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// Writes `content` as a defaults file of the running test and returns its path.
std::string defaults_file(const std::string& content) {
    // Gives each call its own path, so a second file written by the same process does not
    // overwrite the first.
    static int count = 0;
    const std::string path = test_support::test_temp_path("defaults-" + std::to_string(++count) + "-");
    write_file(path, content);
    return path;
}

bool parse(const std::vector<std::string>& args, const std::string& defaults_path, Options& options,
           std::string& error) {
    // Starts with the program's name, as a real argv does. The pointers borrow from the strings in
    // args, which outlive the call.
    std::vector<const char*> argv{"vantrel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Result<CommandLine::Request> request = parse_with_defaults(int(argv.size()), argv.data(), defaults_path, options);
    // error is written only on failure; after a success it keeps what it held.
    if (!request) error = request.error();
    return bool(request);
}

TEST(DefaultsFile, GoodFilesSetTheirOptions) {
    struct Case {
        const char* content;
        void (*check)(const Options&);
    } cases[] = {
        {"--ui none\n--scale 2\n--colours cga\n",
         [](const Options& o) {
             EXPECT_EQ(o.ui, UiKind::None);
             EXPECT_EQ(o.scale, 2);
             EXPECT_EQ(o.colours, Colours::Cga);
         }},
        {"# lab bench\n\n  --line=tcp://lab-server:7001  \n\t--uart 16550a\r\n",
         [](const Options& o) {
             EXPECT_EQ(o.line, "tcp://lab-server:7001");
             EXPECT_EQ(o.uart_model, pc::UartModel::Uart16550A);
         }},
        // A value is the rest of the line, blanks and quotes included.
        {"--keys frames:3 \"50\" Enter\n--fast\n",
         [](const Options& o) {
             EXPECT_EQ(o.keys, " frames:3 \"50\" Enter");
             EXPECT_TRUE(o.fast);
         }},
        {"2\n--sut lowpass\n",
         [](const Options& o) {
             EXPECT_EQ(o.port_argument, "2");
             EXPECT_EQ(o.board.system, board::SystemUnderTest::LowPass);
         }},
        {"", [](const Options& o) { EXPECT_EQ(o.line, "board"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Options o;
        std::string error;
        ASSERT_TRUE(parse({}, defaults_file(c.content), o, error)) << error;
        c.check(o);
    }
}

TEST(DefaultsFile, TheCommandLineOverridesIt) {
    // The port, --scale and --line are given in both places, --ui and --seed only here. The
    // override goes option by option: the last two must survive although others are replaced.
    const std::string path = defaults_file("2\n--ui none\n--scale 3\n--line tcp://lab-server:7001\n--seed 9\n");
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"3", "--scale", "1", "--line=board", "--fast"}, path, o, error)) << error;
    EXPECT_EQ(o.port_argument, "3");
    EXPECT_EQ(o.scale, 1);
    EXPECT_EQ(o.line, "board");
    EXPECT_TRUE(o.fast);  // the file's line would have refused it
    EXPECT_EQ(o.ui, UiKind::None);
    EXPECT_EQ(o.board.seed, 9u);
}

TEST(DefaultsFile, ConfigNamesAnotherAndNoConfigNone) {
    // Handed to every case as the user's own file. A file named by --config takes its place, and
    // --no-config wins even beside --config, leaving the scale at 0.
    const std::string user = defaults_file("--scale 3\n");
    const std::string other = test_support::temp_path("other-defaults.conf");
    write_file(other, "--scale 5\n");
    struct Case {
        std::vector<std::string> args;
        int scale;
    } cases[] = {
        {{}, 3},
        {{"--config", other}, 5},
        {{"--config=" + other, "--scale", "6"}, 6},
        {{"--no-config"}, 0},
        {{"--config", other, "--no-config"}, 0},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        ASSERT_TRUE(parse(c.args, user, o, error)) << error;
        EXPECT_EQ(o.scale, c.scale) << (c.args.empty() ? "" : c.args.back());
    }
    // The user's file is optional, a named one is not.
    Options o;
    std::string error;
    EXPECT_TRUE(parse({}, test_support::temp_path("no-such.conf"), o, error)) << error;
    // The user's file exists and is good here, but a named file that is missing is an error and
    // does not fall back on it.
    EXPECT_FALSE(parse({"--config", test_support::temp_path("no-such.conf")}, user, o, error));
    EXPECT_NE(error.find("cannot read the defaults file"), std::string::npos) << error;
}

TEST(DefaultsFile, ABadLineIsNamedWithItsNumber) {
    struct Case {
        const char* content;
        const char* message;  // after "FILE:"
    } cases[] = {
        {"--ui none\n--ui tv\n", "2: --ui: 'tv' is not window, terminal or none (see --help)"},
        {"# comment\n\n--bogus\n", "3: The following argument was not expected: --bogus (see --help)"},
        {"--scale\n", "1: --scale: 1 required N missing (see --help)"},
        {"--fast yes\n", "1: fast was given a disallowed flag override (see --help)"},
        {"--frames 0\n", "1: --frames: '0' is not a whole number from 1 to 4294967295 (see --help)"},
        {"ui none\n", "1: not an option (they start with --): ui none"},
        {"2\n3\n", "2: a second PORT: 3"},
        {"--config other.conf\n", "1: --config belongs on the command line"},
        {"--no-config\n", "1: --no-config belongs on the command line"},
        {"--help\n", "1: --help belongs on the command line"},
    };
    for (const Case& c : cases) {
        const std::string path = defaults_file(c.content);
        Options o;
        std::string error;
        EXPECT_FALSE(parse({}, path, o, error)) << c.content;
        // Compares the whole text, so the path, the number and the wording must all agree.
        EXPECT_EQ(error, path + ":" + c.message);
    }
}

TEST(DefaultsFile, HelpAndVersionNeedNoFile) {
    // Would fail an ordinary run, so a success below shows that its content does not stand in the
    // way of --help and -V.
    const std::string bad = defaults_file("--bogus\n");
    for (const char* option : {"--help", "-V"}) {
        std::vector<const char*> argv{"vantrel", option};
        Options o;
        Result<CommandLine::Request> request = parse_with_defaults(2, argv.data(), bad, o);
        ASSERT_TRUE(request) << request.error();
        EXPECT_NE(*request, CommandLine::Request::Run) << option;
    }
}

TEST(DefaultsFile, WhatIsNoFileIsRefused) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse({"--config", "/"}, "", o, error));
    EXPECT_EQ(error, "cannot read the defaults file /: not a regular file");
    // Reading this device would never reach an end, so it has to be refused for its kind and not
    // for its content.
    EXPECT_FALSE(parse({"--config", "/dev/zero"}, "", o, error));
    EXPECT_EQ(error, "cannot read the defaults file /dev/zero: not a regular file");
    // 70000 bytes is more than the 65536 allowed. The content is a single comment line, so only
    // the size can be the reason for the refusal.
    EXPECT_FALSE(parse({"--config", defaults_file(std::string(70000, '#'))}, "", o, error));
    EXPECT_NE(error.find("larger than 64 KiB"), std::string::npos) << error;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string, as the setenv() below may invalidate the pointer that getenv()
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A variable that was not set before is unset again rather than left empty; the optional keeps
    // the two apart.
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultsFile, LivesInTheUsersConfigurationDirectory) {
    // A null pointer means that the variable is unset. With neither variable there is no directory
    // to build on, and the path is empty.
    struct Case {
        const char* xdg;
        const char* home;
        const char* path;
    } cases[] = {
        {"/x/config", "/home/u", "/x/config/vantrel/vantrel.conf"},
        {nullptr, "/home/u", "/home/u/.config/vantrel/vantrel.conf"},
        {"relative", "/home/u", "/home/u/.config/vantrel/vantrel.conf"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Both objects end with each round, so the next case starts from the environment the test
        // was run in.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(default_defaults_path(), c.path);
    }
}

}  // namespace
}  // namespace host
