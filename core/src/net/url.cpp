#include "net/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <expected>

#include "support/decimal.hpp"
#include "support/text.hpp"

namespace tarnwick::net {

namespace {

struct HostAndPort {
    std::string_view host;
    std::optional<std::string_view> port;  // what follows the ':', when there is one
    bool bracketed = false;
};

// "host[:port]" or "[v6addr][:port]", split and nothing checked but the brackets: nullopt for
// an unclosed bracket or anything but ":port" after the closing one. An unbracketed host
// ends at the last ':'.
std::optional<HostAndPort> split_host_port(std::string_view text) {
    HostAndPort out;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) out.port = rest.substr(1);
    } else {
        const std::size_t colon = text.rfind(':');
        out.host = text.substr(0, colon);
        if (colon != std::string_view::npos) out.port = text.substr(colon + 1);
    }
    return out;
}

bool is_port(std::string_view digits) {
    return decimal::parse_unsigned<std::uint16_t>(digits).has_value();
}

bool is_scheme(std::string_view scheme) {
    const auto scheme_char = [](char c) {
        return text::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
               c == '.';
    };
    return !scheme.empty() && text::is_ascii_letter(static_cast<unsigned char>(scheme.front())) &&
           std::ranges::all_of(scheme, scheme_char);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

// Path and query of what follows the authority, the fragment dropped.
std::string target_of(std::string_view rest) {
    const std::string_view target = rest.substr(0, rest.find('#'));
    const bool rooted = target.starts_with('/');
    std::string out(rooted ? "" : "/");
    out.append(target);
    return out;
}

std::unexpected<Error> invalid(std::string reason) {
    return fail(Error::invalid_input(std::move(reason)));
}

}  // namespace

std::string Url::authority() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    std::string out = ipv6 ? "[" + host + "]" : host;
    if (!port.empty()) out += ":" + port;
    return out;
}

std::optional<std::uint16_t> Url::port_number() const {
    if (port.empty()) return default_port(scheme);
    return decimal::parse_unsigned<std::uint16_t>(port);
}

Result<Url> parse_url(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || !is_scheme(text.substr(0, separator))) {
        return invalid(fmt::format("unsupported scheme in {}", text));
    }
    Url url;
    url.scheme = text::to_ascii_lower(text.substr(0, separator));
    const std::string_view rest = text.substr(separator + 3);
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    url.target = target_of(rest.substr(authority_end));

    std::string_view authority = rest.substr(0, authority_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const auto parts = split_host_port(authority);
    if (!parts) return invalid("invalid IPv6 address");
    if (parts->host.empty()) return invalid("empty host name");
    // Only brackets hold a ':' in a host; elsewhere the first one starts the port.
    const bool stray_colon = !parts->bracketed && parts->host.find(':') != std::string_view::npos;
    if (stray_colon || (parts->port && !parts->port->empty() && !is_port(*parts->port))) {
        return invalid("invalid port number");
    }
    url.host = std::string(parts->host);
    url.port = std::string(parts->port.value_or(""));
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && text::equals_ignoring_case(a.host, b.host) &&
           a.port_number() == b.port_number();
}

Result<HostPort> parse_host_port(std::string_view address) {
    const auto invalid_address = [&](std::string_view expected) {
        return fail(
            Error::io(fmt::format("invalid address \"{}\" (expected {})", address, expected)));
    };
    const auto parts = split_host_port(address);
    if (!parts || (parts->bracketed && !parts->port)) return invalid_address("[host]:port");
    if (!parts->port || parts->host.empty() || !is_port(*parts->port)) {
        return invalid_address("host:port");
    }
    return HostPort{std::string(parts->host), std::string(*parts->port)};
}

}  // namespace tarnwick::net
