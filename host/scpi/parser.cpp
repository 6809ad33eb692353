/*
 * Turns a line of SCPI text into commands and errors, and single parameters into numbers, choices
 * and switches. parse_message() splits the line into units, reads each one's header and
 * parameters, completes a relative header with the path left by the unit before, and looks it up
 * in a Tree built from patterns. The index found there tells the caller which command it is. An
 * error ends the parse and is the last unit returned, behind the commands read before it.
 * numeric(), choice() and boolean() come afterwards, when the caller knows what the command takes.
 */
#include "host/scpi/parser.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace host::scpi {

namespace {

// Program mnemonics are at most 12 characters long.
constexpr std::size_t kMaxMnemonic = 12;

// The cast matters: std::toupper is undefined for a negative value, which a char above 127 can be.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The carriage return counts as blank, so a line ended by CR LF parses like one ended by LF alone.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimmed(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Splits at `separator` outside quoted strings; false for a string left open.
bool split(const std::string& text, char separator, std::vector<std::string>& parts) {
    std::string part;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            // A doubled quote closes the string and opens it again at once, so in "a"";b" the
            // semicolon is still inside and doesn't split.
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            parts.push_back(part);
            part.clear();
            continue;
        }
        // Quotes stay in the part, because read_parameter() needs them to tell a string from a
        // bare word.
        part += c;
    }
    // There is one part more than there are separators, so even an empty text gives one empty
    // part.
    parts.push_back(part);
    return quote == 0;
}

// A pattern's word as short form (its upper-case letters) and long form.
bool same_mnemonic(const std::string& sent, const std::string& short_form, const std::string& long_form) {
    // Nothing between the two forms is accepted: for FREQuency both FREQ and FREQUENCY match,
    // FREQU doesn't. The text sent must already be upper case.
    return sent == short_form || sent == long_form;
}

std::variant<Parameter, Error> read_parameter(const std::string& raw) {
    const std::string text = trimmed(raw);
    if (text.empty()) return Error{kSyntaxError, "an empty parameter"};
    const char quote = text.front();
    if (quote != '"' && quote != '\'') return Parameter{text, false};
    // A doubled quote inside stands for one.
    std::string value;
    // Starts behind the opening quote and must end at the closing one. 'it''s' gives it's, while
    // "a"b is an error because text follows the closing quote.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) {
            value += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            value += quote;
            ++i;
        } else if (i + 1 == text.size()) {
            return Parameter{value, true};
        } else {
            return Error{kSyntaxError, text};
        }
    }
    return Error{kSyntaxError, "a string without its closing quote"};
}

}  // namespace

const char* error_text(int code) {
    switch (code) {
    case kNoError: return "No error";
    case kCommandError: return "Command error";
    case kInvalidCharacter: return "Invalid character";
    case kSyntaxError: return "Syntax error";
    case kDataTypeError: return "Data type error";
    case kParameterNotAllowed: return "Parameter not allowed";
    case kMissingParameter: return "Missing parameter";
    case kProgramMnemonicTooLong: return "Program mnemonic too long";
    case kUndefinedHeader: return "Undefined header";
    case kHeaderSuffixOutOfRange: return "Header suffix out of range";
    case kInvalidSuffix: return "Invalid suffix";
    case kSuffixNotAllowed: return "Suffix not allowed";
    case kExecutionError: return "Execution error";
    case kSettingsConflict: return "Settings conflict";
    case kDataOutOfRange: return "Data out of range";
    case kIllegalParameterValue: return "Illegal parameter value";
    case kDataStale: return "Data corrupt or stale";
    case kQueueOverflow: return "Queue overflow";
    case kInputBufferOverrun: return "Input buffer overrun";
    case kQueryInterrupted: return "Query INTERRUPTED";
    }
    // A code without a text of its own gets the name of its class: -150 reads "Command error", and
    // one outside -100 to -199 reads "Execution error".
    return code < -99 && code > -200 ? "Command error" : "Execution error";
}

Tree::Tree(std::span<const char* const> patterns) {
    for (const char* pattern : patterns) {
        std::vector<Node> nodes;
        std::string text = pattern;
        std::size_t i = 0;
        // Each round reads one word with its colon and brackets. "[SOURce]:FREQuency[:CW]" gives
        // SOUR/SOURCE optional, FREQ/FREQUENCY required and CW optional. A pattern may hold only
        // letters, colons and brackets around a single word; at anything else i would stop moving
        // and the loop would not end.
        while (i < text.size()) {
            bool optional = text[i] == '[';
            if (optional) ++i;
            if (i < text.size() && text[i] == ':') ++i;
            std::string word;
            while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) word += text[i++];
            if (optional && i < text.size() && text[i] == ']') ++i;
            std::string short_form;
            for (char c : word)
                if (std::isupper(static_cast<unsigned char>(c))) short_form += c;
            nodes.push_back({short_form, upper(word), optional});
        }
        patterns_.push_back(std::move(nodes));
    }
}

bool Tree::matches(const std::vector<Node>& nodes, std::size_t node, const std::vector<std::string>& mnemonics,
                   std::size_t at) const {
    // Both lists must end together: mnemonics left over mean the header is longer than the
    // pattern.
    if (node == nodes.size()) return at == mnemonics.size();
    if (at < mnemonics.size() && same_mnemonic(mnemonics[at], nodes[node].short_form, nodes[node].long_form) &&
        matches(nodes, node + 1, mnemonics, at + 1))
        return true;
    // Tried when taking the word led nowhere, so an optional word may be left out. For FREQ, the
    // node SOURce is skipped, FREQuency matches, and CW is skipped at the end.
    return nodes[node].optional && matches(nodes, node + 1, mnemonics, at);
}

std::optional<std::size_t> Tree::find(const std::vector<std::string>& mnemonics) const {
    // The index returned is the pattern's place in the list given to the constructor. When several
    // match, the first is taken.
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (matches(patterns_[i], 0, mnemonics, 0)) return i;
    return std::nullopt;
}

std::vector<std::variant<Command, Error>> parse_message(const std::string& message, const Tree& tree) {
    std::vector<std::variant<Command, Error>> units;
    std::vector<std::string> parts;
    // An open string makes every semicolon after it doubtful, so no command of the line is
    // returned, only the error.
    if (!split(message, ';', parts)) return {Error{kSyntaxError, "a string without its closing quote"}};
    std::vector<std::string> path;  // the nodes the unit before left, upper case
    for (std::size_t u = 0; u < parts.size(); ++u) {
        const std::string unit = trimmed(parts[u]);
        if (unit.empty()) {
            // Only the end of the message may be empty ("FREQ 1;").
            if (u + 1 == parts.size() && u > 0) break;
            // A blank line ends here too, as its only part is also its first.
            units.push_back(Error{kSyntaxError, "an empty command"});
            return units;
        }
        std::size_t header_end = 0;
        while (header_end < unit.size() && !blank(unit[header_end])) ++header_end;
        Command command;
        command.header = unit.substr(0, header_end);
        // The query mark is taken off this copy only; command.header keeps the text as sent, for
        // error messages.
        std::string header = command.header;
        if (!header.empty() && header.back() == '?') {
            command.query = true;
            header.pop_back();
        }
        if (std::string rest = trimmed(unit.substr(header_end)); !rest.empty()) {
            std::vector<std::string> raw;
            if (!split(rest, ',', raw)) {
                units.push_back(Error{kSyntaxError, "a string without its closing quote"});
                return units;
            }
            for (const std::string& text : raw) {
                std::variant<Parameter, Error> parameter = read_parameter(text);
                if (auto* error = std::get_if<Error>(&parameter)) {
                    // The command's name is put in front, since read_parameter() knows only the
                    // parameter's text.
                    error->info = command.header + ": " + error->info;
                    units.push_back(*error);
                    return units;
                }
                command.parameters.push_back(std::get<Parameter>(parameter));
            }
        }
        if (header.size() > 1 && header[0] == '*') {
            bool letters = true;
            for (std::size_t i = 1; i < header.size(); ++i) letters = letters && std::isalpha(static_cast<unsigned char>(header[i]));
            if (!letters) {
                units.push_back(Error{kSyntaxError, command.header});
                return units;
            }
            // The star stays in the name: "*idn?" becomes "*IDN" with query set. No pattern is
            // looked up for it.
            command.common = upper(header);
            units.push_back(std::move(command));
            continue;  // a common command leaves the path as it was
        }
        const bool from_root = !header.empty() && header[0] == ':';
        // A header without a leading colon goes on from the path: after "SENS:SWE:POIN 10", the
        // unit "DEL 5" is read as SENS:SWE:DEL. A leading colon starts from the root again.
        std::vector<std::string> mnemonics = from_root ? std::vector<std::string>() : path;
        std::vector<std::string> words;
        // The result needs no check: a word with a quote in it fails the test for letters and
        // digits below.
        split(from_root ? header.substr(1) : header, ':', words);
        for (const std::string& word : words) {
            std::size_t letters = 0;
            while (letters < word.size() && std::isalpha(static_cast<unsigned char>(word[letters]))) ++letters;
            const std::string suffix = word.substr(letters);
            const bool digits = suffix.find_first_not_of("0123456789") == std::string::npos;
            if (letters == 0 || !digits || word.find('?') != std::string::npos) {
                units.push_back(Error{kSyntaxError, command.header});
                return units;
            }
            // Only the letters count towards the limit, not a numeric suffix.
            if (letters > kMaxMnemonic) {
                units.push_back(Error{kProgramMnemonicTooLong, command.header});
                return units;
            }
            // No node here has more than one instance: a suffix may only be 1.
            if (!suffix.empty() && std::strtol(suffix.c_str(), nullptr, 10) != 1) {
                units.push_back(Error{kHeaderSuffixOutOfRange, command.header});
                return units;
            }
            // The suffix is dropped once checked, so FREQ1 is looked up as FREQ.
            mnemonics.push_back(upper(word.substr(0, letters)));
        }
        std::optional<std::size_t> pattern = tree.find(mnemonics);
        if (!pattern) {
            units.push_back(Error{kUndefinedHeader, command.header});
            return units;
        }
        command.pattern = *pattern;
        // There is a last mnemonic to remove, because splitting the header gave at least one word.
        // The rest becomes the path for the next unit: SENS:SWE:POIN leaves SENS:SWE, and a lone
        // FREQ leaves the root.
        mnemonics.pop_back();
        path = std::move(mnemonics);
        units.push_back(std::move(command));
    }
    return units;
}

std::variant<double, Error> numeric(const Parameter& parameter, const NumericRange& range) {
    if (parameter.quoted) return Error{kDataTypeError, "a string where a number goes"};
    const std::string text = upper(parameter.text);
    if (text == "MIN" || text == "MINIMUM") return range.min;
    if (text == "MAX" || text == "MAXIMUM") return range.max;
    if (text == "DEF" || text == "DEFAULT") return range.fallback;
    // strtod sets errno on overflow and underflow but doesn't clear it, so an old ERANGE would
    // make a good number fail. With this check 1e-400 is refused and not taken as 0.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value) ||
        !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+' || text[0] == '.'))
        return Error{kDataTypeError, parameter.text + " is not a number"};
    // What follows the number is its unit, with or without a blank between: "2KHZ" and "2 kHz"
    // both leave KHZ.
    const std::string unit = trimmed(end);
    if (!unit.empty()) {
        if (range.units.empty()) return Error{kSuffixNotAllowed, parameter.text};
        const Unit* found = nullptr;
        for (const Unit& u : range.units)
            if (unit == u.name) found = &u;
        if (!found) return Error{kInvalidSuffix, parameter.text};
        // Scaled before the range check, so the limits and the value returned are in the base
        // unit: 2 KHZ is checked as 2000.
        value *= found->scale;
    }
    if (value < range.min || value > range.max) {
        char limits[96];
        std::snprintf(limits, sizeof limits, " (%g to %g)", range.min, range.max);
        return Error{kDataOutOfRange, parameter.text + limits};
    }
    return value;
}

std::variant<std::size_t, Error> choice(const Parameter& parameter, std::span<const char* const> choices) {
    if (parameter.quoted) return Error{kDataTypeError, "a string where a name goes"};
    const std::string sent = upper(parameter.text);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Digits count as part of the short form along with capitals, so choices such as "0" and
        // "1" have one as well.
        std::string short_form;
        for (const char* c = choices[i]; *c; ++c)
            if (std::isupper(static_cast<unsigned char>(*c)) || std::isdigit(static_cast<unsigned char>(*c))) short_form += *c;
        if (same_mnemonic(sent, short_form, upper(choices[i]))) return i;
    }
    // The error names what would have been accepted, for example "FOO (TONE|LOOPback|SWEep)".
    std::string names;
    for (const char* name : choices) names += (names.empty() ? "" : "|") + std::string(name);
    return Error{kIllegalParameterValue, parameter.text + " (" + names + ")"};
}

std::variant<bool, Error> boolean(const Parameter& parameter) {
    static constexpr const char* kChoices[] = {"OFF", "ON", "0", "1"};
    std::variant<std::size_t, Error> chosen = choice(parameter, kChoices);
    if (auto* error = std::get_if<Error>(&chosen)) return *error;
    // Relies on the order of kChoices: ON and 1 stand at the odd places 1 and 3. Other numbers,
    // such as 2, are refused by choice().
    return std::get<std::size_t>(chosen) % 2 == 1;
}

}  // namespace host::scpi
