// Who may use the web panel: listen addresses, tokens, Host and Origin.

#include "host/web/web_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace host::web {
namespace {

TEST(ListenAddress, ReadsPortAloneOrWithAnAddress) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        bool loopback;
    } cases[] = {{"8080", "127.0.0.1", 8080, true},    {"0", "127.0.0.1", 0, true},
                 {"127.0.0.2:80", "127.0.0.2", 80, true}, {"0.0.0.0:9000", "0.0.0.0", 9000, false},
                 {"[::1]:8080", "::1", 8080, true},       {"192.168.1.5:1", "192.168.1.5", 1, false},
                 {"[::]:0", "::", 0, false}};
    for (const Case& c : cases) {
        Result<ListenAddress> address = parse_listen_address(c.text);
        ASSERT_TRUE(address) << c.text << ": " << address.error();
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->loopback(), c.loopback) << c.text;
        // A numeric address resolves to itself alone, so the list holds exactly the host; only a
        // name can bring in other entries.
        EXPECT_EQ(address->addresses, std::vector<std::string>{c.host}) << c.text;
    }
}

// The name stays in host, for display and URLs, while addresses holds what it resolved to. The
// test searches the list instead of comparing it whole, because a system may also map localhost to
// ::1.
TEST(ListenAddress, ResolvesANameToTheAddressesItListensOn) {
    Result<ListenAddress> address = parse_listen_address("localhost:8080");
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->host, "localhost");
    EXPECT_EQ(address->port, 8080);
    EXPECT_NE(std::find(address->addresses.begin(), address->addresses.end(), "127.0.0.1"), address->addresses.end());
    EXPECT_TRUE(address->loopback());
}

TEST(ListenAddress, RefusesWhatIsNotOne) {
    // Each text breaks one rule: a port above 65535 or not purely digits, an underscore, a hyphen
    // at either end of a label, an empty label, a name in brackets, an IPv4 address of three
    // parts, an IPv6 address without brackets, or a port that is absent or too long.
    for (const char* text : {"", "65536", "-1", "80x", "lab_example:80", "-lab:80", "lab-:80", "lab..example:80",
                             "[localhost]:80", "1.2.3:80", "::1:80", "[::1]", "[::1]80", "127.0.0.1:",
                             "127.0.0.1:123456"}) {
        Result<ListenAddress> address = parse_listen_address(text);
        ASSERT_FALSE(address) << text;
        // The message has to name the option, so that a user who mistyped it on the command line
        // knows which argument to correct.
        EXPECT_NE(address.error().find("--web"), std::string::npos) << text;
    }
}

TEST(Token, IsMadeOfRandomHexDigits) {
    // 32 hex digits have room for 128 bits, so two equal tokens in a row would point to a
    // generator that repeats itself, not to chance.
    std::string a = generate_token(), b = generate_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(Token, ComparesWholeTokensOnly) {
    EXPECT_TRUE(tokens_equal("abcdefgh", "abcdefgh"));
    // The wrong tokens are a missing one, a prefix, an extension, a change of case in the last
    // character and a change in the first. The eight zero bytes have the right length, so only
    // their contents can refuse them.
    for (const std::string& given : {std::string(), std::string("abcdefg"), std::string("abcdefghi"),
                                     std::string("abcdefgH"), std::string("xbcdefgh"), std::string(8, '\0')})
        EXPECT_FALSE(tokens_equal(given, "abcdefgh")) << given;
}

TEST(AccessPolicy, LoopbackAnswersToItsOwnNamesAndPort) {
    // An empty token switches the token check off, so a request that brings none is accepted.
    AccessPolicy policy({"127.0.0.1", 8080, {"127.0.0.1"}}, "");
    EXPECT_FALSE(policy.token_required());
    EXPECT_TRUE(policy.token_accepted(""));
    for (const char* host : {"127.0.0.1:8080", "localhost:8080", "[::1]:8080"})
        EXPECT_TRUE(policy.host_accepted(host)) << host;
    // The port must be there and must match, since 8080 is not the default for http. Host names
    // are compared whole: localhost.evil.example merely begins with an accepted name.
    for (const char* host : {"", "127.0.0.1", "127.0.0.1:8081", "evil.example:8080", "localhost.evil.example:8080",
                             "10.0.0.1:8080", "127.0.0.1:8080:1", "[::1]"})
        EXPECT_FALSE(policy.host_accepted(host)) << host;
    EXPECT_TRUE(policy.origin_accepted("http://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_TRUE(policy.origin_accepted("http://localhost:8080", "localhost:8080"));
    for (const char* origin : {"http://evil.example", "https://127.0.0.1:8080", "http://localhost:8080", "null"})
        EXPECT_FALSE(policy.origin_accepted(origin, "127.0.0.1:8080")) << origin;
    EXPECT_EQ(policy.url(), "http://127.0.0.1:8080/");
}

TEST(AccessPolicy, EveryAddressAnswersToAddressesAndThisMachine) {
    // On the wildcard address the policy cannot list its own addresses, so it takes numeric ones
    // in general, and localhost, but no other name.
    AccessPolicy policy({"0.0.0.0", 80, {"0.0.0.0"}}, "secret-token");
    EXPECT_TRUE(policy.token_required());
    EXPECT_TRUE(policy.token_accepted("secret-token"));
    EXPECT_FALSE(policy.token_accepted("secret-tokem"));
    EXPECT_FALSE(policy.token_accepted(""));
    // Port 80 is the http default, which browsers leave out of Host, so these pass with or without
    // it.
    for (const char* host : {"192.168.1.5", "192.168.1.5:80", "[fe80::1]:80", "localhost"})
        EXPECT_TRUE(policy.host_accepted(host)) << host;
    for (const char* host : {"lab.evil.example", "192.168.1.5:81"}) EXPECT_FALSE(policy.host_accepted(host)) << host;
    EXPECT_EQ(policy.url(), "http://127.0.0.1:80/?token=secret-token");
}

TEST(AccessPolicy, OneAddressAnswersToItOnly) {
    AccessPolicy policy({"192.168.1.5", 7000, {"192.168.1.5"}}, "t0ken-t0ken");
    EXPECT_TRUE(policy.host_accepted("192.168.1.5:7000"));
    // Loopback names get no special treatment here: the panel is bound to one outside address, and
    // only that address is a valid Host.
    for (const char* host : {"localhost:7000", "127.0.0.1:7000", "192.168.1.6:7000"})
        EXPECT_FALSE(policy.host_accepted(host)) << host;
    // Changing the port keeps the host and the token, so the new URL differs in the port alone.
    EXPECT_EQ(policy.on_port(7001).url(), "http://192.168.1.5:7001/?token=t0ken-t0ken");
}

TEST(AccessPolicy, ANameAnswersToItselfAndItsAddresses) {
    // Both the name and each address it resolved to are valid in Host, the IPv6 one in brackets.
    // None of the addresses is loopback, so localhost is refused.
    AccessPolicy named({"lab.example", 7000, {"192.168.1.5", "fd00::5"}}, "t0ken-t0ken");
    EXPECT_FALSE(named.address().loopback());
    for (const char* host : {"lab.example:7000", "192.168.1.5:7000", "[fd00::5]:7000"})
        EXPECT_TRUE(named.host_accepted(host)) << host;
    for (const char* host : {"localhost:7000", "127.0.0.1:7000", "lab.example:7001", "other.example:7000"})
        EXPECT_FALSE(named.host_accepted(host)) << host;
    EXPECT_EQ(named.url(), "http://lab.example:7000/?token=t0ken-t0ken");

    // Here the address list comes from the resolver instead of being written out, which ties the
    // parser's result to what the policy accepts.
    Result<ListenAddress> local = parse_listen_address("localhost:8080");
    ASSERT_TRUE(local) << local.error();
    AccessPolicy policy(*local, "");
    for (const char* host : {"localhost:8080", "127.0.0.1:8080"}) EXPECT_TRUE(policy.host_accepted(host)) << host;
    EXPECT_FALSE(policy.host_accepted("evil.example:8080"));
    EXPECT_EQ(policy.url(), "http://localhost:8080/");
}

// A given token is used as it stands on any of these addresses. Without one, loopback stays open
// with an empty token, and the other addresses get a generated one of 32 characters.
TEST(AccessPolicy, TokenIsMadeUpOnlyOffLoopback) {
    EXPECT_EQ(token_for({"127.0.0.1", 0, {"127.0.0.1"}}, ""), "");
    EXPECT_EQ(token_for({"127.0.0.1", 0, {"127.0.0.1"}}, "given-token"), "given-token");
    EXPECT_EQ(token_for({"0.0.0.0", 0, {"0.0.0.0"}}, "given-token"), "given-token");
    EXPECT_EQ(token_for({"0.0.0.0", 0, {"0.0.0.0"}}, "").size(), 32u);
    EXPECT_EQ(token_for({"192.168.1.5", 0, {"192.168.1.5"}}, "").size(), 32u);
}

}  // namespace
}  // namespace host::web
