/*
 * Turns Boost.Beast's asynchronous operations into blocking calls: a call starts an operation
 * whose handler sets a flag, then runs the connection's own io_context on the calling thread until
 * the flag is set or a deadline passes. Connecting loops over hops, each with a fresh Impl that
 * goes through name resolution, TCP, TLS for wss and the upgrade; a declined upgrade either leads
 * to the next URL or ends the loop. Once connected, a read may stay pending across calls. Running
 * the io_context for a write or a ping can therefore also advance that read, and what it saw is
 * kept in Impl's flags for the next read().
 */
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

#include "net/url.hpp"
#include "support/text.hpp"

namespace tarnwick::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A ws:// or wss:// URL; the client's errors say "URL error: " and why.
Result<Url> parse_ws_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return fail(Error::websocket("URL error: " + url.error().text()));
    if (url->scheme != "ws" && url->scheme != "wss") {
        return fail(Error::websocket(fmt::format("URL error: unsupported scheme in {}", text)));
    }
    return url;
}

bool is_tls(const Url& url) { return url.scheme == "wss"; }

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
    return with_scheme(from.authority() + path, is_tls(from));
}

// Beast's WebSocket codes share one category object, so the category of any one of them identifies
// the whole group.
bool is_websocket_error(const error_code& ec) {
    return ec.category() == websocket::make_error_code(websocket::error::closed).category();
}

// The client's description of a failure, by kind.
Error describe(const error_code& ec) {
    // The particular codes must be tested before the category checks below, since they belong to
    // the WebSocket category too and would otherwise get the general protocol text. The size limit
    // is shown in MiB: 16 << 20 bytes shifted right by 20 gives 16.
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
    // TLS failures come in two categories: errors from the OpenSSL library itself, and those of
    // Asio's TLS stream, such as a connection cut without a TLS shutdown.
    if (ec.category() == asio::error::get_ssl_category() ||
        ec.category() == asio::ssl::error::get_stream_category()) {
        return Error::websocket(fmt::format("TLS error: {}", ec.message()));
    }
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return Error::websocket(fmt::format("HTTP format error: {}", ec.message()));
    }
    // Whatever no category above claimed ends up here, including failures to resolve the name or
    // to connect the socket.
    return Error::websocket(fmt::format("IO error: {}", ec.message()));
}

// A header value Beast cannot hold would make it throw while the request is built.
std::optional<Error> oversized_header(const Headers& headers) {
    // The limit is inclusive: a value of 65533 bytes passes and one of 65534 is refused.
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

// The overload taking an error code reports a host name as a failed parse instead of throwing.
// IPv6 addresses parse because Url::host holds them without brackets.
bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

}  // namespace

// Members are destroyed in reverse order, so the io_context, declared first, outlives the stream
// whose socket depends on it. Handlers hold this object's address, so it lives on the heap and is
// handed on by pointer, never moved itself.
struct WebSocket::Impl {
    asio::io_context ioc;
    std::optional<asio::ssl::context> tls_context;
    // Starts as a null PlainStream pointer and is filled by open_hop. Until then visit() must not
    // be called, as it dereferences the pointer; close_socket() checks for null.
    std::variant<std::unique_ptr<PlainStream>, std::unique_ptr<TlsStream>> stream;
    std::chrono::milliseconds close_handshake{1000};

    beast::flat_buffer buffer;
    // True from the start of a read until its result has been taken, not merely until it has
    // finished. With read_done also true, a result is waiting for the next read().
    bool read_pending = false;
    bool read_done = false;
    error_code read_error;
    bool closed = false;
    // Control frames seen by the pending read and not yet returned by read().
    bool ping_seen = false;
    bool pong_seen = false;
    std::optional<Clock::time_point> close_seen_at;
    // The ping write in flight, kept here so that a ping given up on completes harmlessly.
    bool ping_done = true;
    error_code ping_error;

    template <class F>
    auto visit(F&& f) {
        return std::visit([&](auto& s) { return f(*s); }, stream);
    }

    // Runs the io_context until `done()` or the deadline; false when the deadline came first.
    template <class Done>
    bool run_until_true(const Done& done, Clock::time_point deadline) {
        // An io_context that ran out of work stays stopped, and its run functions return 0 at once
        // until it is restarted.
        ioc.restart();
        while (!done()) {
            // Zero means either that the deadline came or that no work was left; the clock tells
            // which. The condition is tested before the clock, so an operation that has finished
            // counts as done even if the deadline has passed meanwhile.
            if (ioc.run_one_until(deadline) == 0) {
                if (Clock::now() >= deadline) return false;
                ioc.restart();
            }
        }
        return true;
    }
    bool run_until(const bool& done, Clock::time_point deadline) {
        return run_until_true([&done] { return done; }, deadline);
    }

    // Runs the io_context until `done`, without a deadline.
    void run_until(const bool& done) {
        ioc.restart();
        // Also ends when the io_context has no work left, so the loop cannot wait for a handler
        // that is no longer queued.
        while (!done && ioc.run_one() != 0) {
        }
    }

    // What the pending read saw of the peer's control frames.
    void note_control(websocket::frame_type kind) {
        switch (kind) {
            case websocket::frame_type::ping:
                ping_seen = true;
                break;
            case websocket::frame_type::pong:
                pong_seen = true;
                break;
            case websocket::frame_type::close:
                // The time, not just the fact, is kept: finish_peer_close counts its limit from
                // here.
                close_seen_at = Clock::now();
                break;
        }
    }
    // A ping or pong not yet returned, once each.
    std::optional<WsFrameKind> take_control() {
        // A pong goes out before a ping when both were seen; the ping is left for the next call.
        // As these are flags and not counters, several pings between two calls are reported as
        // one.
        if (pong_seen) {
            pong_seen = false;
            return WsFrameKind::Pong;
        }
        if (ping_seen) {
            ping_seen = false;
            return WsFrameKind::Ping;
        }
        return std::nullopt;
    }

    Result<WsMessage> read(std::chrono::milliseconds read_timeout);
    void start_read();
    Result<WsMessage> finish_peer_close();
    Result<WsMessage> take_message();
    Result<void> write_text(std::string_view text);
    Result<void> ping(std::chrono::milliseconds limit);
    Result<void> close();

    // After an exception from inside Beast: the connection cannot be trusted any more.
    void abandon() {
        // read() still works on a closed connection while a read is pending, so both flags must
        // change for later reads to be refused.
        closed = true;
        read_pending = false;
        close_socket();
    }

    void close_socket() {
        // Closing the socket also aborts the operations pending on it. Their handlers do not run
        // here, only when the io_context is next run, so a caller whose handler uses local
        // variables must run it before returning.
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
    // With automatic fragmentation off, one written message leaves as one frame.
    ws.auto_fragment(false);
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    // Beast's own timers are switched off because the deadlines are kept by run_until. An idle
    // timer would also end a connection on which read() merely found nothing yet.
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

// Replaces the client's request headers with the caller's, in the caller's order; the key
// and the Host header keep the client's values.
void replace_headers(websocket::request_type& req, const Headers& headers) {
    // Copied into strings because clear() frees the storage the header values point into. The key
    // must be the one Beast generated, since Beast checks the server's Sec-WebSocket-Accept
    // against it.
    const std::string key(req[http::field::sec_websocket_key]);
    const std::string host(req[http::field::host]);
    req.clear();
    bool has_key = false, has_upgrade = false, has_connection = false, has_version = false;
    // insert() adds a field without replacing one of the same name, so repeated headers survive,
    // and names keep the caller's spelling. For the key and Host only the position and spelling
    // come from the caller, not the value.
    for (const auto& [name, value] : headers) {
        if (text::equals_ignoring_case(name, "Sec-WebSocket-Key")) {
            req.insert(name, key);
            has_key = true;
        } else if (text::equals_ignoring_case(name, "Host")) {
            req.insert(name, host);
        } else {
            req.insert(name, value);
            has_upgrade = has_upgrade || text::equals_ignoring_case(name, "Upgrade");
            has_connection = has_connection || text::equals_ignoring_case(name, "Connection");
            has_version = has_version || text::equals_ignoring_case(name, "Sec-WebSocket-Version");
        }
    }
    // An upgrade request is not valid without these four headers, so those the caller left out are
    // added after the caller's own.
    if (!has_connection) req.insert(http::field::connection, "Upgrade");
    if (!has_upgrade) req.insert(http::field::upgrade, "websocket");
    if (!has_version) req.insert(http::field::sec_websocket_version, "13");
    if (!has_key) req.insert(http::field::sec_websocket_key, key);
}

// The decorator owns its copy of the headers, because the stream stores it and calls it later,
// while building the request.
websocket::stream_base::decorator ordered_headers(Headers headers) {
    return websocket::stream_base::decorator(
        [headers = std::move(headers)](websocket::request_type& req) {
            replace_headers(req, headers);
        });
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the connection without a close frame; the closing handshake takes place only if close()
// was called before. The handler of a read still pending is not run, since nothing runs the
// io_context any more.
WebSocket::~WebSocket() {
    if (impl_) impl_->close_socket();
}

namespace {

// One hop of the opening handshake: what it sends, and the server's answer when it declines
// the upgrade.
struct Hop {
    // The hop only refers to the URL, host, headers and timings, so they must outlive its use.
    // connect() replaces its URL only after the last use of the hop.
    const Url& url;
    const std::string& host;  // the Host header's value
    const Headers& headers;
    const Timings& timings;
    websocket::response_type response;
    bool declined = false;
};

Error no_connection(const Hop& hop) {
    return Error::websocket(fmt::format("IO error: no connection to {} within {}",
                                        hop.url.authority(),
                                        shown_duration(hop.timings.connect_timeout)));
}

// Resolves the host and connects to one of its addresses before the deadline.
Result<tcp::socket> connect_tcp(WebSocket::Impl& impl, const Hop& hop, Clock::time_point deadline) {
    // The handlers write to these local variables. After a timeout an operation may still be
    // queued, so the caller must then drop impl without running its io_context again, as open_hop
    // does.
    bool done = false;
    error_code ec;
    tcp::resolver resolver(impl.ioc);
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(hop.url.host, std::to_string(hop.url.port_number().value_or(0)),
                           [&](const error_code& e, tcp::resolver::results_type results) {
                               ec = e;
                               endpoints = std::move(results);
                               done = true;
                           });
    if (!impl.run_until(done, deadline)) return fail(no_connection(hop));
    if (ec) return fail(describe(ec));

    tcp::socket socket(impl.ioc);
    done = false;
    // Tries the resolved addresses one after another until one accepts; all the attempts share the
    // one deadline.
    asio::async_connect(socket, endpoints, [&](const error_code& e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!impl.run_until(done, deadline)) return fail(no_connection(hop));
    if (ec) return fail(describe(ec));
    // Turns off Nagle's algorithm so that small frames are not held back to be merged. A failure
    // to set it does not fail the connection.
    socket.set_option(tcp::no_delay(true), ec);
    return socket;
}

// TLS over the socket before the deadline, the certificate checked against the URL's host.
Result<std::unique_ptr<TlsStream>> secure(WebSocket::Impl& impl, tcp::socket socket, const Hop& hop,
                                          Clock::time_point deadline) {
    error_code ec;
    // The context is stored in impl, not in a local variable, because the TLS stream is built on
    // it and outlives this function.
    impl.tls_context.emplace(asio::ssl::context::tls_client);
    // The default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    impl.tls_context->set_default_verify_paths(ec);
    impl.tls_context->set_verify_mode(asio::ssl::verify_peer);
    auto ws = std::make_unique<TlsStream>(std::move(socket), *impl.tls_context);
    SSL* ssl = ws->next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const std::string& host = hop.url.host;
    // A valid certificate chain alone would also accept a certificate issued for some other host,
    // so the expected name or address has to be set before the handshake. For an address, no
    // server name is sent, since that TLS extension carries DNS names only.
    if (is_ip_address(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    bool done = false;
    ws->next_layer().async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
        ec = e;
        done = true;
    });
    if (!impl.run_until(done, deadline)) return fail(no_connection(hop));
    if (ec) return fail(describe(ec));
    return ws;
}

// The upgrade request on the stream and its answer, within the upgrade limit.
template <class Stream>
Result<void> upgrade(WebSocket::Impl& impl, Stream& ws, Hop& hop) {
    configure(ws);
    // Must be set before the handshake starts, because Beast calls the decorator while it builds
    // the request.
    ws.set_option(ordered_headers(hop.headers));
    // The callback keeps a reference to impl for the stream's whole life, which holds because the
    // stream ends up inside that same heap object. Beast calls it while a read is being processed,
    // so control frames are noticed only when the io_context runs with a read pending.
    ws.control_callback(
        [&impl](websocket::frame_type kind, beast::string_view) { impl.note_control(kind); });
    bool done = false;
    error_code ec;
    ws.async_handshake(hop.response, hop.host, hop.url.target, [&](const error_code& e) {
        ec = e;
        done = true;
    });
    // This limit starts now, so time spent on connecting does not shorten it.
    if (!impl.run_until(done, Clock::now() + hop.timings.upgrade_timeout)) {
        return fail(Error::websocket(
            fmt::format("IO error: no answer to the WebSocket upgrade from {} within {}",
                        hop.url.authority(), shown_duration(hop.timings.upgrade_timeout))));
    }
    // Only this code means that the server gave a complete HTTP answer other than an upgrade. It
    // tells connect() that hop.response is worth examining; after other failures connect() gives
    // up at once.
    hop.declined = ec == websocket::error::upgrade_declined;
    if (ec) return fail(describe(ec));
    return {};
}

// Resolve, connect and (wss) TLS within the connect limit, then the upgrade within its own.
Result<std::unique_ptr<WebSocket::Impl>> open_hop(Hop& hop) {
    auto impl = std::make_unique<WebSocket::Impl>();
    impl->close_handshake = hop.timings.close_handshake;
    // One deadline covers name resolution, TCP and TLS: with a limit of 10 s, a lookup that takes
    // 4 s leaves 6 s for the other two.
    const auto connect_deadline = Clock::now() + hop.timings.connect_timeout;
    auto socket = connect_tcp(*impl, hop, connect_deadline);
    if (!socket) return fail(std::move(socket.error()));
    // The stream is kept even when the upgrade fails, so that it closes with the connection.
    const auto upgrade_kept = [&](auto ws) -> Result<void> {
        // Moving the pointer into impl afterwards does not move the stream itself, so what the
        // upgrade set on it stays in force.
        auto upgraded = upgrade(*impl, *ws, hop);
        impl->stream = std::move(ws);
        return upgraded;
    };
    Result<void> upgraded;
    if (is_tls(hop.url)) {
        auto ws = secure(*impl, std::move(*socket), hop, connect_deadline);
        if (!ws) return fail(std::move(ws.error()));
        upgraded = upgrade_kept(std::move(*ws));
    } else {
        upgraded = upgrade_kept(std::make_unique<PlainStream>(std::move(*socket)));
    }
    if (!upgraded) return fail(std::move(upgraded.error()));
    return impl;
}

bool is_redirect(const websocket::response_type& response) {
    const unsigned status = response.result_int();
    return status >= 300 && status < 400 && response.find(http::field::location) != response.end();
}

// Where a declined upgrade leads: the next URL of a redirect within the origin, or the error
// that ends the handshake.
Result<Url> redirect_target(const Url& url, const websocket::response_type& response,
                            int redirects) {
    // A status outside 300 to 399, or a redirect without a Location, ends the handshake: a 403
    // gives "HTTP error: 403 Forbidden".
    const unsigned status = response.result_int();
    const auto location = response.find(http::field::location);
    if (status < 300 || status >= 400 || location == response.end()) {
        return fail(Error::websocket(
            fmt::format("HTTP error: {} {}", status, std::string(response.reason()))));
    }
    // The count holds the redirects already followed, so with a limit of 3 the third is still
    // followed and the fourth is refused.
    if (redirects >= kWsMaxRedirects) {
        return fail(Error::websocket("WebSocket protocol error: too many redirects"));
    }
    const std::string target = resolve_location(url, location->value());
    auto next = parse_ws_url(target);
    if (!next) return fail(std::move(next.error()));
    // The handshake carries the session cookie: it never goes to another origin.
    if (!same_origin(url, *next)) {
        return fail(Error::websocket(fmt::format(
            "WebSocket protocol error: refused to follow a redirect to another origin: {}",
            shown_text(target, 500))));
    }
    return next;
}

// The caller's Host header, else the URL's authority.
std::string host_header(const Url& url, const Headers& headers) {
    std::string host = url.authority();
    for (const auto& [name, value] : headers) {
        // If the caller gives several Host headers, the last one wins.
        if (text::equals_ignoring_case(name, "Host")) host = value;
    }
    return host;
}

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::connect(const std::string& url_text,
                                                      const Headers& headers,
                                                      const Timings& timings,
                                                      WsDeclined* declined) {
    // Checked before any network traffic, as the same headers are sent on every hop.
    if (auto oversized = oversized_header(headers)) return fail(std::move(*oversized));
    try {
        auto first = parse_ws_url(url_text);
        if (!first) return fail(std::move(first.error()));
        Url url = std::move(*first);
        for (int redirects = 0;; ++redirects) {
            // Host: the caller's value on the first attempt, the new authority after a redirect.
            const std::string host = redirects == 0 ? host_header(url, headers) : url.authority();
            Hop hop{url, host, headers, timings, {}, false};
            auto impl = open_hop(hop);
            // The constructor is private, so std::make_unique cannot call it.
            if (impl) return std::unique_ptr<WebSocket>(new WebSocket(std::move(*impl)));
            if (!hop.declined) return fail(std::move(impl.error()));
            // Filled only when the answer is not a redirect. A redirect refused for its origin, or
            // for being one too many, leaves it untouched.
            if (declined && !is_redirect(hop.response)) {
                *declined = WsDeclined{hop.response.result_int(), hop.response.body()};
            }
            auto next = redirect_target(url, hop.response, redirects);
            if (!next) return fail(std::move(next.error()));
            url = std::move(*next);
        }
    } catch (const std::exception& e) {
        return fail(thrown(e));
    }
}

namespace {

// Runs one operation on the connection; an exception from inside Beast ends the connection and
// becomes the operation's error.
template <class Operation>
auto guarded(WebSocket::Impl& impl, const Operation& operation) -> decltype(operation()) {
    // The declared return type is the operation's own, which lets the error from fail() convert to
    // the same Result.
    try {
        return operation();
    } catch (const std::exception& e) {
        impl.abandon();
        return fail(thrown(e));
    }
}

}  // namespace

void WebSocket::set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }

Result<WsMessage> WebSocket::read() {
    return guarded(*impl_, [&] { return impl_->read(read_timeout_); });
}

Result<WsMessage> WebSocket::Impl::read(std::chrono::milliseconds read_timeout) {
    // A pending read is let through even when closed, so that its outcome can still be collected,
    // for instance after a ping that timed out.
    if (closed && !read_pending) {
        return fail(Error::websocket("Trying to work with closed connection"));
    }
    // Control frames noticed while a write or a ping ran the io_context are handed out first,
    // without waiting.
    if (auto control = take_control()) return WsMessage{*control, {}};
    start_read();
    const bool woke = run_until_true(
        [this] { return read_done || ping_seen || pong_seen || close_seen_at.has_value(); },
        Clock::now() + read_timeout);
    // The order matters: a peer's close outranks a ping or pong, and these outrank a finished
    // message. Such a message is not lost: read_pending and read_done stay set, so the next call
    // starts no new read, wakes at once and takes it.
    if (close_seen_at) return finish_peer_close();
    if (auto control = take_control()) return WsMessage{*control, {}};
    if (!woke) return fail(Error::io("Resource temporarily unavailable", true));
    return take_message();
}

void WebSocket::Impl::start_read() {
    // Beast allows one read at a time, so a read left pending by a timeout or a control frame is
    // continued instead of started again.
    if (read_pending) return;
    read_pending = true;
    read_done = false;
    visit([this](auto& ws) {
        ws.async_read(buffer, [this](const error_code& ec, std::size_t) {
            read_error = ec;
            read_done = true;
        });
    });
}

// The peer sent a close frame: the pending read answers it and waits for the peer to end the
// connection, which a peer that keeps it open never does.
Result<WsMessage> WebSocket::Impl::finish_peer_close() {
    // The limit counts from the arrival of the frame: if it was noticed 300 ms ago during a write,
    // a limit of 1000 ms leaves 700 ms. After that, closing the socket aborts the read, and the
    // second run lets its handler finish.
    if (!read_done && !run_until(read_done, *close_seen_at + close_handshake)) {
        close_socket();
        run_until(read_done, Clock::now() + close_handshake);
    }
    read_pending = false;
    closed = true;
    return WsMessage{WsFrameKind::Close, {}};
}

Result<WsMessage> WebSocket::Impl::take_message() {
    // Expects the pending read to have finished. Clearing the flag allows the next call to start a
    // new read.
    read_pending = false;
    if (read_error) {
        closed = true;
        // A completed closing handshake is reported as a message, not an error. Any other read
        // error also marks the connection closed, even one about a single message, such as
        // exceeding the size limit.
        if (read_error == websocket::error::closed) return WsMessage{WsFrameKind::Close, {}};
        return fail(describe(read_error));
    }
    WsMessage message;
    message.kind =
        visit([](auto& ws) { return ws.got_text(); }) ? WsFrameKind::Text : WsFrameKind::Binary;
    message.data = beast::buffers_to_string(buffer.data());
    // Beast appends to the buffer, so a message left in it would become the start of the next one.
    buffer.consume(buffer.size());
    return message;
}

Result<void> WebSocket::write_text(std::string_view text) {
    return guarded(*impl_, [&] { return impl_->write_text(text); });
}

Result<void> WebSocket::Impl::write_text(std::string_view text) {
    Impl& s = *this;
    if (s.closed) return fail(Error::websocket("Trying to work with closed connection"));
    bool done = false;
    error_code result;
    s.visit([&](auto& ws) {
        ws.text(true);
        // The frame is written from the caller's text and the handler sets local variables, so
        // this call must not return before the write has completed. A pending read may finish
        // meanwhile; its result waits for the next read().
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

Result<void> WebSocket::ping(std::chrono::milliseconds limit) {
    return guarded(*impl_, [&] { return impl_->ping(limit); });
}

Result<void> WebSocket::Impl::ping(std::chrono::milliseconds limit) {
    if (closed) return fail(Error::websocket("Trying to work with closed connection"));
    // Beast allows only one ping in flight, and a second would also overwrite the state the first
    // one's handler reports into.
    if (!ping_done) return fail(Error::websocket("IO error: a ping is still being sent"));
    ping_done = false;
    visit([this](auto& ws) {
        ws.async_ping({}, [this](const error_code& ec) {
            ping_error = ec;
            ping_done = true;
        });
    });
    if (!run_until(ping_done, Clock::now() + limit)) {
        // The peer takes nothing: the connection is of no use any more.
        close_socket();
        closed = true;
        return fail(Error::io(
            fmt::format("the ping could not be sent within {}", shown_duration(limit)), true));
    }
    if (ping_error) return fail(describe(ping_error));
    return {};
}

Result<void> WebSocket::close() {
    return guarded(*impl_, [&] { return impl_->close(); });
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
    const bool answered = s.run_until(done, Clock::now() + s.close_handshake);
    // Set whatever the outcome, so that after one attempt to close, no write, ping or second close
    // is accepted.
    s.closed = true;
    if (!answered) {
        s.close_socket();
        // The aborted close completes at once; its handler must not outlive this call.
        s.run_until(done, Clock::now() + s.close_handshake);
        return fail(Error::websocket("IO error: no answer to the close frame"));
    }
    if (result) return fail(describe(result));
    return {};
}

}  // namespace tarnwick::net
