/*
 * Reads the options from the command line and the defaults file, then answers a request that needs
 * no run, lists the serial ports or runs a session, whose exit status becomes the program's.
 */
#include <cstdio>

#include "host/common/command_line.h"
#include "host/lines/port_list.h"
#include "host/session/defaults_file.h"
#include "host/session/session.h"

int main(int argc, char** argv) {
    host::Options options;
    auto request = host::parse_with_defaults(argc, argv, host::default_defaults_path(), options);
    if (auto status = host::answer_request("vantrel", VANTREL_VERSION, host::usage_text, request)) return *status;
    if (options.list_ports) {
        auto ports = host::list_serial_ports();
        if (!ports) {
            std::fprintf(stderr, "vantrel: %s\n", ports.error().c_str());
            // The same status run_session() gives when it cannot start.
            return 2;
        }
        std::fputs(host::format_port_list(*ports).c_str(), stdout);
        return 0;
    }
    return host::run_session(options);
}
