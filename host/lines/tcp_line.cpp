/*
 * Turns a host and port into socket addresses and opens non-blocking TCP connections to them, one
 * address per attempt, for StreamLine to drive and retry. Rfc2217Line puts a telnet client between
 * that stream and the UART: outgoing bytes are encoded, and incoming ones are split into line data
 * and protocol replies. Its session opens with the client's start bytes, followed by the port
 * settings, and client_ is replaced on disconnection so that the next session begins afresh.
 */
#include "host/lines/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// Unacknowledged data older than this ends the connection: a server that
// vanished without closing (cable, power) is noticed in seconds, not minutes.
constexpr unsigned kUserTimeoutMs = 5000;

}  // namespace

Result<std::vector<SocketAddress>> resolve_host_port(const std::string& host_port) {
    std::string host, port;
    if (!host_port.empty() && host_port[0] == '[') {
        // For "[::1]:7001" the bracket closes at index 4, giving the host "::1" from index 1 and
        // the port "7001" from index 6.
        std::size_t close = host_port.find(']');
        if (close == std::string::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':') {
            return Error{"expected [ADDRESS]:PORT"};
        }
        host = host_port.substr(1, close - 1);
        port = host_port.substr(close + 2);
    } else {
        std::size_t colon = host_port.rfind(':');
        if (colon == std::string::npos) {
            return Error{"expected HOST:PORT"};
        }
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
    }
    // Limiting the length to five digits keeps std::stoi from throwing: "99999" still converts and
    // is then refused by the range check.
    bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (host.empty() || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        return Error{"expected HOST:PORT with a port from 1 to 65535"};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo() could list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // Failures come as getaddrinfo's own codes, hence gai_strerror() rather than errno_text().
    if (int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); status != 0) {
        return Error{"cannot resolve " + host + ": " + gai_strerror(status)};
    }
    std::vector<SocketAddress> addresses;
    for (addrinfo* a = list; a; a = a->ai_next) {
        SocketAddress address;
        // sockaddr_storage has room for an address of either IP family; the copy outlives the list
        // freed below.
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        address.length = socklen_t(a->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses;
}

TcpLine::TcpLine(pc::Scheduler& clock, std::string name, std::vector<SocketAddress> addresses, Now now)
    : StreamLine(clock, std::move(name), std::move(now)), addresses_(std::move(addresses)) {}

// With three addresses the attempts go 0, 1, 2, 0. The index also advances after a success, so a
// reconnect starts at the address after the one that was lost.
Result<StreamLine::Opened> TcpLine::open_endpoint() {
    if (addresses_.empty()) return Error{"no address"};
    // Each attempt takes the next address of the host, round and round.
    const SocketAddress& target = addresses_[next_address_++ % addresses_.size()];
    int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{errno_text(errno)};
    // Every byte is a round trip of the protocol (pings, echoes): no Nagle delay.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned timeout = kUserTimeoutMs;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0)
        return Opened{fd, false, true};
    // The connect goes on in the background, and StreamLine polls the descriptor for its outcome.
    if (errno == EINPROGRESS) return Opened{fd, true, true};
    // Built before the close, which may overwrite errno.
    Error error{errno_text(errno)};
    ::close(fd);
    return error;
}

void Rfc2217Line::connected() {
    // became_up() calls settings_changed() right after this, so these bytes precede the port
    // settings.
    write_out(client_.start());
}

void Rfc2217Line::settings_changed() {
    telnet::Bytes out;
    // A format change and a modem control change both come here, so the client is given the
    // complete current state each time.
    client_.set_port(format(), dtr(), rts(), out);
    write_out(out);
}

void Rfc2217Line::received(const std::uint8_t* data, std::size_t size) {
    telnet::Bytes line_data, reply;
    // One read can hold both UART data and telnet commands; only the data goes to deliver(), while
    // answers to the commands go back to the server.
    client_.receive(data, size, line_data, reply);
    for (std::uint8_t byte : line_data) deliver(byte);
    write_out(reply);
    if (std::string warning = client_.take_warning(); !warning.empty()) notice(name() + ": " + warning);
}

// Encoding can lengthen the output, since telnet doubles a data byte of 255, and pending_ is
// filled with the encoded bytes.
void Rfc2217Line::send_data(std::uint8_t byte) {
    telnet::Bytes out;
    telnet::ComPortClient::encode(byte, out);
    write_out(out);
}

}  // namespace host
