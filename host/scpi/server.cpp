/*
 * Turns two option strings into a bound socket and a list of networks, then runs a poll loop that
 * moves bytes between the clients' sockets and their sessions. In each round bytes go from
 * read_from into a connection's input, go_on cuts lines from it for the session and gathers the
 * answers in output, and serve sends what the socket takes. Addresses are held as IPv6, IPv4 in
 * mapped form, so one socket and one comparison serve both. After start, the serving thread alone
 * touches the connections until the destructor has joined it; other threads reach it through an
 * eventfd.
 */
#include "host/scpi/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/scpi/client.h"

namespace host::scpi {

namespace {

// An IPv4 or IPv6 address, IPv4 as v4-mapped.
bool read_address(const std::string& text, sockaddr_in6& address) {
    address = {};
    address.sin6_family = AF_INET6;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address.sin6_addr.s6_addr[10] = address.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&address.sin6_addr.s6_addr[12], &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) == 1;
}

bool v4_mapped(const sockaddr_in6& a) { return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr); }

bool loopback(const sockaddr_in6& a) {
    return IN6_IS_ADDR_LOOPBACK(&a.sin6_addr) || (v4_mapped(a) && a.sin6_addr.s6_addr[12] == 127);
}

std::string address_text(const sockaddr_in6& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (v4_mapped(a)) inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    else inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    // IPv6 gets brackets so that a port can be appended after a colon without ambiguity.
    return v4_mapped(a) ? text : "[" + std::string(text) + "]";
}

}  // namespace

// Owns its socket: dropping the unique_ptr to a connection is what closes it.
struct Server::Connection {
    Connection(int socket, control::Instrument& instrument) : fd(socket), client(instrument) {}
    ~Connection() { close(fd); }
    int fd;
    Client client;
    std::string input, output;
    bool discarding = false;  // the rest of a line too long
};

bool Network::contains(const sockaddr_in6& address) const {
    // Compares bit by bit from the most significant one: bit 10 is in byte 1 under mask 0x20. A
    // prefix of 0 compares nothing and so matches every address.
    for (int bit = 0; bit < prefix; ++bit) {
        const int byte = bit / 8, mask = 0x80 >> (bit % 8);
        if ((address.sin6_addr.s6_addr[byte] & mask) != (base.sin6_addr.s6_addr[byte] & mask)) return false;
    }
    return true;
}

Result<std::vector<Network>> parse_networks(const std::string& list) {
    std::vector<Network> networks;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        const std::size_t slash = item.find('/');
        Network network;
        const std::string address = item.substr(0, slash);
        if (!read_address(address, network.base))
            return host::Error{"bad value for --scpi-allow: '" + item + "' is not an address or a network (ADDRESS[/BITS])"};
        const bool v4 = v4_mapped(network.base);
        network.prefix = v4 ? 32 : 128;
        if (slash != std::string::npos) {
            const std::string bits = item.substr(slash + 1);
            char* stop = nullptr;
            const long value = std::strtol(bits.c_str(), &stop, 10);
            // strtol stops at the first character it can't use, so "24x" fails on *stop; the upper
            // bound is still 32 for IPv4 at this point.
            if (bits.empty() || *stop != '\0' || value < 0 || value > network.prefix)
                return host::Error{"bad value for --scpi-allow: '" + item + "' has a prefix length out of range"};
            network.prefix = int(value);
        }
        if (v4) network.prefix += 96;
        networks.push_back(network);
    }
    return networks;
}

Result<std::unique_ptr<Server>> Server::start(const std::string& listen, const std::string& allow,
                                              control::Instrument& instrument) {
    auto bad = [&](const std::string& why) { return host::Error{"bad value for --scpi: '" + listen + "' (" + why + ")"}; };
    std::string host = "127.0.0.1", port = listen;
    // The last colon splits off the port, since an IPv6 address has colons of its own:
    // "[::1]:5025" gives "[::1]" and "5025". Without a colon the whole text is the port, on
    // 127.0.0.1.
    if (const std::size_t colon = listen.rfind(':'); colon != std::string::npos) {
        host = listen.substr(0, colon);
        port = listen.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    char* stop = nullptr;
    const long number = std::strtol(port.c_str(), &stop, 10);
    if (port.empty() || *stop != '\0' || number < 0 || number > 65535) return bad("the port must be 0 to 65535");
    sockaddr_in6 address{};
    if (!read_address(host, address)) return bad("PORT, IPV4:PORT or [IPV6]:PORT");
    address.sin6_port = htons(std::uint16_t(number));
    std::vector<Network> allowed;
    if (!allow.empty()) {
        Result<std::vector<Network>> networks = parse_networks(allow);
        if (!networks) return host::Error{networks.error()};
        allowed = std::move(*networks);
    } else if (!loopback(address)) {
        return host::Error{"--scpi on " + address_text(address) +
                     " needs --scpi-allow naming the clients let in: SCPI has no password"};
    }

    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return host::Error{std::string("cannot open the SCPI socket: ") + std::strerror(errno)};
    const int off = 0, on = 1;
    // With V6ONLY off the IPv6 socket also takes IPv4 clients, and can be bound to a mapped
    // address such as the default one.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The reason is taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        close(fd);
        return host::Error{"cannot listen for SCPI on " + address_text(address) + ":" + port + ": " + why};
    }
    // Port 0 lets the system choose a port; reading the address back gives the real one for the
    // message.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::fprintf(stderr, "vantrel: SCPI server at %s:%u\n", address_text(address).c_str(), ntohs(address.sin6_port));
    return std::unique_ptr<Server>(new Server(fd, std::move(allowed), instrument));
}

Server::Server(int listener, std::vector<Network> allowed, control::Instrument& instrument)
    : listener_(listener), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), allowed_(std::move(allowed)),
      instrument_(instrument) {
    // The callback just adds to the eventfd's counter, which ends the poll; the sessions
    // themselves are left to the serving thread.
    instrument_.add_listener([this] {
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    });
    // Started last, when the eventfd and the other members that serve uses are ready.
    thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
    // The flag is set before the wake-up, so the loop finds it when poll returns; without the
    // write it could sleep out its timeout. Connections and descriptors go after the join, when
    // the thread can no longer use them.
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
    connections_.clear();
    close(listener_);
    close(wake_fd_);
}

bool Server::allowed(const sockaddr_in6& peer) const {
    // Loopback clients get in even when the list of networks doesn't name them.
    if (loopback(peer)) return true;
    for (const Network& network : allowed_)
        if (network.contains(peer)) return true;
    return false;
}

void Server::accept_client() {
    sockaddr_in6 peer{};
    socklen_t length = sizeof peer;
    // One client is taken per round; others still waiting keep the listener readable, so the next
    // poll returns at once.
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Refused at once: a client not let in, or one too many.
    if (!allowed(peer) || connections_.size() >= kMaxClients) {
        close(fd);
        return;
    }
    connections_.push_back(std::make_unique<Connection>(fd, instrument_));
}

bool Server::read_from(Connection& c) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        // Having nothing more to read is the normal way out of this loop, and the client stays;
        // other errors end the connection.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.input.append(buffer, std::size_t(n));
        // A line longer than the bound is dropped up to its end.
        while (c.input.size() > kMaxLine && c.input.find('\n') == std::string::npos) {
            // The overrun is reported once per line, however many further pieces of it are thrown
            // away.
            if (!c.discarding) c.client.overrun();
            c.discarding = true;
            c.input.clear();
        }
    }
}

void Server::go_on(Connection& c) {
    c.client.run();
    // Lines are handed over while the session is ready for one; the rest stay in input for a later
    // round.
    while (c.client.ready()) {
        const std::size_t end = c.input.find('\n');
        if (end == std::string::npos) break;
        std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        // What stands before this newline is the tail of a line already reported as too long, so
        // it is dropped and normal reading resumes after it.
        if (std::exchange(c.discarding, false)) continue;
        // Catches a long line whose newline came before read_from looked at the size: 16384 bytes
        // are in input, then a last piece brings both more text and the newline.
        if (line.size() > kMaxLine) {
            c.client.overrun();
            continue;
        }
        c.client.take(line);
    }
    c.output += c.client.take_output();
}

void Server::serve() {
    while (!stopping_) {
        // Slots 0 and 1 are the listener and the eventfd, so connection i is at i + 2. POLLOUT is
        // asked for only while output waits, since a writable socket would otherwise end every
        // poll at once.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (const auto& c : connections_)
            fds.push_back({c->fd, short(POLLIN | (c->output.empty() ? 0 : POLLOUT)), 0});
        // Sessions that wait on the instrument are looked at when it tells of a change.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            // Reading sets the counter back to zero, so several wake-ups become one round and the
            // next poll can sleep again.
            std::uint64_t count = 0;
            (void)!read(wake_fd_, &count, sizeof count);
        }
        std::vector<std::unique_ptr<Connection>> kept;
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Connection& c = *connections_[i];
            const short events = fds[i + 2].revents;
            bool alive = !(events & (POLLERR | POLLNVAL));
            if (alive && (events & (POLLIN | POLLHUP))) alive = read_from(c);
            // Done for every live connection, not just those with new bytes, because a wake-up
            // from the instrument may let a waiting session go on.
            if (alive) go_on(c);
            if (alive && !c.output.empty()) {
                // A short send leaves the rest in output for the next round. MSG_NOSIGNAL turns a
                // closed peer into an error here instead of a SIGPIPE for the whole process.
                const ssize_t sent = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
                if (sent > 0) c.output.erase(0, std::size_t(sent));
                else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) alive = false;
            }
            // A client that does not read its answers is not kept waiting for.
            if (alive && c.output.size() <= kMaxOutput) kept.push_back(std::move(connections_[i]));
        }
        // Connections not moved to kept are destroyed here, which closes their sockets.
        connections_ = std::move(kept);
        // Accepting comes last, so that connections_ still lines up with fds during the loop
        // above.
        if (fds[0].revents & POLLIN) accept_client();
    }
}

}  // namespace host::scpi
