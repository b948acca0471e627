// URLs and addresses as the network clients read them: a URL split into scheme, host, port
// and target; the origin rule every redirect must keep (the session's secrets never travel
// to another scheme, host or port); and the "host:port" form of the TWS address. An IPv6
// host stands in brackets in both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tarnwick::net {

// scheme://[userinfo@]host[:port][/path][?query][#fragment]
struct Url {
    std::string scheme;  // in lower case
    std::string host;    // as written; an IPv6 address without its brackets
    std::string port;    // the digits as written; empty when the URL names none
    std::string target;  // path and query; "/" when the path is empty; never the fragment

    // host[:port] as written (an IPv6 host in brackets), the userinfo left out: what a Host
    // header carries.
    std::string authority() const;
    // The port, else the scheme's default (80 for http and ws, 443 for https and wss); none
    // for another scheme without a port.
    std::optional<std::uint16_t> port_number() const;
};

// Any scheme of letters, digits, '+', '-' and '.' starting with a letter. The userinfo is
// skipped: no client here sends it. Errors are InvalidInput with the reason alone ("unsupported
// scheme in {text}", "invalid IPv6 address", "empty host name", "invalid port number"), which
// each client puts into its own kind of error.
Result<Url> parse_url(std::string_view text);

// Same scheme, same host ignoring ASCII case, same port once defaults are filled in:
// "https://Example.com" and "https://example.com:443/x" are one origin, "http://" and
// "https://" on one host and port are two, and so are "localhost" and "127.0.0.1".
bool same_origin(const Url& a, const Url& b);

struct HostPort {
    std::string host;  // an IPv6 address without its brackets
    std::string port;  // the digits as written
};

// "host:port" or "[v6addr]:port", the port a number up to 65535. Errors are Io errors:
// `invalid address "{address}" (expected host:port)`, or `(expected [host]:port)` for a
// bracketed host without ":port" after it.
Result<HostPort> parse_host_port(std::string_view address);

}  // namespace tarnwick::net
