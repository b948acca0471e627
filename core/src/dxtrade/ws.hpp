// The DXtrade Atmosphere WebSocket: the opening handshake with its initial read window that
// builds a fresh AppState, and the helpers the connect sequence uses on the socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "dxtrade/messages.hpp"
#include "error.hpp"
#include "net/websocket.hpp"
#include "state.hpp"

namespace tarnwick::dxtrade::ws {

using namespace std::chrono_literals;

// "https://" becomes "wss://" and "http://" becomes "ws://" wherever they occur.
std::string websocket_base(std::string_view base_url);
// The Atmosphere connector URL for a tracking id ("0" on every new connection).
std::string connector_url(std::string_view base_url, std::string_view tracking_id = "0");
// The host (and port) of the base URL: the text after the first "://", up to the first "/".
std::string host_value(std::string_view base_url);
// The opening handshake's headers, in their wire order.
net::Headers handshake_headers(std::string_view base_url, const std::string& cookie);

// The read window after the handshake: phase 1 until the first ACCOUNTS message, phase 2
// for the traffic right after it. Tests shorten it.
struct ReadWindow {
    std::chrono::milliseconds phase1 = 12s;
    std::chrono::milliseconds phase2 = 3s;
    std::chrono::milliseconds read_timeout = 15s;
};

struct HandshakeResult {
    AppState state;
    std::string tracking_id;
    std::unique_ptr<net::WebSocket> socket;
};

// Opens the WebSocket and applies the initial traffic to a fresh AppState. Succeeds even
// when no ACCOUNTS message arrives; the state's status is then "Connected" all the same.
Result<HandshakeResult> handshake(const std::string& base_url, const std::string& cookie,
                                  const ReadWindow& window = {});

void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout);

// Applies every event of one message to the state, in order.
void apply_message(AppState& state, DxTradeMessage message);

// Reads and applies messages until `duration` has passed, a close frame or a read error;
// tracking ids are discarded. Used by the connect sequence after an account switch.
void drain(net::WebSocket& socket, AppState& state, std::chrono::milliseconds duration);

}  // namespace tarnwick::dxtrade::ws
