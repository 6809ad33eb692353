#pragma once

// SCPI program messages read as IEEE 488.2 and SCPI lay them down: a line of
// message units separated by ';', each a header (a common command such as
// *IDN?, or mnemonics separated by ':' in their short or long form, any
// case, with an optional numeric suffix) with its parameters after a blank,
// separated by ','. A unit without a leading ':' starts at the path the one
// before it left (the nodes above its last mnemonic); ':' starts at the root.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace host::scpi {

// The standard error and event codes this server gives.
enum ErrorCode : int {
    kNoError = 0,
    kCommandError = -100,
    kInvalidCharacter = -101,
    kSyntaxError = -102,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kProgramMnemonicTooLong = -112,
    kUndefinedHeader = -113,
    kHeaderSuffixOutOfRange = -114,
    kInvalidSuffix = -131,
    kSuffixNotAllowed = -138,
    kExecutionError = -200,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kIllegalParameterValue = -224,
    kDataStale = -230,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
    kQueryInterrupted = -410,
};

// The standard's text of a code ("Undefined header").
const char* error_text(int code);

struct Error {
    int code = kNoError;
    std::string info;  // what it was about, or empty
};

struct Parameter {
    std::string text;  // without the quotes of a string
    bool quoted = false;
};

// A message unit read against the command tree.
struct Command {
    std::size_t pattern = 0;  // the index of the tree's pattern it names; common commands have none
    std::string common;       // "*IDN", upper case, for a common command
    bool query = false;
    std::vector<Parameter> parameters;
    std::string header;  // as sent, for messages
};

// The command tree as patterns such as "[SOURce]:FREQuency[:CW]": upper case
// the short form, the whole word the long one, [] an optional node.
class Tree {
public:
    explicit Tree(std::span<const char* const> patterns);

    // The pattern `mnemonics` (upper case, without suffixes) names, if any.
    std::optional<std::size_t> find(const std::vector<std::string>& mnemonics) const;
    std::size_t size() const { return patterns_.size(); }

private:
    struct Node {
        std::string short_form, long_form;
        bool optional;
    };
    bool matches(const std::vector<Node>& nodes, std::size_t node, const std::vector<std::string>& mnemonics,
                 std::size_t at) const;

    std::vector<std::vector<Node>> patterns_;
};

// Reads a program message, one unit after another until the first that does
// not read; each is a Command or that unit's Error, the last of the list.
std::vector<std::variant<Command, Error>> parse_message(const std::string& message, const Tree& tree);

// A unit a numeric parameter may carry, and what it multiplies the number by.
struct Unit {
    const char* name;  // upper case: "KHZ"
    double scale;
};

// A numeric parameter: a decimal number, with one of `units` where any are
// given, or MINimum, MAXimum or DEFault; within [min, max].
struct NumericRange {
    double min, max, fallback;
    std::span<const Unit> units;
};
std::variant<double, Error> numeric(const Parameter& parameter, const NumericRange& range);

// Character data: the index of the choice (a pattern like "LOOPback") it names.
std::variant<std::size_t, Error> choice(const Parameter& parameter, std::span<const char* const> choices);

// ON, OFF, 1 or 0.
std::variant<bool, Error> boolean(const Parameter& parameter);

}  // namespace host::scpi
