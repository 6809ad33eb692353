#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/session/options.h"
#include "host/lines/port_list.h"

namespace host {
namespace {

bool parse(std::vector<std::string> args, Options& options, std::string& error) {
    args.insert(args.begin(), "vantrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_options(int(argv.size()), argv.data(), options, error);
}

TEST(PortArgument, IsReadLikeTheSystemReadsIt) {
    struct Case {
        const char* argument;
        int port;
    } cases[] = {{"abc", 1}, {"0", 1}, {"-3", 1}, {"9", 4}, {"2x", 2}, {"  3", 3}, {"4", 4}};
    for (const Case& c : cases) EXPECT_EQ(com_port_of(std::string(c.argument)), c.port) << c.argument;
    EXPECT_EQ(com_port_of(std::nullopt), 1);
}

TEST(Options, TakesValuesInBothForms) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"2", "--ui", "none", "--frames=5", "--fast", "--sut", "lowpass", "--keys", "F1", "extra"}, o,
                      error))
        << error;
    EXPECT_EQ(o.port_argument, "2");  // only the first argument is the system's
    EXPECT_EQ(o.ui, UiKind::None);
    EXPECT_EQ(o.frames, 5u);
    EXPECT_TRUE(o.fast);
    EXPECT_EQ(o.board.system, board::SystemUnderTest::LowPass);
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
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    }
}

// Real lines.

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
    EXPECT_EQ(format_port_list(ports),
              "/dev/ttyS0    ttyS0\n"
              "/dev/ttyUSB0  FT232R USB UART (USB 0403:6001, FTDI, FT232R USB UART, serial A50285BI)\n");
    EXPECT_EQ(format_port_list({}), "no serial ports found\n");
}

// Measurements off the front panel.

TEST(MeasurementOptions, SweepCsvRecordAndAFastReplay) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--sweep-csv", "sweep.csv", "--record=run.rec", "--line", "replay:old.rec", "--fast"}, options,
                      error))
        << error;
    EXPECT_EQ(options.sweep_csv, "sweep.csv");
    EXPECT_EQ(options.record, "run.rec");
    EXPECT_EQ(options.line, "replay:old.rec");
    EXPECT_TRUE(options.fast) << "a replay is as deterministic as the built-in board";
}

TEST(MeasurementOptions, FileNamesAreNeeded) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--sweep-csv"}, "--sweep-csv needs a value"},
        {{"--sweep-csv="}, "bad value for --sweep-csv: '' (a file name)"},
        {{"--record"}, "--record needs a value"},
        {{"--record="}, "bad value for --record: '' (a file name)"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(MeasurementOptions, UsageNamesThem) {
    const std::string usage = usage_text();
    for (const char* name : {"--sweep-csv FILE", "--record FILE", "replay:FILE"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace host
