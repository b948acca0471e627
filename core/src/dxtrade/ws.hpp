// The DXtrade Atmosphere WebSocket: the opening handshake with its initial read window that
// builds a fresh AppState, the drain of an account switch, and the one read loop that they
// and the stream thread share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/wire/messages.hpp"
#include "error.hpp"
#include "net/websocket.hpp"
#include "state.hpp"
#include "timings.hpp"

namespace tarnwick::dxtrade::ws {

// "https://" becomes "wss://" and "http://" becomes "ws://" wherever they occur.
std::string websocket_base(std::string_view base_url);
// The Atmosphere connector URL for a tracking id ("0" on every new connection).
std::string connector_url(std::string_view base_url, std::string_view tracking_id = "0");
// The host (and port) of the base URL: the text after the first "://", up to the first "/".
std::string host_value(std::string_view base_url);
// The opening handshake's headers, in their wire order.
net::Headers handshake_headers(std::string_view base_url, const std::string& cookie);

struct HandshakeResult {
    AppState state;
    std::string tracking_id;
    std::unique_ptr<net::WebSocket> socket;
    // Why the read window ended without an ACCOUNTS message; none when one arrived.
    std::optional<std::string> no_accounts;
};

// Opens the WebSocket and applies the initial traffic to a fresh AppState: phase 1 until
// the first ACCOUNTS message (at most timings.accounts_window), phase 2 for
// timings.after_accounts after it; reads wait at most timings.handshake_read_timeout.
// Succeeds even when no ACCOUNTS message arrives (the state's status is then "Connected" all
// the same, and `no_accounts` says why); the caller decides what that means. When the
// platform declines the upgrade, its answer also goes to `declined` if given.
Result<HandshakeResult> handshake(const std::string& base_url, const std::string& cookie,
                                  const Timings& timings = {}, net::WsDeclined* declined = nullptr);

void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout);

// Applies every event of one message to the state, in order.
void apply_message(AppState& state, DxTradeMessage message);

// Reads and applies messages until `duration` has passed, a close frame or a read error;
// tracking ids are discarded. Used by the connect sequence after an account switch.
void drain(net::WebSocket& socket, AppState& state, std::chrono::milliseconds duration);

// How a read loop ended.
struct LoopEnd {
    enum class How { Deadline, Stopped, Closed, Failed };
    How how = How::Deadline;
    // The read error, for Failed.
    std::optional<Error> error;
    // Frames of every kind read before the end, control frames (ping, pong) left out.
    std::size_t frames = 0;
};

// The one loop every reader of the socket runs: every frame from the platform, control frames
// included, first goes to `on_frame` when one is given; each text frame then goes to
// `on_text`, each read that times out to `on_idle`; any of them returns false to stop
// (Stopped).
// Binary, ping and pong frames are otherwise ignored. Ends at a close frame (Closed), any
// other read error (Failed) or the deadline, if one is given; a read never waits past the
// deadline, so a quiet platform cannot stretch a window beyond its length.
LoopEnd read_loop(net::WebSocket& socket,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  const std::function<bool(std::string_view)>& on_text,
                  const std::function<bool()>& on_idle,
                  const std::function<bool(net::WsFrameKind)>& on_frame = {});

}  // namespace tarnwick::dxtrade::ws
