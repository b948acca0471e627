// WebSocket client on Boost.Beast (ws:// and wss://): opening handshake from the caller's
// ordered headers with up to 3 followed redirects within the request's origin, bounded
// connect and upgrade, reads with a timeout that leave the connection usable, text writes,
// close.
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

enum class WsFrameKind { Text, Binary, Close };

struct WsMessage {
    WsFrameKind kind = WsFrameKind::Text;
    std::string data;
};

// A message larger than this is refused with a "Space limit exceeded" error.
inline constexpr std::size_t kWsMaxMessageBytes = 16u << 20;
// The longest value one handshake header can carry.
inline constexpr std::size_t kWsMaxHeaderValueBytes = 65'533;
inline constexpr int kWsMaxRedirects = 3;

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
    // ...", "TLS error: ...", "HTTP error: 403 Forbidden", "URL error: ...").
    static Result<std::unique_ptr<WebSocket>> connect(const std::string& url,
                                                      const Headers& headers,
                                                      const Timings& timings = {});
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Applies to the following reads.
    void set_read_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds read_timeout() const { return read_timeout_; }

    // One message, or an error. When nothing arrives within the read timeout the error is
    // an Io error with timed_out() set; the read stays pending, so nothing is lost and the
    // next call continues it. A close frame from the peer is a message of kind Close.
    Result<WsMessage> read();
    // Writes one text frame and flushes it.
    Result<void> write_text(std::string_view text);
    // Sends a close frame without status code and waits briefly for the peer's answer.
    Result<void> close();

    // The connection's state, defined by the implementation.
    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    std::chrono::milliseconds read_timeout_{15000};
};

}  // namespace tarnwick::net
