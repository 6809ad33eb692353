#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/common/command_line.h"
#include "host/common/result.h"
#include "host/session/options.h"

namespace host {

// The user's defaults file: $XDG_CONFIG_HOME/vantrel/vantrel.conf, or
// ~/.config/vantrel/vantrel.conf without an absolute XDG_CONFIG_HOME; empty
// when neither is known.
std::string default_defaults_path();

// What a defaults file holds, as command line tokens.
struct Defaults {
    std::optional<std::string> port_argument;
    std::vector<std::string> options;
};

// Reads a defaults file. Each line holds one option as on the command line
// ("--ui none", "--scale=2", "--fast"), the value being the rest of the line
// as it stands, without quoting, or the PORT argument alone. Blank lines and
// lines starting with '#' are skipped. Each line is checked on its own, so a
// bad one gives "FILE:LINE: why".
Result<Defaults> read_defaults_file(const std::string& path);

// Parses the command line over the defaults file: the file at
// `default_path` (skipped when it does not exist) unless the command line
// names another with --config FILE or none with --no-config. The command
// line overrides the file. Help and version need no file.
Result<CommandLine::Request> parse_with_defaults(int argc, const char* const* argv, const std::string& default_path,
                                                 Options& options);

}  // namespace host
