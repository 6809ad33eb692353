/*
 * Wraps a CLI11 application so that each option is declared with its check and its destination in
 * one call. Most value options go through custom(), whose reader runs as a CLI11 validator and
 * stores the value as part of the check. parse() turns CLI11's exceptions into a Request or an
 * Error, adding the nearest known name for a mistyped long option. answer_request() then prints
 * what is due and gives the exit status. The entries must be declared before parse(), and the
 * variables they refer to must still exist when it runs.
 */
#include "host/common/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

// Only plain decimal digits: no sign, no base prefix (010 is ten, not eight).
Result<std::uint64_t> read_whole(const std::string& text, std::uint64_t low, std::uint64_t high) {
    auto wanted = [&] { return "'" + text + "' is not a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high); };
    // strtoull by itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // number, so anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return Error{wanted()};
    errno = 0;
    std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    // On overflow strtoull returns the largest value, which a high enough limit would let through;
    // errno tells the two apart. It is cleared beforehand because a successful call leaves it
    // alone.
    if (errno == ERANGE || value < low || value > high) return Error{wanted()};
    return value;
}

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Decimal only: digits, a point, a sign and an exponent (no hexadecimal, no
// "inf", no leading blanks).
Result<double> read_real(const std::string& text, double low, double high) {
    // This only limits the characters: "0x10", "inf" and "+1" fail here. Their order is left to
    // strtod: "1-2" passes this test, but reading stops at the minus, so the check for the end of
    // the text refuses it.
    bool decimal = !text.empty() && text.find_first_not_of("0123456789.eE-") == std::string::npos;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (!decimal || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < low || value > high)
        return Error{"'" + text + "' is not a number from " + shown(low) + " to " + shown(high)};
    return value;
}

// A lone "-" is an ordinary argument, while "-5" counts as an option.
bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The fewest insertions, deletions, changes and swaps of neighbours that turn
// `a` into `b` (the optimal string alignment distance).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
    // first column and row are the cost of deleting or inserting everything.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The three candidates are a deletion, an insertion, and a change that costs nothing
            // when the characters agree.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped cost one step instead of two changes: "prot" is at distance 1
            // from "port".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option of `app` nearest to `given` ("--name" or "--name=value")
// when at most a third of its name is wrong; else empty.
std::string nearest_option(const CLI::App& app, const std::string& given) {
    // The caller has checked for the leading "--", so there are two characters to drop. Without a
    // "=" the find gives npos and the whole name is kept.
    std::string name = given.substr(2);
    name = name.substr(0, name.find('='));
    std::string nearest;
    // One more than the largest distance accepted, as the test below is strict: a name of 9
    // letters may have 3 wrong and starts at 4, one of 4 letters may have 1 wrong and starts at 2.
    // Among equally near options the first one found wins.
    std::size_t best = std::max<std::size_t>(1, name.size() / 3) + 1;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& known : option->get_lnames())
            if (std::size_t distance = edit_distance(name, known); distance < best) {
                best = distance;
                nearest = known;
            }
    return nearest;
}

// "; did you mean --NAME?" for the first of the `unexpected` arguments that
// is a long option with a near one (naming it when there are more); else nothing.
std::string nearest_option_hint(const CLI::App& app, const std::vector<std::string>& unexpected) {
    for (const std::string& given : unexpected) {
        if (given.rfind("--", 0) != 0) continue;
        if (std::string nearest = nearest_option(app, given); !nearest.empty())
            return "; did you mean --" + nearest + (unexpected.size() > 1 ? " for " + given : "") + "?";
    }
    return "";
}

}  // namespace

// CLI::App takes the description before the name. Options copy the defaults when they are added,
// so the policy has to be set before any entry is declared.
CommandLine::CommandLine(const std::string& program, const std::string& description) : app_(description, program) {
    // An option given twice counts as given last, as options of other programs do.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.get_formatter()->column_width(29);
    app_.set_help_flag("-h,--help", "this text");
    app_.set_version_flag("-V,--version", std::string(), "the version");
}

void CommandLine::custom(const std::string& names, const std::string& label,
                         std::function<Result<>(const std::string&)> read, const std::string& help) {
    app_.add_option(names)
        ->description(help)
        ->type_name(label)
        ->option_text(label)
        ->check(CLI::Validator(
            [read = std::move(read)](std::string& value) {
                // CLI11 reads an empty string as acceptance, so `read` must give a message that is
                // not empty when it refuses a value.
                Result<> done = read(value);
                return done ? std::string() : done.error();
            },
            ""));
}

void CommandLine::flag(const std::string& names, bool& target, const std::string& help) {
    // Without the override a value attached to the flag, as in --name=false, is an error.
    app_.add_flag(names, target, help)->disable_flag_override();
}

void CommandLine::number(const std::string& names, const std::string& label, std::uint64_t low, std::uint64_t high,
                         std::function<void(std::uint64_t)> store, const std::string& help) {
    custom(
        names, label,
        [low, high, store = std::move(store)](const std::string& value) -> Result<> {
            Result<std::uint64_t> number = read_whole(value, low, high);
            if (!number) return Error{number.error()};
            store(*number);
            return {};
        },
        help);
}

// `target` is captured by reference and written during parsing; a refused value leaves it
// unchanged.
void CommandLine::real(const std::string& names, const std::string& label, double low, double high, double& target,
                       const std::string& help) {
    custom(
        names, label,
        [low, high, &target](const std::string& value) -> Result<> {
            Result<double> number = read_real(value, low, high);
            if (!number) return Error{number.error()};
            target = *number;
            return {};
        },
        help);
}

void CommandLine::text(const std::string& names, const std::string& label, std::string& target,
                       const std::string& help) {
    custom(
        names, label,
        [&target](const std::string& value) -> Result<> {
            if (value.empty()) return Error{"the value must not be empty"};
            target = value;
            return {};
        },
        help);
}

void CommandLine::texts(const std::string& names, const std::string& label, std::vector<std::string>& target,
                        const std::string& help) {
    // Bound straight to the vector instead of through custom(), and TakeAll replaces the
    // constructor's TakeLast, which would keep only the last value.
    app_.add_option(names, target, help)
        ->type_name(label)
        ->option_text(label)
        ->allow_extra_args(false)  // one value each time; what follows is an argument
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void CommandLine::first_argument(const std::string& label, std::optional<std::string>& first,
                                 const std::string& help) {
    CLI::Validator no_option(
        [](std::string& argument) {
            return looks_like_option(argument) ? "unknown option " + argument : std::string();
        },
        "");
    // The callback runs only for an argument that was given, so `first` otherwise stays as the
    // caller set it.
    app_.add_option(label)->description(help)->check(no_option)->each([&first](const std::string& argument) {
        first = argument;
    });
    // Further arguments are left alone, as the system itself ignores them.
    app_.add_option("arguments", rest_)->check(no_option)->group("");
}

void CommandLine::required_argument(const std::string& label, std::string& target, const std::string& help) {
    app_.add_option(label, target, help)->type_name("")->required();
}

void CommandLine::footer(const std::string& text) { app_.footer(text); }

Result<CommandLine::Request> CommandLine::parse(int argc, const char* const* argv) {
    try {
        // The handlers below go from special to general: the others are all kinds of ParseError,
        // so that one has to come last or it would report a call for help as a mistake.
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return Request::Help;
    } catch (const CLI::CallForVersion&) {
        return Request::Version;
    } catch (const CLI::ExtrasError& error) {
        // remaining() holds the arguments CLI11 could not place, which is where a mistyped option
        // name ends up.
        return Error{std::string(error.what()) + nearest_option_hint(app_, app_.remaining()) + " (see --help)"};
    } catch (const CLI::ParseError& error) {
        return Error{std::string(error.what()) + " (see --help)"};
    }
    return Request::Run;
}

std::string CommandLine::help() const { return app_.help(); }

std::optional<int> answer_request(const std::string& program, const std::string& version,
                                  const std::function<std::string()>& help,
                                  const Result<CommandLine::Request>& request) {
    if (!request) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), request.error().c_str());
        return 2;
    }
    // `help` is called only in its own case, so the text is not built for an ordinary run.
    switch (*request) {
    case CommandLine::Request::Help: std::fputs(help().c_str(), stdout); return 0;
    case CommandLine::Request::Version: std::printf("%s %s\n", program.c_str(), version.c_str()); return 0;
    case CommandLine::Request::Run: break;
    }
    return std::nullopt;
}

}  // namespace host
