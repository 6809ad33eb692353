// The host options and listings that belong to real lines.

#include <gtest/gtest.h>

#include "host/options.h"
#include "host/port_list.h"

namespace host {
namespace {

// Builds a C-style argument vector around a made-up program name, because parse_options takes its
// input in the form main gets it. The arguments come in by value, so the insertion stays local and
// the strings outlive the call.
bool parse(std::vector<std::string> args, Options& options, std::string& error) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    // Pointers are taken after the insertion above, which may move the strings and would leave
    // earlier pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    return parse_options(int(argv.size()), argv.data(), options, error);
}

TEST(LineOptions, TraceAndListPorts) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--line", "/dev/ttyUSB0", "--trace", "run.trace", "--list-ports"}, options, error)) << error;
    EXPECT_EQ(options.trace, "run.trace");
    EXPECT_TRUE(options.list_ports);
}

TEST(LineOptions, BadUsesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--trace"}, "--trace needs a value"},
        {{"--trace="}, "bad value for --trace: '' (a file name)"},
        {{"--list-ports=yes"}, "--list-ports takes no value"},
        {{"--line", "tcp://127.0.0.1:7001", "--fast"},
         "--fast works only with the built-in board (a real line runs in real time)"},
    };
    // Fresh options and error text for each case, so nothing left by one failed parse can satisfy
    // the next.
    for (const Case& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error)) << c.args[0];
        EXPECT_EQ(error, c.error);
    }
}

TEST(PortList, OnePortALineWithItsUsbDetails) {
    std::vector<SerialPortInfo> ports{
        {"/dev/ttyS0", "ttyS0", ""},
        {"/dev/ttyUSB0", "FT232R USB UART", "USB 0403:6001, FTDI, FT232R USB UART, serial A50285BI"},
    };
    // The name column is as wide as the longest name plus two spaces: /dev/ttyUSB0 has 12
    // characters, so /dev/ttyS0 with 10 gets four. An empty detail drops the parentheses too.
    EXPECT_EQ(format_port_list(ports),
              "/dev/ttyS0    ttyS0\n"
              "/dev/ttyUSB0  FT232R USB UART (USB 0403:6001, FTDI, FT232R USB UART, serial A50285BI)\n");
    EXPECT_EQ(format_port_list({}), "no serial ports found\n");
}

}  // namespace
}  // namespace host
