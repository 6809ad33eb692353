/*
 * Turns the text that names a line into an open HostLine, and puts a line format into words. The
 * board and replay forms return directly. Device paths, tcp and rfc2217 build a StreamLine first
 * and share one opening step at the end, so the caller gets an opened line or nullptr.
 */
#include "host/lines.h"

#include "host/board_line.h"
#include "host/replay_line.h"
#include "host/serial_device_line.h"
#include "host/tcp_line.h"

namespace host {

std::string describe_format(const pc::LineFormat& format) {
    std::string framing = std::to_string(format.data_bits) + format.parity + std::to_string(format.stop_bits);
    return format.baud ? std::to_string(format.baud) + " " + framing : framing + ", no rate";
}

std::unique_ptr<HostLine> open_line(const std::string& spec, pc::Scheduler& clock, const board::BoardConfig& board,
                                    std::string& error) {
    if (spec == "board") return std::make_unique<BoardLine>(clock, board);
    // Tested before the search for "://", so a recording whose path contains "://" is still
    // played. The 7 is the length of "replay:", so "replay:a.rec" opens "a.rec".
    if (spec.rfind("replay:", 0) == 0) return ReplayLine::open(clock, spec.substr(7), error);

    std::unique_ptr<StreamLine> line;
    std::size_t scheme_end = spec.find("://");
    // Without "://" the whole text is taken as a device path, so a misspelt "board" is tried as a
    // device.
    if (scheme_end == std::string::npos) {
        line = std::make_unique<SerialDeviceLine>(clock, spec);
    } else {
        std::string scheme = spec.substr(0, scheme_end);
        if (scheme != "tcp" && scheme != "rfc2217") {
            error = "cannot open the line '" + spec + "': unknown kind of line (board, a device path, tcp:// or rfc2217://)";
            return nullptr;
        }
        std::vector<SocketAddress> addresses;
        std::string why;
        if (!resolve_host_port(spec.substr(scheme_end + 3), addresses, why)) {
            error = "cannot open the line '" + spec + "': " + why;
            return nullptr;
        }
        if (scheme == "tcp")
            line = std::make_unique<TcpLine>(clock, spec, std::move(addresses));
        else
            line = std::make_unique<Rfc2217Line>(clock, spec, std::move(addresses));
    }
    if (!line->open_first(error)) return nullptr;
    return line;
}

}  // namespace host
