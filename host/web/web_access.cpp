/*
 * Decides where the panel listens and which requests it takes. parse_listen_address() turns the
 * option's text into a host, a port and the literals behind it, and token_for() chooses the token
 * from that. AccessPolicy keeps both and checks a request's token, Host and Origin against them. A
 * host name is resolved once, at parsing, and the later checks use the stored addresses.
 */
#include "host/web/web_access.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace host::web {

namespace {

bool is_ipv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool is_any(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

bool is_loopback(const std::string& literal) {
    in_addr address{};
    return literal == "::1" || (inet_pton(AF_INET, literal.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127);
}

// Labels of letters, digits and inner hyphens; the last one not all digits,
// so that "1.2.3" is no name (the resolver would read it as an address).
bool is_host_name(const std::string& text) {
    // A label is 1 to 63 characters long. The lookahead wants a letter somewhere in the last one,
    // so "10.example" matches and "1.2.3" does not.
    static const std::string label = "[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?";
    static const std::regex name("(" + label + "\\.)*(?=[a-z0-9-]*[a-z])" + label, std::regex::icase);
    return text.size() <= 253 && std::regex_match(text, name);
}

// The addresses `name` resolves to, as literals.
Result<std::vector<std::string>> resolve(const std::string& name) {
    addrinfo hints{};
    // Without a socket type the resolver lists an address once for each type; the search below
    // drops the repeats that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0)
        return Error{"cannot resolve " + name + ": " + gai_strerror(error)};
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    freeaddrinfo(found);
    if (addresses.empty()) return Error{name + " resolves to no address"};
    return addresses;
}

// "HOST:PORT" or "[V6]:PORT" split; false when there is no port.
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
    // For "[::1]:8080" the bracket closes at 4, so the host is the three characters from 1, "::1",
    // and the port starts at 6.
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return is_ipv6(host);
    }
    std::size_t colon = text.rfind(':');
    // A second colon outside brackets is refused, so a bare "::1" is not taken for a host and port
    // 1.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

bool parse_port(const std::string& text, int& port) {
    // Five digits at most keep atoi within an int: "99999" converts and is then refused by the
    // range check, where a longer run could overflow.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(text.c_str());
    return port <= 65535;
}

std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

bool ListenAddress::loopback() const {
    if (is_ipv4(host) || is_ipv6(host)) return is_loopback(host);
    // An empty list has to be ruled out first, because all_of is true of no elements and would
    // call an unresolved name loopback.
    return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), is_loopback);
}

Result<ListenAddress> parse_listen_address(const std::string& text) {
    ListenAddress result{"127.0.0.1", 0, {}};
    std::string port = text;
    auto bad = [&](const std::string& why) { return Error{"bad value for --web: '" + text + "' (" + why + ")"}; };
    // Text without a colon is a port alone and keeps the default host, 127.0.0.1.
    if (text.find(':') != std::string::npos && !split_host_port(text, result.host, port))
        return bad("PORT, ADDRESS:PORT, NAME:PORT or [IPV6]:PORT");
    if (!parse_port(port, result.port)) return bad("the port must be 0 to 65535");
    if (is_ipv4(result.host) || is_ipv6(result.host)) {
        result.addresses = {result.host};
        return result;
    }
    if (!is_host_name(result.host)) return bad("the address must be an IPv4 address, [IPV6] or a host name");
    Result<std::vector<std::string>> resolved = resolve(result.host);
    if (!resolved) return bad(resolved.error());
    result.addresses = std::move(*resolved);
    return result;
}

std::string generate_token() {
    unsigned char bytes[16];
    // A short read counts as failure too, so a token is never made from bytes that were not
    // filled.
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return {};
    std::string token;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::string token_for(const ListenAddress& address, const std::string& given) {
    return given.empty() && !address.loopback() ? generate_token() : given;
}

bool tokens_equal(const std::string& given, const std::string& expected) {
    // Every byte of the expected token is looked at whatever the given one holds.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    // Positions beyond the end of `given` are compared as 0. The length check has already set
    // `difference` by then, so a matching prefix such as "ab" for "abc" is still refused.
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

AccessPolicy::AccessPolicy(ListenAddress address, std::string token)
    : address_(std::move(address)), token_(std::move(token)) {}

bool AccessPolicy::host_accepted(const std::string& text) const {
    std::string host, port_text;
    int port = 0;
    if (text.find(':') == std::string::npos) {
        host = text;  // a browser leaves out the default port
        port_text = "80";
    } else if (!split_host_port(text, host, port_text)) {
        return false;
    }
    // The port has to be the one listened on, so a Host without a port passes only when that is
    // 80.
    if (!parse_port(port_text, port) || port != address_.port) return false;
    if (host == address_.host ||
        std::find(address_.addresses.begin(), address_.addresses.end(), host) != address_.addresses.end())
        return true;
    if (address_.loopback()) return host == "localhost" || host == "127.0.0.1" || host == "::1";
    if (!is_any(address_.host)) return false;
    if (is_ipv4(host) || is_ipv6(host) || host == "localhost") return true;
    // Zeroed, with its last byte kept back from gethostname, so that the name ends in a null even
    // when it is cut short.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

bool AccessPolicy::origin_accepted(const std::string& origin, const std::string& host) const {
    return origin == "http://" + host && host_accepted(host);
}

AccessPolicy AccessPolicy::on_port(int port) const {
    ListenAddress address = address_;
    address.port = port;
    return AccessPolicy(address, token_);
}

std::string AccessPolicy::url() const {
    // The address that means "every interface" is not one to open in a browser, so the URL shows
    // the loopback address of the same family.
    std::string shown = is_any(address_.host) ? (address_.host == "::" ? "::1" : "127.0.0.1") : address_.host;
    std::string url = "http://" + bracketed(shown) + ":" + std::to_string(address_.port) + "/";
    if (token_required()) url += "?token=" + token_;
    return url;
}

}  // namespace host::web
