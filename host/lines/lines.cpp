/*
 * Holds the forwarding core of LineTap and the function that opens a line from its name. A tap
 * sits between the UART and an inner line: transmit passes bytes outward, Pins::receive passes
 * them back, and each shows the byte to the tap's hook first. open_line picks the line class from
 * the name and returns an opened line or an Error.
 */
#include "host/lines/lines.h"

#include "host/lines/board_line.h"
#include "host/lines/replay_line.h"
#include "host/lines/serial_device_line.h"
#include "host/lines/tcp_line.h"

namespace host {

// Both sinks and pins_ refer to this object, so a tap must stay at one address while the inner
// line lives. Notices pass through the virtual inner_notice, while output failures go straight
// out.
LineTap::LineTap(std::unique_ptr<HostLine> inner) : inner_(std::move(inner)), pins_(*this) {
    inner_->set_notice_sink([this](const std::string& text) { inner_notice(text); });
    inner_->set_output_failure_sink([this](const std::string& text) { output_failed(text); });
}

void LineTap::attach(pc::UartPins* uart) {
    uart_ = uart;
    // Detaching passes null on, so the inner line sees no UART instead of pins with nothing behind
    // them.
    inner_->attach(uart ? &pins_ : nullptr);
}

void LineTap::transmit(std::uint8_t byte, const pc::LineFormat& format) {
    // The hook runs first, so a tap knows the question before the inner line can produce an answer
    // to it.
    from_pc(byte, format);
    inner_->transmit(byte, format);
}

void LineTap::Pins::receive(std::uint8_t byte, const pc::LineFormat& sent_with) {
    owner_.to_pc(byte, sent_with);
    if (owner_.uart_) owner_.uart_->receive(byte, sent_with);
}

std::string describe_format(const pc::LineFormat& format) {
    std::string framing = std::to_string(format.data_bits) + format.parity + std::to_string(format.stop_bits);
    return format.baud ? std::to_string(format.baud) + " " + framing : framing + ", no rate";
}

Result<std::unique_ptr<HostLine>> open_line(const std::string& name, pc::Scheduler& clock,
                                            const board::BoardConfig& board) {
    if (name == "board") return std::make_unique<BoardLine>(clock, board);
    if (name.rfind("replay:", 0) == 0) return ReplayLine::open(clock, name.substr(7));

    std::unique_ptr<StreamLine> line;
    std::size_t scheme_end = name.find("://");
    if (scheme_end == std::string::npos) {
        line = std::make_unique<SerialDeviceLine>(clock, name);
    } else {
        std::string scheme = name.substr(0, scheme_end);
        // Checked before the address is resolved, so an unknown scheme costs no lookup.
        if (scheme != "tcp" && scheme != "rfc2217")
            return Error{"cannot open the line '" + name +
                         "': unknown kind of line (board, a device path, tcp:// or rfc2217://)"};
        Result<std::vector<SocketAddress>> addresses = resolve_host_port(name.substr(scheme_end + 3));
        if (!addresses) return Error{"cannot open the line '" + name + "': " + addresses.error()};
        if (scheme == "tcp")
            line = std::make_unique<TcpLine>(clock, name, std::move(*addresses));
        else
            line = std::make_unique<Rfc2217Line>(clock, name, std::move(*addresses));
    }
    if (Result<> opened = line->open_first(); !opened) return Error{opened.error()};
    return line;
}

}  // namespace host
