#include "host/common/command_line.h"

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
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return Error{wanted()};
    errno = 0;
    std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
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
    bool decimal = !text.empty() && text.find_first_not_of("0123456789.eE-") == std::string::npos;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (!decimal || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < low || value > high)
        return Error{"'" + text + "' is not a number from " + shown(low) + " to " + shown(high)};
    return value;
}

bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace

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
                Result<> done = read(value);
                return done ? std::string() : done.error();
            },
            ""));
}

void CommandLine::flag(const std::string& names, bool& target, const std::string& help) {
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
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return Request::Help;
    } catch (const CLI::CallForVersion&) {
        return Request::Version;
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
    switch (*request) {
    case CommandLine::Request::Help: std::fputs(help().c_str(), stdout); return 0;
    case CommandLine::Request::Version: std::printf("%s %s\n", program.c_str(), version.c_str()); return 0;
    case CommandLine::Request::Run: break;
    }
    return std::nullopt;
}

}  // namespace host
