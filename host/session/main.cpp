#include <cstdio>
#include <string>
#include <vector>

#include "host/session/options.h"
#include "host/lines/port_list.h"
#include "host/session/defaults_file.h"
#include "host/session/session.h"

int main(int argc, char** argv) {
    host::Options options;
    std::string error;
    if (!host::parse_with_defaults(argc, argv, host::default_defaults_path(), options, error)) {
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
    if (options.list_ports) {
        std::vector<host::SerialPortInfo> ports;
        if (!host::list_serial_ports(ports, error)) {
            std::fprintf(stderr, "vantrel: %s\n", error.c_str());
            return 2;
        }
        std::fputs(host::format_port_list(ports).c_str(), stdout);
        return 0;
    }
    return host::run_session(options);
}
