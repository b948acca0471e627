// URLs split for the clients, the origin rule that keeps the session's secrets on their
// server, and the TWS "host:port" address.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::net {
namespace {

TEST(Url, SplitsSchemeHostPortAndTarget) {
    const struct {
        std::string text;
        std::string scheme, host, port, target, authority;
        std::optional<std::uint16_t> port_number;
    } cases[] = {
        {"https://Example.COM:8443/a/b?x=1#part", "https", "Example.COM", "8443", "/a/b?x=1",
         "Example.COM:8443", 8443},
        {"HTTP://trade.example", "http", "trade.example", "", "/", "trade.example", 80},
        {"https://trade.example", "https", "trade.example", "", "/", "trade.example", 443},
        {"ws://127.0.0.1:9000/client/connector", "ws", "127.0.0.1", "9000", "/client/connector",
         "127.0.0.1:9000", 9000},
        {"wss://[::1]:9443/ws", "wss", "::1", "9443", "/ws", "[::1]:9443", 9443},
        {"ws://[2001:db8::1]", "ws", "2001:db8::1", "", "/", "[2001:db8::1]", 80},
        {"wss://h?token=1", "wss", "h", "", "/?token=1", "h", 443},
        {"http://h#top", "http", "h", "", "/", "h", 80},
        {"http://h:/x", "http", "h", "", "/x", "h", 80},
        {"http://h:0080/", "http", "h", "0080", "/", "h:0080", 80},
        // The userinfo is no part of the host, whatever it looks like.
        {"http://user:pw@host:81/p", "http", "host", "81", "/p", "host:81", 81},
        {"http://trade.example@evil.example/", "http", "evil.example", "", "/", "evil.example", 80},
        {"http://h/a@b", "http", "h", "", "/a@b", "h", 80},
        {"ftp://files.example/x", "ftp", "files.example", "", "/x", "files.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->authority(), c.authority);
        EXPECT_EQ(url->port_number(), c.port_number);
    }
}

TEST(Url, RefusesWhatNamesNoHostOrPort) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"not a url", "unsupported scheme in not a url"},
        {"://host/", "unsupported scheme in ://host/"},
        {"1http://host/", "unsupported scheme in 1http://host/"},
        {"ht tp://host/", "unsupported scheme in ht tp://host/"},
        {"http:/host/", "unsupported scheme in http:/host/"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[::1]x/", "invalid IPv6 address"},
        {"http:///path", "empty host name"},
        {"http://user@/x", "empty host name"},
        {"http://[]:80/", "empty host name"},
        {"http://h:65536/", "invalid port number"},
        {"http://h:8o/", "invalid port number"},
        {"http://h:+80/", "invalid port number"},
        {"http://a:b:80/", "invalid port number"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        // Ends the test before error() is asked of a URL that parsed; the text is printed because
        // no trace names the row here.
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error().kind(), Error::Kind::InvalidInput) << c.text;
        EXPECT_EQ(url.error().text(), c.reason) << c.text;
    }
}

TEST(Url, SameOriginIsSchemeHostAndPortWithDefaultsFilledIn) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"http://example.com", "http://example.com:80/x", true},
        {"https://Example.com/a", "https://example.COM:443/b?c", true},
        {"HTTPS://example.com", "https://example.com", true},
        {"wss://example.com", "wss://example.com:443/ws", true},
        {"ws://[::1]:9000/a", "ws://[::1]:9000/b", true},
        {"ws://[::A]:9000", "ws://[::a]:9000", true},
        {"http://h:0080", "http://h", true},
        {"http://user:pw@example.com/", "http://example.com/", true},
        {"http://example.com", "https://example.com", false},
        {"http://example.com:443", "https://example.com", false},
        {"http://example.com:8080", "http://example.com", false},
        {"http://localhost:80", "http://127.0.0.1:80", false},
        {"ws://[::1]:9000", "ws://[::2]:9000", false},
        {"http://trade.example", "http://trade.example@evil.example", false},
        {"http://trade.example", "http://trade.example.evil.example", false},
    };
    for (const auto& c : cases) {
        auto a = parse_url(c.a);
        auto b = parse_url(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(same_origin(*a, *b), c.same) << c.a << " / " << c.b;
        // The rule must give the same answer with the two URLs swapped, whichever of them carries
        // the default port.
        EXPECT_EQ(same_origin(*b, *a), c.same) << c.b << " / " << c.a;
    }
}

// Brackets are removed from the host, and a zone such as "%eth0" stays part of it. The port
// remains text, and both ends of its range, 0 and 65535, are accepted.
TEST(HostPort, TakesHostColonPortWithIpv6InBrackets) {
    const struct {
        std::string address, host, port;
    } cases[] = {
        {"127.0.0.1:4002", "127.0.0.1", "4002"},
        {"gateway.local:7497", "gateway.local", "7497"},
        {"[::1]:7497", "::1", "7497"},
        {"[fe80::1%eth0]:4001", "fe80::1%eth0", "4001"},
        {"h:0", "h", "0"},
        {"h:65535", "h", "65535"},
        // Without brackets the last colon starts the port.
        {"::1:4002", "::1", "4002"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_host_port(c.address);
        ASSERT_TRUE(parsed) << c.address << ": " << parsed.error().text();
        EXPECT_EQ(parsed->host, c.host) << c.address;
        EXPECT_EQ(parsed->port, c.port) << c.address;
    }
}

// The form named depends on the brackets: "[::1]4002" lacks the "]:" and is told "[host]:port",
// while "[]:4002" and "[::1]:" have it but leave a part empty and are told "host:port". Spaces are
// not trimmed, so "h:4002 " fails.
TEST(HostPort, RefusesAnythingElseNamingTheFormExpected) {
    const struct {
        std::string address;
        std::string expected;
    } cases[] = {
        {"localhost", "host:port"},   {"", "host:port"},
        {":4002", "host:port"},       {"h:", "host:port"},
        {"h:65536", "host:port"},     {"h:+1", "host:port"},
        {"h:4002 ", "host:port"},     {"[]:4002", "host:port"},
        {"[::1]:", "host:port"},      {"[::1]", "[host]:port"},
        {"[::1]4002", "[host]:port"}, {"[::1", "[host]:port"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_host_port(c.address);
        ASSERT_FALSE(parsed) << c.address;
        // A bad address is an Io error here, whereas parse_url reports InvalidInput.
        EXPECT_EQ(parsed.error().kind(), Error::Kind::Io) << c.address;
        EXPECT_EQ(parsed.error().text(),
                  "invalid address \"" + c.address + "\" (expected " + c.expected + ")");
    }
}

}  // namespace
}  // namespace tarnwick::net
