#pragma once

// Who may use the web panel: the address it listens on, the token, and the
// Host and Origin a request must carry so that no other site (and no DNS name
// rebound to this machine) can drive it from a browser.

#include <string>
#include <vector>

#include "host/common/result.h"

namespace host::web {

struct ListenAddress {
    std::string host;  // an IPv4 or IPv6 literal, without brackets, or a host name
    int port = 0;      // 0: any free port
    std::vector<std::string> addresses;  // the literals listened on: the host's, or what its name resolves to
    // Whether only this machine can reach it: a loopback literal, or a name of loopback addresses only.
    bool loopback() const;
};

// Reads "[ADDR:]PORT": "8080" is 127.0.0.1:8080, "0.0.0.0:8080", "[::1]:0",
// "localhost:8080" (a name is resolved now).
Result<ListenAddress> parse_listen_address(const std::string& text);

// 32 hex digits from the kernel's random source; empty if it fails.
std::string generate_token();

// The token a panel on `address` asks for: `given`, or for an address that is
// not loopback one made up now (empty only if the random source fails).
std::string token_for(const ListenAddress& address, const std::string& given);

// Compares in time that depends only on the lengths, not on where they differ.
bool tokens_equal(const std::string& given, const std::string& expected);

class AccessPolicy {
public:
    // `address` with its actual port; `token` empty means none is asked for.
    AccessPolicy(ListenAddress address, std::string token);

    bool token_required() const { return !token_.empty(); }
    const std::string& token() const { return token_; }
    bool token_accepted(const std::string& given) const { return !token_required() || tokens_equal(given, token_); }
    // A Host header names this server: its address or name, an address the
    // name resolves to, a loopback name when it listens on loopback, or, when
    // it listens on every address, any IP literal, "localhost" or this
    // machine's name; always with its port.
    bool host_accepted(const std::string& host) const;
    // An Origin header, when a browser sent one, is the page of this server:
    // "http://" and the Host the request was sent to.
    bool origin_accepted(const std::string& origin, const std::string& host) const;

    const ListenAddress& address() const { return address_; }
    // The same policy on the port the server actually got.
    AccessPolicy on_port(int port) const;
    // The URL to open, with the token when one is needed.
    std::string url() const;

private:
    ListenAddress address_;
    std::string token_;
};

}  // namespace host::web
