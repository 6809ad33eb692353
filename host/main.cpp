/*
 * Parses the command line, answers help or version requests on stdout, and otherwise runs a
 * session whose result becomes the exit status; unreadable options exit with 2.
 */
#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/session.h"

int main(int argc, char** argv) {
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "vantrel: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vantrel %s\n", VANTREL_VERSION);
        return 0;
    }
    return host::run_session(options);
}
