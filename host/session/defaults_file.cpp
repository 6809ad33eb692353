/*
 * Merges options from a defaults file with those of the command line by building one token list
 * and giving it to the ordinary option parser. The command line is parsed once on its own to learn
 * which file to read, the file is checked line by line, and the joined list is parsed into the
 * caller's options.
 */
#include "host/session/defaults_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/common/user_dirs.h"

namespace host {

namespace {

// Far beyond any set of options; a larger file is not a defaults file.
constexpr std::size_t kMaxBytes = 64 * 1024;

// The first entry stands in for the program name. The pointers refer to the strings in tokens,
// which outlive the call.
Result<CommandLine::Request> parse_tokens(const std::vector<std::string>& tokens, Options& options) {
    std::vector<const char*> argv{"vantrel"};
    for (const std::string& token : tokens) argv.push_back(token.c_str());
    return parse_options(int(argv.size()), argv.data(), options);
}

std::string trimmed(const std::string& text) {
    // With \r among the blanks, a file with CRLF line ends reads the same.
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An option's line as one token: "--name", "--name=VALUE" or "--name VALUE"
// all become "--name[=VALUE]", so that the parser itself tells a flag that
// was given a value.
std::string option_token(const std::string& line) {
    std::size_t blank = line.find_first_of(" \t");
    // An '=' before the first blank means the value is already attached, so "--name=a b" stays as
    // it is, while "--name a=b" becomes "--name=a=b".
    if (blank == std::string::npos || line.find('=') < blank) return line;
    return line.substr(0, blank) + "=" + trimmed(line.substr(blank));
}

bool exists(const std::string& path) {
    struct stat info {};
    // Failures other than a missing file count as existing, so that reading it then reports the
    // reason.
    return stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::string default_defaults_path() { return user_file("XDG_CONFIG_HOME", ".config", "vantrel/vantrel.conf"); }

Result<Defaults> read_defaults_file(const std::string& path) {
    const std::string cannot = "cannot read the defaults file " + path + ": ";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return Error{cannot + std::strerror(errno)};
    // Tested before opening, since opening a FIFO could block.
    if (!S_ISREG(info.st_mode)) return Error{cannot + "not a regular file"};
    if (std::size_t(info.st_size) > kMaxBytes)
        return Error{cannot + "larger than " + std::to_string(kMaxBytes / 1024) + " KiB"};
    std::ifstream in(path);
    if (!in) return Error{cannot + std::strerror(errno)};

    Defaults defaults;
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // A single word without dashes is taken as the PORT, at most one per file.
        if (line.compare(0, 2, "--") != 0) {
            if (line.find_first_of(" \t") != std::string::npos)
                return Error{where + "not an option (they start with --): " + line};
            if (defaults.port_argument) return Error{where + "a second PORT: " + line};
            defaults.port_argument = line;
            continue;
        }
        const std::string token = option_token(line);
        const std::string name = token.substr(0, token.find('='));
        // Each option is parsed alone into a throwaway Options, so that a mistake is reported with
        // its file and line number.
        Options scratch;
        Result<CommandLine::Request> checked = parse_tokens({token}, scratch);
        if (!checked) return Error{where + checked.error()};
        // Options that ask for something other than a run are refused, and so are those that
        // choose the file, which is already being read.
        if (*checked != CommandLine::Request::Run || name == "--config" || name == "--no-config")
            return Error{where + name + " belongs on the command line"};
        defaults.options.push_back(token);
    }
    // getline ends the loop on a read error as well as at the end of the file; bad() tells them
    // apart.
    if (in.bad()) return Error{cannot + std::strerror(errno)};
    return defaults;
}

Result<CommandLine::Request> parse_with_defaults(int argc, const char* const* argv, const std::string& default_path,
                                                 Options& options) {
    std::vector<std::string> command_line(argv + 1, argv + argc);
    Options given;
    Result<CommandLine::Request> request = parse_tokens(command_line, given);
    // Errors and requests other than a run return before the file is touched.
    if (!request || *request != CommandLine::Request::Run) return request;

    const bool named = !given.config_file.empty();
    const std::string path = given.no_config ? "" : named ? given.config_file : default_path;
    Defaults defaults;
    // A file named by the user must be readable; the default one may be absent.
    if (!path.empty() && (named || exists(path))) {
        Result<Defaults> read = read_defaults_file(path);
        if (!read) return Error{read.error()};
        defaults = std::move(*read);
    }

    // The file's options come first, so that the command line's override them;
    // the first PORT is the one the system gets.
    std::vector<std::string> tokens;
    // The file's PORT is left out when the command line has one, so the parser doesn't see both.
    if (defaults.port_argument && !given.port_argument) tokens.push_back(*defaults.port_argument);
    tokens.insert(tokens.end(), defaults.options.begin(), defaults.options.end());
    tokens.insert(tokens.end(), command_line.begin(), command_line.end());
    return parse_tokens(tokens, options);
}

}  // namespace host
