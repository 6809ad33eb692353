#pragma once

// The command line of each program: a table of options (CLI11) that is the
// one source of the help text, the values' checks and the error messages.
// Each entry is one call; values are read strictly (decimal numbers only,
// every number range-checked) and stored where the entry points.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/result.h"

namespace host {

class CommandLine {
public:
    // What a command line that parsed asks for.
    enum class Request { Run, Help, Version };

    CommandLine(const std::string& program, const std::string& description);

    // --name (or "-n,--name") without a value.
    void flag(const std::string& names, bool& target, const std::string& help);
    // A whole number from `low` to `high`; `label` names it in the help (N, PORT).
    void number(const std::string& names, const std::string& label, std::uint64_t low, std::uint64_t high,
                std::function<void(std::uint64_t)> store, const std::string& help);
    // A number with a fraction from `low` to `high`.
    void real(const std::string& names, const std::string& label, double low, double high, double& target,
              const std::string& help);
    // A text that must not be empty (a file name, an address).
    void text(const std::string& names, const std::string& label, std::string& target, const std::string& help);
    // Every value given, in order (the option may be given many times).
    void texts(const std::string& names, const std::string& label, std::vector<std::string>& target,
               const std::string& help);
    // One of the named choices; the help lists them.
    template <typename T>
    void choice(const std::string& names, std::vector<std::pair<std::string, T>> choices, T& target,
                const std::string& help);
    // A value read by `read`, which says what is wrong with it (`label` names
    // what it should be, in the help).
    void custom(const std::string& names, const std::string& label,
                std::function<Result<>(const std::string&)> read, const std::string& help);
    // The positional arguments: the first in `first` (when given), any further
    // ones only checked that they are no options.
    void first_argument(const std::string& label, std::optional<std::string>& first, const std::string& help);
    // A positional argument that must be given.
    void required_argument(const std::string& label, std::string& target, const std::string& help);
    // A text at the end of the help.
    void footer(const std::string& text);

    // The underlying table, for what the entries above do not cover (an
    // option that needs or excludes another, a required one).
    CLI::App& app() { return app_; }

    // Parses `argv`; on a bad command line the one line that says what is
    // wrong, and where to look.
    Result<Request> parse(int argc, const char* const* argv);
    std::string help() const;

private:
    CLI::App app_;
    std::vector<std::string> rest_;  // arguments after the first positional one
};

// The usual end of a program's command line handling: help or version printed
// on standard output (status 0), a bad command line as one line on standard
// error (status 2). Nothing when the program goes on to run.
// `help` gives the help text.
std::optional<int> answer_request(const std::string& program, const std::string& version,
                                  const std::function<std::string()>& help,
                                  const Result<CommandLine::Request>& request);

template <typename T>
void CommandLine::choice(const std::string& names, std::vector<std::pair<std::string, T>> choices, T& target,
                         const std::string& help) {
    std::string label, listed;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        label += (i ? "|" : "") + choices[i].first;
        listed += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
    }
    custom(
        names, label,
        [choices = std::move(choices), listed, &target](const std::string& value) -> Result<> {
            for (const auto& [name, choice] : choices)
                if (value == name) {
                    target = choice;
                    return {};
                }
            return Error{"'" + value + "' is not " + listed};
        },
        help);
}

}  // namespace host
