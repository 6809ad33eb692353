#pragma once

// The SCPI server (--scpi): a raw TCP socket as bench instruments have, one
// thread polling the listener and its clients. Each client is a session of
// its own (host/scpi/client.h); what they ask of the instrument goes to its
// one queue. Bounded: clients at once, a line's length, the output waiting
// for a client that does not read (past it the client is closed).

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/common/result.h"
#include "host/control/instrument.h"

namespace host::scpi {

// An address or a network clients may come from: 192.168.1.0/24, 10.0.0.7, fd00::/8.
struct Network {
    sockaddr_in6 base{};  // IPv4 as v4-mapped IPv6
    int prefix = 128;
    bool contains(const sockaddr_in6& address) const;
};

// "--scpi-allow" as a list of networks, comma separated.
Result<std::vector<Network>> parse_networks(const std::string& list);

class Server {
public:
    static constexpr std::size_t kMaxClients = 16;
    static constexpr std::size_t kMaxLine = 16 * 1024;
    static constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;

    // Listens where `listen` ("[ADDR:]PORT") says; an address other than
    // loopback needs `allow`. Prints where it listens on standard error.
    static Result<std::unique_ptr<Server>> start(const std::string& listen, const std::string& allow,
                                                 control::Instrument& instrument);
    ~Server();

private:
    struct Connection;

    Server(int listener, std::vector<Network> allowed, control::Instrument& instrument);
    void serve();
    void accept_client();
    // Reads what came; false when the client is gone.
    bool read_from(Connection& connection);
    void go_on(Connection& connection);
    bool allowed(const sockaddr_in6& peer) const;

    int listener_;
    int wake_fd_;  // the instrument or the end of the server
    std::vector<Network> allowed_;
    control::Instrument& instrument_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace host::scpi
