#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "host/common/result.h"
#include "host/lines/rfc2217.h"
#include "host/lines/stream_line.h"

namespace host {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Resolves "HOST:PORT" ("[::1]:7001" for IPv6) into the addresses to try.
// Done once, when the line is opened, so that reconnecting never waits on a
// name lookup.
Result<std::vector<SocketAddress>> resolve_host_port(const std::string& host_port);

// A TCP connection carrying the line's bytes as they are (a raw network
// serial port). A dropped connection is connected again, without blocking.
class TcpLine : public StreamLine {
public:
    TcpLine(pc::Scheduler& clock, std::string name, std::vector<SocketAddress> addresses, Now now = steady_now);

protected:
    Result<Opened> open_endpoint() override;

private:
    std::vector<SocketAddress> addresses_;
    std::size_t next_address_ = 0;
};

// A TCP connection to a telnet server with COM port control (RFC 2217): the
// UART's rate, framing, DTR and RTS are sent to the server's serial port.
class Rfc2217Line : public TcpLine {
public:
    using TcpLine::TcpLine;

protected:
    void connected() override;
    void settings_changed() override;
    void disconnected() override { client_ = {}; }
    void received(const std::uint8_t* data, std::size_t size) override;
    void send_data(std::uint8_t byte) override;

private:
    telnet::ComPortClient client_;
};

}  // namespace host
