// WebSocket client on Boost.Beast (ws:// and wss://): opening handshake from the caller's
// ordered headers with up to 3 followed redirects within the request's origin, bounded
// connect and upgrade, reads with a timeout that leave the connection usable, text writes,
// pings, and closing handshakes bounded in either direction.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/http.hpp"
#include "timings.hpp"

namespace tarnwick::net {

// Ping and Pong: a control frame from the peer, which carries no data for the caller.
enum class WsFrameKind { Text, Binary, Close, Ping, Pong };

struct WsMessage {
    WsFrameKind kind = WsFrameKind::Text;
    std::string data;
};

// A message larger than this is refused with a "Space limit exceeded" error.
inline constexpr std::size_t kWsMaxMessageBytes = 16u << 20;
// The longest value one handshake header can carry.
inline constexpr std::size_t kWsMaxHeaderValueBytes = 65'533;
inline constexpr int kWsMaxRedirects = 3;

// The server's answer when it declined the upgrade without a redirect to follow.
struct WsDeclined {
    unsigned status = 0;
    std::string body;
};

// One connection. Not safe for concurrent use: it has one owner at a time (the connecting
// thread, then the stream thread), and every member is called from that owner only. Nothing
// in it is locked.
class WebSocket {
public:
    // Opens the connection and performs the opening handshake. `headers` are sent in this
    // order and replace the client's own; a header named Sec-WebSocket-Key takes the fresh
    // key the client generates (16 random bytes, Base64). After a redirect the Host header
    // names the new host; a redirect to another origin (scheme, host or port) is refused.
    // Name resolution, TCP and TLS together get timings.connect_timeout, the upgrade answer
    // timings.upgrade_timeout, per hop. Errors carry the client's description ("IO error:
    // ...", "TLS error: ...", "HTTP error: 403 Forbidden", "URL error: ..."); when the server
    // declined the upgrade without a redirect to follow, its answer also goes to `declined`
    // if given. Either side of a closing handshake later waits at most
    // timings.close_handshake.
    static Result<std::unique_ptr<WebSocket>> connect(const std::string& url,
                                                      const Headers& headers,
                                                      const Timings& timings = {},
                                                      WsDeclined* declined = nullptr);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Applies to the following reads.
    void set_read_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds read_timeout() const { return read_timeout_; }

    // One message, or an error. When nothing arrives within the read timeout the error is
    // an Io error with timed_out() set; the read stays pending, so nothing is lost and the
    // next call continues it. A ping or pong from the peer returns at once as a message of
    // that kind (the read stays pending; pings are answered by the client itself). A close
    // frame from the peer is a message of kind Close, returned once the peer has ended the
    // connection or, at the latest, close_handshake after the frame came: the client then
    // ends the connection itself.
    Result<WsMessage> read();
    // Writes one text frame and flushes it.
    Result<void> write_text(std::string_view text);
    // Writes a ping frame, waiting at most `limit` for the kernel to take it; the pong comes
    // back through read(). A ping not taken in time ends the connection (an Io error with
    // timed_out() set).
    Result<void> ping(std::chrono::milliseconds limit);
    // Sends a close frame without status code and waits at most close_handshake for the
    // peer's answer.
    Result<void> close();

    // The connection's state, defined by the implementation.
    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    std::chrono::milliseconds read_timeout_{15000};
};

}  // namespace tarnwick::net
