/*
 * Checks command line parsing from the argument list to the filled options or the error message. A
 * small helper builds an argv for the parser, and the port argument's conversion to a number is
 * tested by itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

// The pointers refer to the strings in args, which is a copy that lives until the parser has
// returned.
bool parse(std::vector<std::string> args, host::Options& options, std::string& error) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return host::parse_options(int(argv.size()), argv.data(), options, error);
}

// Leading blanks are skipped and trailing text is ignored, so "2x" gives 2. The result is held
// within 1 to 4: "0" and "-3" become 1, "9" becomes 4, and text without a number or no argument at
// all gives 1.
TEST(PortArgument, IsReadLikeTheSystemReadsIt) {
    struct Case {
        const char* argument;
        int port;
    } cases[] = {{"abc", 1}, {"0", 1}, {"-3", 1}, {"9", 4}, {"2x", 2}, {"  3", 3}, {"4", 4}};
    for (const Case& c : cases) EXPECT_EQ(host::com_port_of(std::string(c.argument)), c.port) << c.argument;
    EXPECT_EQ(host::com_port_of(std::nullopt), 1);
}

TEST(Options, TakesValuesInBothForms) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(parse({"2", "--ui", "none", "--frames=5", "--fast", "--sut", "lowpass", "--keys", "F1", "extra"}, o,
                      error))
        << error;
    EXPECT_EQ(o.port_argument, "2");  // only the first argument is the system's
    EXPECT_EQ(o.ui, host::UiKind::None);
    EXPECT_EQ(o.frames, 5u);
    EXPECT_TRUE(o.fast);
    EXPECT_EQ(o.board.system, board::SystemUnderTest::LowPass);
    // The script is stored with a space in front of the given value.
    EXPECT_EQ(o.keys, " F1");
}

TEST(Options, RejectsBadInputWithOneClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {{"--ui", "tv"}, "--ui"},
        {{"--frames", "0"}, "--frames"},
        {{"--frames", "-1"}, "--frames"},
        {{"--frames"}, "needs a value"},
        {{"--sut", "highpass"}, "--sut"},
        {{"--signal", "nan"}, "--signal"},
        {{"--uarts", "5"}, "--uarts"},
        {{"--bogus"}, "unknown option"},
        {{"--fast=yes"}, "takes no value"},
        {{"--fast", "--line", "tcp://127.0.0.1:7001"}, "built-in board"},
        {{"--keys-file", "/nonexistent/keys"}, "key script"},
    };
    for (const Case& c : cases) {
        host::Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
        // Looks for a fragment, so the rest of the wording may change as long as the message still
        // names the culprit.
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

}  // namespace
