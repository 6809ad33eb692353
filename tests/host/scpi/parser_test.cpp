// The SCPI parser against the standard's error codes: forms and case, the
// path rules of compound commands, suffixes, units and MIN/MAX/DEF; and the
// error queue's overflow.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "host/scpi/parser.h"
#include "host/scpi/status.h"

namespace host::scpi {
namespace {

// The position in this list is the number read() prints: 0 is the frequency, 1 the voltage, up to
// 5 for INITiate. Reordering the list changes the expected strings below. Capitals give the short
// form of a keyword, and brackets enclose a part that may be left out.
constexpr const char* kPatterns[] = {"[SOURce]:FREQuency[:CW]", "[SOURce]:VOLTage", "SENSe:SWEep:POINts",
                                     "SENSe:SWEep:DELay", "SYSTem:ERRor[:NEXT]", "INITiate[:IMMediate]"};

// A message as the patterns and common commands it names, "?" after a query,
// "=N" after a unit that does not read; e.g. "0 4? *IDN? =-113".
std::string read(const std::string& message) {
    static const Tree tree(kPatterns);
    std::string out;
    for (const auto& unit : parse_message(message, tree)) {
        out += out.empty() ? "" : " ";
        // An error is shown by its code alone, so the cases do not depend on its text.
        if (const Error* error = std::get_if<Error>(&unit)) {
            out += "=" + std::to_string(error->code);
            continue;
        }
        const Command& c = std::get<Command>(unit);
        out += c.common.empty() ? std::to_string(c.pattern) : c.common;
        if (c.query) out += "?";
        // Quotes mark a parameter sent as a string and parentheses a bare one, so that a case can
        // tell the two apart.
        for (const Parameter& p : c.parameters) out += (p.quoted ? "'" : "(") + p.text + (p.quoted ? "'" : ")");
    }
    return out;
}

TEST(ScpiParser, ReadsHeadersAndCompoundCommandsByTheStandardsRules) {
    // A keyword matches in its short or its long form only, so FRE is an undefined header (-113).
    // The suffix 1 on SOUR1 is accepted as the default, while the 2 on FREQ2 is out of range
    // (-114). FREQUENCYFREQUENCY has 18 characters where the standard allows 12 (-112).
    const std::pair<const char*, const char*> cases[] = {
        {"FREQ 1000", "0(1000)"},
        {"source:frequency:cw 1 kHz", "0(1 kHz)"},
        {"SOUR1:FREQ?", "0?"},
        {":FREQ?", "0?"},
        {"SOUR:FREQ 1;VOLT -6", "0(1) 1(-6)"},            // VOLT under SOURce, as the first left it
        {"SENS:SWE:POIN 20;DEL 5", "2(20) 3(5)"},
        {"SENS:SWE:POIN 20;*OPC;DEL 5", "2(20) *OPC 3(5)"},  // a common command keeps the path
        {"SENS:SWE:POIN 20;:FREQ?", "2(20) 0?"},          // ':' back to the root
        {"SENS:SWE:POIN 20;FREQ?", "2(20) =-113"},        // FREQ is not under SWEep
        {"INIT;SYST:ERR?", "5 4?"},
        {"*idn?;*RST", "*IDN? *RST"},
        {"FREQ 1;", "0(1)"},
        {"FREQ 1;;VOLT 2", "0(1) =-102"},
        {"FREQ 1,\"two, three\",'it''s'", "0(1)'two, three''it's'"},
        {"FREQ \"open", "=-102"},
        {"FREQ 1,", "=-102"},
        {"FREQ2 1", "=-114"},
        {"FREQUENCYFREQUENCY 1", "=-112"},
        {"FRE 1", "=-113"},
        {"FREQ?:CW", "=-102"},
        {"*ID3?", "=-102"},
        {"FREQ 1;NOPE 2;VOLT 3", "0(1) =-113"},  // the rest of the line after an error is not read
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(read(message), expected) << message;
}

TEST(ScpiParser, ReadsNumbersWithUnitsAndTheirRangesErrorCodes) {
    constexpr Unit kHertz[] = {{"HZ", 1}, {"KHZ", 1e3}};
    // Least, greatest and default value, then the units with their factors: "min" gives 40,
    // "MAXimum" 15900, and "1.5 kHz" is 1.5 times 1e3, or 1500.
    const NumericRange hertz{40, 15900, 1000, kHertz};
    // This range has no units. "20 HZ" is therefore a suffix not allowed here, whereas "1 PARSEC"
    // against the range in hertz is an invalid one.
    const NumericRange plain{3, 512, 50, {}};
    struct Case {
        const char* text;
        const NumericRange* range;
        double value;  // or the error code
        bool error;
    };
    // 20000 lies above 15900 and 2 below 3, so both are out of range. "inf" is refused as no
    // number at all, not as too large a one.
    const Case cases[] = {
        {"1000", &hertz, 1000, false},   {"1.5 kHz", &hertz, 1500, false}, {"1.5KHZ", &hertz, 1500, false},
        {"2e3 HZ", &hertz, 2000, false}, {"min", &hertz, 40, false},       {"MAXimum", &hertz, 15900, false},
        {"DEF", &plain, 50, false},      {"+20", &plain, 20, false},       {"20000", &hertz, kDataOutOfRange, true},
        {"2", &plain, kDataOutOfRange, true},   {"1 PARSEC", &hertz, kInvalidSuffix, true},
        {"20 HZ", &plain, kSuffixNotAllowed, true}, {"ten", &plain, kDataTypeError, true},
        {"inf", &plain, kDataTypeError, true},
    };
    for (const Case& c : cases) {
        std::variant<double, Error> got = numeric({c.text, false}, *c.range);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<Error>(got)) << c.text;
            EXPECT_EQ(std::get<Error>(got).code, int(c.value)) << c.text;
        } else {
            // The message is evaluated only if the assertion fails, which is when the variant does
            // hold an Error.
            ASSERT_TRUE(std::holds_alternative<double>(got)) << c.text << ": " << std::get<Error>(got).info;
            EXPECT_DOUBLE_EQ(std::get<double>(got), c.value) << c.text;
        }
    }
    EXPECT_EQ(std::get<Error>(numeric({"20", true}, plain)).code, kDataTypeError);  // a string is no number

    constexpr const char* kModes[] = {"TONE", "LOOPback", "SWEep"};
    EXPECT_EQ(std::get<std::size_t>(choice({"loop", false}, kModes)), 1u);
    EXPECT_EQ(std::get<std::size_t>(choice({"Sweep", false}, kModes)), 2u);
    // LOOPB lies between the short form LOOP and the long form LOOPBACK and is neither.
    EXPECT_EQ(std::get<Error>(choice({"LOOPB", false}, kModes)).code, kIllegalParameterValue);
    EXPECT_EQ(std::get<bool>(boolean({"on", false})), true);
    EXPECT_EQ(std::get<bool>(boolean({"0", false})), false);
    EXPECT_EQ(std::get<Error>(boolean({"2", false})).code, kIllegalParameterValue);
}

TEST(ScpiStatus, QueuesErrorsOldestFirstAndTellsAnOverflow) {
    Status status;
    // The two masks chain: a command error sets the event summary, and that in turn the master
    // summary. One undefined header thus sets three bits of the status byte, counting the one for
    // an error waiting.
    status.event_enable = Status::kCommandErrorBit;
    status.service_enable = Status::kEventSummary;
    EXPECT_EQ(status.status_byte(), 0);
    status.error({kUndefinedHeader, "FOO"});
    EXPECT_EQ(status.status_byte(), Status::kErrorAvailable | Status::kEventSummary | Status::kMasterSummary);
    // With the one before, 21 errors, more than the queue holds. The oldest stay and the last
    // place tells of the overflow, so the reads below give one -113, then kQueueLength - 2 times
    // -222, then -350.
    for (int i = 0; i < 20; ++i) status.error({kDataOutOfRange, {}});
    EXPECT_EQ(status.error_count(), Status::kQueueLength);
    EXPECT_EQ(status.next_error(), "-113,\"Undefined header;FOO\"");
    for (std::size_t i = 1; i < Status::kQueueLength - 1; ++i) EXPECT_EQ(status.next_error(), "-222,\"Data out of range\"");
    EXPECT_EQ(status.next_error(), "-350,\"Queue overflow\"");
    EXPECT_EQ(status.next_error(), "0,\"No error\"");
    // Taking the errors off the queue left the events standing. Each kind that occurred has set
    // its bit, the overflow that of a device error, and the reading itself clears them.
    EXPECT_EQ(status.read_events(), Status::kCommandErrorBit | Status::kExecutionErrorBit | Status::kDeviceError);
    EXPECT_EQ(status.read_events(), 0);
}

}  // namespace
}  // namespace host::scpi
