#include "net/websocket.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <variant>

#include "support/shown_text.hpp"

namespace tarnwick::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kCloseWait = std::chrono::seconds(2);

struct Url {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
    std::string authority;  // host[:port] as written
};

Result<Url> parse_url(std::string_view text) {
    Url url;
    if (text.starts_with("wss://")) {
        url.tls = true;
        text.remove_prefix(6);
    } else if (text.starts_with("ws://")) {
        text.remove_prefix(5);
    } else {
        return fail(Error::websocket(fmt::format("URL error: unsupported scheme in {}", text)));
    }
    const auto slash = text.find_first_of("/?");
    url.authority = std::string(text.substr(0, slash));
    url.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    if (url.target.front() == '?') url.target.insert(0, "/");
    std::string_view authority = url.authority;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail(Error::websocket("URL error: invalid IPv6 address"));
        }
        url.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (authority.starts_with(':')) url.port = std::string(authority.substr(1));
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) url.port = std::string(authority.substr(colon + 1));
    }
    if (url.host.empty()) return fail(Error::websocket("URL error: empty host name"));
    if (url.port.empty()) url.port = url.tls ? "443" : "80";
    return url;
}

// The next URL of a redirect: absolute ws/wss/http/https locations, or a path on the same host.
std::string resolve_location(const Url& from, std::string_view location) {
    auto with_scheme = [](std::string_view rest, bool tls) {
        return std::string(tls ? "wss://" : "ws://") + std::string(rest);
    };
    if (location.starts_with("https://")) return with_scheme(location.substr(8), true);
    if (location.starts_with("http://")) return with_scheme(location.substr(7), false);
    if (location.starts_with("wss://") || location.starts_with("ws://")) {
        return std::string(location);
    }
    std::string path(location);
    if (!path.starts_with('/')) path.insert(0, "/");
    return with_scheme(from.authority + path, from.tls);
}

bool is_websocket_error(const error_code& ec) {
    return ec.category() == websocket::make_error_code(websocket::error::closed).category();
}

// The client's description of a failure, by kind.
Error describe(const error_code& ec) {
    if (ec == websocket::error::closed) return Error::websocket("Connection closed normally");
    if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
        return Error::websocket(fmt::format("Space limit exceeded: a message is larger than {} MiB",
                                            kWsMaxMessageBytes >> 20));
    }
    if (ec == websocket::error::bad_frame_payload) {
        return Error::websocket("UTF-8 encoding error");
    }
    if (is_websocket_error(ec)) {
        return Error::websocket(fmt::format("WebSocket protocol error: {}", ec.message()));
    }
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == asio::ssl::error::get_stream_category()) {
        return Error::websocket(fmt::format("TLS error: {}", ec.message()));
    }
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return Error::websocket(fmt::format("HTTP format error: {}", ec.message()));
    }
    return Error::websocket(fmt::format("IO error: {}", ec.message()));
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool same_origin(const Url& a, const Url& b) {
    return a.tls == b.tls && lowered(a.host) == lowered(b.host) && a.port == b.port;
}

// A header value Beast cannot hold would make it throw while the request is built.
std::optional<Error> oversized_header(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (value.size() > kWsMaxHeaderValueBytes) {
            return Error::websocket(fmt::format(
                "Failed to build WS request: the {} header is {} bytes, more than the {} a "
                "handshake header can carry",
                name, value.size(), kWsMaxHeaderValueBytes));
        }
    }
    return std::nullopt;
}

Error thrown(const std::exception& e) {
    return Error::websocket(fmt::format("WebSocket protocol error: {}", e.what()));
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

}  // namespace

struct WebSocket::Impl {
    asio::io_context ioc;
    std::optional<asio::ssl::context> tls_context;
    std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>> stream;

    beast::flat_buffer buffer;
    bool read_pending = false;
    bool read_done = false;
    error_code read_error;
    bool closed = false;

    template <class F>
    auto visit(F&& f) {
        return std::visit([&](auto& s) { return f(*s); }, stream);
    }

    // Runs the io_context until `done` or the deadline; false when the deadline came first.
    bool run_until(const bool& done, std::chrono::steady_clock::time_point deadline) {
        ioc.restart();
        while (!done) {
            if (ioc.run_one_until(deadline) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) return false;
                ioc.restart();
            }
        }
        return true;
    }

    // Runs the io_context until `done`, without a deadline.
    void run_until(const bool& done) {
        ioc.restart();
        while (!done && ioc.run_one() != 0) {
        }
    }

    Result<WsMessage> read(std::chrono::milliseconds read_timeout);
    Result<void> write_text(std::string_view text);
    Result<void> close();

    // After an exception from inside Beast: the connection cannot be trusted any more.
    void abandon() {
        closed = true;
        read_pending = false;
        close_socket();
    }

    void close_socket() {
        error_code ignored;
        std::visit(
            [&](auto& s) {
                if (s) beast::get_lowest_layer(*s).close(ignored);
            },
            stream);
    }
};

namespace {

template <class Stream>
void configure(Stream& ws) {
    ws.read_message_max(kWsMaxMessageBytes);
    ws.auto_fragment(false);
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

// Replaces the client's request headers with the caller's, in the caller's order.
websocket::stream_base::decorator ordered_headers(Headers headers) {
    return websocket::stream_base::decorator(
        [headers = std::move(headers)](websocket::request_type& req) {
            const std::string key(req[http::field::sec_websocket_key]);
            const std::string host(req[http::field::host]);
            req.clear();
            bool has_key = false, has_upgrade = false, has_connection = false, has_version = false;
            for (const auto& [name, value] : headers) {
                if (beast::iequals(name, "Sec-WebSocket-Key")) {
                    req.insert(name, key);
                    has_key = true;
                } else if (beast::iequals(name, "Host")) {
                    req.insert(name, host);
                } else {
                    req.insert(name, value);
                    has_upgrade = has_upgrade || beast::iequals(name, "Upgrade");
                    has_connection = has_connection || beast::iequals(name, "Connection");
                    has_version = has_version || beast::iequals(name, "Sec-WebSocket-Version");
                }
            }
            if (!has_connection) req.insert(http::field::connection, "Upgrade");
            if (!has_upgrade) req.insert(http::field::upgrade, "websocket");
            if (!has_version) req.insert(http::field::sec_websocket_version, "13");
            if (!has_key) req.insert(http::field::sec_websocket_key, key);
        });
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
    if (impl_) impl_->close_socket();
}

namespace {

// One hop of the opening handshake: resolve, connect and (wss) TLS within the connect limit,
// then the upgrade within its own. When the server declines the upgrade, `declined` is set
// and its answer is in `response`.
Result<std::unique_ptr<WebSocket::Impl>> open_hop(const Url& url, const std::string& host,
                                                  const Headers& headers, const Timings& timings,
                                                  websocket::response_type& response,
                                                  bool& declined);

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::connect(const std::string& url_text,
                                                      const Headers& headers,
                                                      const Timings& timings) {
    if (auto oversized = oversized_header(headers)) return fail(std::move(*oversized));
    try {
        auto first = parse_url(url_text);
        if (!first) return fail(std::move(first.error()));
        Url url = std::move(*first);
        for (int redirects = 0;; ++redirects) {
            // Host: the caller's value on the first attempt, the new authority after a redirect.
            std::string host = url.authority;
            if (redirects == 0) {
                for (const auto& [name, value] : headers) {
                    if (beast::iequals(name, "Host")) host = value;
                }
            }
            websocket::response_type response;
            bool declined = false;
            auto impl = open_hop(url, host, headers, timings, response, declined);
            if (impl) return std::unique_ptr<WebSocket>(new WebSocket(std::move(*impl)));
            if (!declined) return fail(std::move(impl.error()));

            const unsigned status = response.result_int();
            const auto location = response.find(http::field::location);
            if (status < 300 || status >= 400 || location == response.end()) {
                return fail(Error::websocket(
                    fmt::format("HTTP error: {} {}", status, std::string(response.reason()))));
            }
            if (redirects >= kWsMaxRedirects) {
                return fail(Error::websocket("WebSocket protocol error: too many redirects"));
            }
            const std::string target = resolve_location(url, location->value());
            auto next = parse_url(target);
            if (!next) return fail(std::move(next.error()));
            // The handshake carries the session cookie: it never goes to another origin.
            if (!same_origin(url, *next)) {
                return fail(Error::websocket(fmt::format(
                    "WebSocket protocol error: refused to follow a redirect to another origin: {}",
                    shown_text(target, 500))));
            }
            url = std::move(*next);
        }
    } catch (const std::exception& e) {
        return fail(thrown(e));
    }
}

namespace {

Result<std::unique_ptr<WebSocket::Impl>> open_hop(const Url& url, const std::string& host,
                                                  const Headers& headers, const Timings& timings,
                                                  websocket::response_type& response,
                                                  bool& declined) {
    auto impl = std::make_unique<WebSocket::Impl>();
    const auto no_connection = [&] {
        return Error::websocket(fmt::format("IO error: no connection to {} within {}",
                                            url.authority,
                                            shown_duration(timings.connect_timeout)));
    };
    const auto connect_deadline = Clock::now() + timings.connect_timeout;
    bool done = false;
    error_code ec;

    tcp::resolver resolver(impl->ioc);
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(url.host, url.port,
                           [&](const error_code& e, tcp::resolver::results_type results) {
                               ec = e;
                               endpoints = std::move(results);
                               done = true;
                           });
    if (!impl->run_until(done, connect_deadline)) return fail(no_connection());
    if (ec) return fail(describe(ec));

    tcp::socket socket(impl->ioc);
    done = false;
    asio::async_connect(socket, endpoints, [&](const error_code& e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!impl->run_until(done, connect_deadline)) return fail(no_connection());
    if (ec) return fail(describe(ec));
    socket.set_option(tcp::no_delay(true), ec);

    // Runs the upgrade on the stream, within its limit.
    const auto upgrade = [&](auto& ws) -> Result<void> {
        configure(ws);
        ws.set_option(ordered_headers(headers));
        done = false;
        ws.async_handshake(response, host, url.target, [&](const error_code& e) {
            ec = e;
            done = true;
        });
        if (!impl->run_until(done, Clock::now() + timings.upgrade_timeout)) {
            return fail(Error::websocket(
                fmt::format("IO error: no answer to the WebSocket upgrade from {} within {}",
                            url.authority, shown_duration(timings.upgrade_timeout))));
        }
        declined = ec == websocket::error::upgrade_declined;
        if (ec) return fail(describe(ec));
        return {};
    };

    if (url.tls) {
        impl->tls_context.emplace(asio::ssl::context::tls_client);
        // The default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
        impl->tls_context->set_default_verify_paths(ec);
        impl->tls_context->set_verify_mode(asio::ssl::verify_peer);
        auto ws = std::make_unique<TlsStream>(std::move(socket), *impl->tls_context);
        SSL* ssl = ws->next_layer().native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (is_ip_address(url.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, url.host.c_str());
            X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
        }
        done = false;
        ws->next_layer().async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
            ec = e;
            done = true;
        });
        if (!impl->run_until(done, connect_deadline)) return fail(no_connection());
        if (ec) return fail(describe(ec));
        auto upgraded = upgrade(*ws);
        impl->stream = std::move(ws);
        if (!upgraded) return fail(std::move(upgraded.error()));
    } else {
        auto ws = std::make_unique<PlainStream>(std::move(socket));
        auto upgraded = upgrade(*ws);
        impl->stream = std::move(ws);
        if (!upgraded) return fail(std::move(upgraded.error()));
    }
    return impl;
}

}  // namespace

void WebSocket::set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }

Result<WsMessage> WebSocket::read() {
    try {
        return impl_->read(read_timeout_);
    } catch (const std::exception& e) {
        impl_->abandon();
        return fail(thrown(e));
    }
}

Result<WsMessage> WebSocket::Impl::read(std::chrono::milliseconds read_timeout) {
    Impl& s = *this;
    if (s.closed && !s.read_pending) {
        return fail(Error::websocket("Trying to work with closed connection"));
    }
    if (!s.read_pending) {
        s.read_pending = true;
        s.read_done = false;
        s.visit([&](auto& ws) {
            ws.async_read(s.buffer, [&s](const error_code& ec, std::size_t) {
                s.read_error = ec;
                s.read_done = true;
            });
        });
    }
    if (!s.read_done && !s.run_until(s.read_done, Clock::now() + read_timeout)) {
        return fail(Error::io("Resource temporarily unavailable", true));
    }
    s.read_pending = false;
    if (s.read_error) {
        const error_code ec = s.read_error;
        if (ec == websocket::error::closed) {
            s.closed = true;
            return WsMessage{WsFrameKind::Close, {}};
        }
        s.closed = true;
        return fail(describe(ec));
    }
    WsMessage message;
    message.kind =
        s.visit([](auto& ws) { return ws.got_text(); }) ? WsFrameKind::Text : WsFrameKind::Binary;
    message.data = beast::buffers_to_string(s.buffer.data());
    s.buffer.consume(s.buffer.size());
    return message;
}

Result<void> WebSocket::write_text(std::string_view text) {
    try {
        return impl_->write_text(text);
    } catch (const std::exception& e) {
        impl_->abandon();
        return fail(thrown(e));
    }
}

Result<void> WebSocket::Impl::write_text(std::string_view text) {
    Impl& s = *this;
    if (s.closed) return fail(Error::websocket("Trying to work with closed connection"));
    bool done = false;
    error_code result;
    s.visit([&](auto& ws) {
        ws.text(true);
        ws.async_write(asio::buffer(text.data(), text.size()),
                       [&](const error_code& ec, std::size_t) {
                           result = ec;
                           done = true;
                       });
    });
    // No deadline of its own: like the platform's own client, a write blocks until the
    // kernel has taken the frame.
    s.run_until(done);
    if (result) return fail(describe(result));
    return {};
}

Result<void> WebSocket::close() {
    try {
        return impl_->close();
    } catch (const std::exception& e) {
        impl_->abandon();
        return fail(thrown(e));
    }
}

Result<void> WebSocket::Impl::close() {
    Impl& s = *this;
    if (s.closed) return fail(Error::websocket("Trying to work with closed connection"));
    bool done = false;
    error_code result;
    s.visit([&](auto& ws) {
        ws.async_close(websocket::close_reason(websocket::close_code::none),
                       [&](const error_code& ec) {
                           result = ec;
                           done = true;
                       });
    });
    const bool answered = s.run_until(done, Clock::now() + kCloseWait);
    s.closed = true;
    if (!answered) {
        s.close_socket();
        return fail(Error::websocket("IO error: no answer to the close frame"));
    }
    if (result) return fail(describe(result));
    return {};
}

}  // namespace tarnwick::net
