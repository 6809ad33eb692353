/*
 * Checks what a command line does to the options of a run: which arguments set a field, which are
 * refused, and in what words. Two helpers carry the parsing tests, one turning a list of strings
 * into argc and argv for parse_options, the other reducing the outcome to run or no run with an
 * error text. Many tests walk a table of cases with fresh options for each, since parsing writes
 * into the Options it is given. The port argument, the port list and the usage text are checked by
 * direct calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/lines/port_list.h"
#include "host/session/options.h"

namespace host {
namespace {

using Request = CommandLine::Request;

// Puts a program name in front, as argv[0], so that the tests list just the real arguments. The
// pointers in argv point into the strings of args, which is why args is complete before the loop
// takes them and is not changed afterwards.
Result<Request> parse(std::vector<std::string> args, Options& options) {
    args.insert(args.begin(), "vantrel");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    return parse_options(int(argv.size()), argv.data(), options);
}

// True when `args` parse to a run; otherwise the message in `error`.
bool parse(std::vector<std::string> args, Options& options, std::string& error) {
    // The two-argument parse does the work. The error text is written only on failure, so a
    // request for help or the version gives false here and leaves the text as it was.
    Result<Request> request = parse(std::move(args), options);
    if (!request) error = request.error();
    return request && *request == Request::Run;
}

TEST(PortArgument, IsReadLikeTheSystemReadsIt) {
    struct Case {
        const char* argument;
        int port;
    } cases[] = {{"abc", 1}, {"0", 1}, {"-3", 1}, {"9", 4}, {"2x", 2}, {"  3", 3}, {"4", 4}};
    // The number is read from the front, past any blanks, and what follows it is ignored: "2x"
    // gives 2. The result is then held to 1 to 4, so "0" and "-3" become 1 and "9" becomes 4.
    for (const Case& c : cases) EXPECT_EQ(com_port_of(std::string(c.argument)), c.port) << c.argument;
    // No argument at all means the first port, the same as one without a number in it.
    EXPECT_EQ(com_port_of(std::nullopt), 1);
}

TEST(PortArgument, APortWithoutAUartSaysWhichUartsGiveItOne) {
    struct Case {
        int port;
        std::array<bool, 4> uarts;
        const char* message;
    } cases[] = {
        {3, {true, true, false, false}, "COM3 has no UART on the emulated PC; --uarts 1,2,3 adds one"},
        {1, {false, false, false, false}, "COM1 has no UART on the emulated PC; --uarts 1 adds one"},
        {2, {false, false, false, true}, "COM2 has no UART on the emulated PC; --uarts 2,4 adds one"},
    };
    // The suggested list is the UARTs already there plus the missing one, in rising order: with
    // COM2 wanted and just the fourth fitted it reads 2,4. Element 0 of the array stands for COM1.
    for (const Case& c : cases) EXPECT_EQ(no_uart_message(c.port, c.uarts), c.message);
}

TEST(Options, TakesValuesInBothForms) {
    Options o;
    std::string error;
    // A value may follow its option as the next argument or after an equals sign. The last
    // argument, "extra", is accepted without an error and does not replace the port.
    ASSERT_TRUE(parse({"2", "--ui", "none", "--frames=5", "--fast", "--sut", "lowpass", "--keys", "F1", "extra"}, o,
                      error))
        << error;
    EXPECT_EQ(o.port_argument, "2");  // only the first argument is the system's
    EXPECT_EQ(o.ui, UiKind::None);
    EXPECT_EQ(o.frames, 5u);
    EXPECT_TRUE(o.fast);
    EXPECT_EQ(o.board.system, board::SystemUnderTest::LowPass);
    // Each --keys value is added with a blank in front, which keeps the tokens of several values
    // apart.
    EXPECT_EQ(o.keys, " F1");
}

TEST(Options, RejectsBadInputWithOneClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {{"--ui", "tv"}, "--ui: 'tv' is not window, terminal or none"},
        {{"--frames", "0"}, "--frames: '0' is not a whole number from 1 to 4294967295"},
        {{"--frames", "-1"}, "--frames"},
        {{"--frames"}, "--frames: 1 required N missing"},
        {{"--sut", "highpass"}, "--sut: 'highpass' is not wire, lowpass or bandpass"},
        {{"--signal", "nan"}, "--signal: 'nan' is not a number from 0 to 16000"},
        {{"--uarts", "5"}, "--uarts: '5' is not a list of 1 to 4"},
        {{"--uarts", ""}, "--uarts: '' is not a list"},
        {{"--uarts", "1,"}, "--uarts"},
        {{"--uarts", "1,,2"}, "--uarts"},
        {{"--uart", "16550"}, "--uart: '16550' is not 8250, 16450 or 16550a"},
        {{"--colours", "mono"}, "--colours"},
        {{"--bogus"}, "not expected: --bogus"},
        {{"-x"}, "not expected: -x"},
        {{"--fast=yes"}, "fast"},
        {{"--fast", "--line", "tcp://127.0.0.1:7001"}, "built-in board"},
        {{"--keys-file", "/nonexistent/keys"}, "key script"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
        // Just a part of the message has to match, so a case can fix the telling words and leave
        // the rest open.
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
        // The message has to fit on one line, whichever check refused the input.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(Options, AMistypedOptionNamesTheNearestOne) {
    struct Case {
        std::vector<std::string> args;
        const char* said;  // after "The following "
    } cases[] = {
        {{"--sweepcsv", "sweep.csv"}, "argument was not expected: --sweepcsv; did you mean --sweep-csv?"},
        {{"--sweepcsv=sweep.csv"}, "argument was not expected: --sweepcsv=sweep.csv; did you mean --sweep-csv?"},
        {{"--fsat"}, "argument was not expected: --fsat; did you mean --fast?"},
        {{"--frame", "3"}, "argument was not expected: --frame; did you mean --frames?"},
        {{"--colour", "cga"}, "argument was not expected: --colour; did you mean --colours?"},
        {{"--screen-txt", "t.txt"}, "argument was not expected: --screen-txt; did you mean --screen-text?"},
        {{"--ui", "none", "--hlep"}, "argument was not expected: --hlep; did you mean --help?"},
        {{"--bogus", "--fsat"}, "arguments were not expected: --fsat --bogus; did you mean --fast for --fsat?"},
        {{"--bogus"}, "argument was not expected: --bogus"},           // nothing near enough
        {{"--sweep", "x.csv"}, "argument was not expected: --sweep"},  // more than a third of it wrong
        {{"-x"}, "argument was not expected: -x"},
    };
    for (const Case& c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
        // Here the whole message counts, closing hint included, so a suggestion too many fails as
        // well as a missing one. With --bogus and --fsat together, the argument that has a
        // suggestion is named first, although it was given second.
        EXPECT_EQ(error, std::string("The following ") + c.said + " (see --help)");
    }
}

// Every number an option takes is checked against its range; the message
// names the option.
TEST(Options, EveryNumberIsRangeChecked) {
    // The bounds are kept as text because some lie outside any 64-bit type: the value above the
    // highest --seed is 2 to the power of 64.
    struct Case {
        const char* option;
        const char* lowest;
        const char* highest;
        const char* below;  // nullptr: nothing lies below
        const char* above;
    } cases[] = {
        {"--frames", "1", "4294967295", "0", "4294967296"},
        {"--scale", "1", "8", "0", "9"},
        {"--seed", "0", "18446744073709551615", nullptr, "18446744073709551616"},
        {"--signal", "0", "16000", "-0.001", "16000.5"},
        {"--signal-level", "0", "1", "-1e-9", "1.01"},
        {"--ticks", "0", "1573039", nullptr, "1573040"},
    };
    for (const Case& c : cases) {
        // Both ends of a range belong to it.
        for (const char* good : {c.lowest, c.highest}) {
            Options o;
            std::string error;
            EXPECT_TRUE(parse({c.option, good}, o, error)) << c.option << " " << good << ": " << error;
        }
        // After the two values outside the range come forms that are no plain number: empty, a
        // letter, a digit with a letter after it, a plus sign and a leading blank. They are
        // refused for whole numbers and fractions alike.
        for (const char* bad : {c.below, c.above, "", "x", "1x", "+1", " 1"}) {
            // Has to come before the value is used, as a string cannot be built from a null
            // pointer.
            if (!bad) continue;
            Options o;
            std::string error;
            EXPECT_FALSE(parse({c.option, bad}, o, error)) << c.option << " '" << bad << "'";
            // A search backwards from position 0 can match only at the very start, so 0 means that
            // the message begins with the option and the value as typed.
            EXPECT_EQ(error.rfind(std::string(c.option) + ": '" + bad + "' is not", 0), 0u) << error;
        }
    }
}

TEST(Options, NumbersAreDecimal) {
    Options o;
    std::string error;
    // A leading zero does not switch to octal: "010" is 10 and not 8, "0100" is 100 and not 64.
    ASSERT_TRUE(parse({"--seed", "010", "--ticks", "0100"}, o, error)) << error;
    EXPECT_EQ(o.board.seed, 10u);
    EXPECT_EQ(o.start_ticks, 100);
    // Hexadecimal is refused outright; it is not read as 0 with something left over.
    EXPECT_FALSE(parse({"--seed", "0x10"}, o, error));
}

TEST(Options, ShortHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        Request request;
    } cases[] = {
        {{"-h"}, Request::Help},           {{"--help"}, Request::Help},   {{"-V"}, Request::Version},
        {{"--version"}, Request::Version}, {{"2", "-h"}, Request::Help}, {{"-V", "3"}, Request::Version},
    };
    for (const Case& c : cases) {
        Options o;
        Result<Request> request = parse(c.args, o);
        // Stops the test on failure, because the request is read through * below.
        ASSERT_TRUE(request) << c.args[0] << ": " << request.error();
        EXPECT_EQ(*request, c.request) << c.args[0];
        // An option in first place, where the port would stand, must not be stored as one. The
        // empty default lets a missing port be compared too.
        for (const char* option : {"-h", "-V"}) EXPECT_NE(o.port_argument.value_or(""), option) << "taken as the PORT";
    }
}

TEST(Options, AnArgumentThatLooksLikeAnOptionIsNoPort) {
    // The first element spells out its type so that the element type of the list can be deduced;
    // bare braces cannot give one. In each case the argument at fault is the last. "-3" is refused
    // here, although com_port_of would read it as port 1.
    for (std::vector<std::string> args : {std::vector<std::string>{"-3"}, {"-q"}, {"2", "-q"}}) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(args, o, error)) << args.back();
        EXPECT_NE(error.find(args.back()), std::string::npos) << error;
    }
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"-"}, o, error)) << error;  // a lone dash is an argument
    EXPECT_EQ(o.port_argument, "-");
}

TEST(Options, RepeatedOptionsCountAsGivenLast) {
    Options o;
    std::string error;
    // The second --ui uses the other form, so the later value wins across both forms.
    ASSERT_TRUE(parse({"--ui", "window", "--ui=none", "--keys", "F1", "--keys", "F2", "--uarts", "3,4"}, o, error))
        << error;
    EXPECT_EQ(o.ui, UiKind::None);
    EXPECT_EQ(o.keys, " F1 F2");  // every --keys, in order
    // The list replaces the default set and is not added to it: "3,4" switches the first two off.
    EXPECT_EQ(o.uarts, (std::array<bool, 4>{false, false, true, true}));
}

// Real lines.

TEST(LineOptions, TraceAndListPorts) {
    Options options;
    std::string error;
    // Listing the ports still counts as a run here, so the helper gives true and the request shows
    // up as a flag in the options.
    ASSERT_TRUE(parse({"--line", "/dev/ttyUSB0", "--trace", "run.trace", "--list-ports"}, options, error)) << error;
    EXPECT_EQ(options.trace, "run.trace");
    EXPECT_TRUE(options.list_ports);
}

TEST(LineOptions, BadUsesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An empty value is told apart by its form: "--trace=" counts as no value, while an empty
    // argument of its own is a value that is refused for being empty.
    const Case cases[] = {
        {{"--trace"}, "--trace: 1 required FILE missing (see --help)"},
        {{"--trace="}, "--trace: 1 required FILE missing (see --help)"},
        {{"--trace", ""}, "--trace: the value must not be empty (see --help)"},
        {{"--list-ports=yes"}, "list-ports was given a disallowed flag override (see --help)"},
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
    // The paths are padded to the longest one plus two blanks, so the ten characters of the first
    // get four blanks and the twelve of the second get two. A port without details gets no
    // brackets.
    EXPECT_EQ(format_port_list(ports),
              "/dev/ttyS0    ttyS0\n"
              "/dev/ttyUSB0  FT232R USB UART (USB 0403:6001, FTDI, FT232R USB UART, serial A50285BI)\n");
    // An empty list still gives a line to print.
    EXPECT_EQ(format_port_list({}), "no serial ports found\n");
}

// Measurements off the front panel.

TEST(MeasurementOptions, SweepCsvRecordAndAFastReplay) {
    Options options;
    std::string error;
    // Recording and replaying may be combined in one run. --fast passes with a replay line, while
    // the tcp line above is refused with it.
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
        {{"--sweep-csv"}, "--sweep-csv: 1 required FILE missing (see --help)"},
        {{"--sweep-csv", ""}, "--sweep-csv: the value must not be empty (see --help)"},
        {{"--record"}, "--record: 1 required FILE missing (see --help)"},
        {{"--record", ""}, "--record: the value must not be empty (see --help)"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        // The option is given in last place or with an empty value; both are caught while parsing,
        // before a file is touched.
        EXPECT_FALSE(parse(c.args, options, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(MeasurementOptions, UsageNamesThem) {
    const std::string usage = usage_text();
    // The value's name is searched for along with the option, so the usage text has to show that a
    // file is expected.
    for (const char* name : {"--sweep-csv FILE", "--record FILE", "replay:FILE"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace host
