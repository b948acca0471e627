#include "dxtrade/ws.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dxtrade/events.hpp"
#include "dxtrade/frames.hpp"

namespace tarnwick::dxtrade::ws {

namespace {

using Clock = std::chrono::steady_clock;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A header value the HTTP request line cannot carry.
bool is_forbidden_in_header(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

enum class PhaseEnd { Accounts, Deadline, Closed };

// One read that waits no longer than the socket's read timeout and never past the
// deadline, so a quiet platform cannot stretch a read window beyond its length.
Result<net::WsMessage> read_until(net::WebSocket& socket, Clock::time_point deadline) {
    const auto configured = socket.read_timeout();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::clamp(left, std::chrono::milliseconds(1), configured);
    socket.set_read_timeout(wait);
    auto message = socket.read();
    socket.set_read_timeout(configured);
    return message;
}

// Reads until the deadline; each text frame's messages are applied. `take_tracking_id`
// decides whether a frame's tracking id replaces the current one.
template <class TakeTrackingId>
PhaseEnd read_phase(net::WebSocket& socket, AppState& state, std::string& tracking_id,
                    Clock::time_point deadline, TakeTrackingId take_tracking_id) {
    while (Clock::now() <= deadline) {
        auto message = read_until(socket, deadline);
        if (!message) {
            if (message.error().timed_out()) continue;
            return PhaseEnd::Closed;
        }
        if (message->kind == net::WsFrameKind::Close) return PhaseEnd::Closed;
        if (message->kind != net::WsFrameKind::Text) continue;
        ParsedFrame frame = parse_atmosphere_frame(message->data);
        if (frame.tracking_id && take_tracking_id(tracking_id)) {
            tracking_id = std::move(*frame.tracking_id);
        }
        bool saw_accounts = false;
        for (auto& decoded : frame.messages) {
            saw_accounts = saw_accounts || is_accounts_message(decoded);
            apply_message(state, std::move(decoded));
        }
        if (saw_accounts) return PhaseEnd::Accounts;
    }
    return PhaseEnd::Deadline;
}

}  // namespace

std::string websocket_base(std::string_view base_url) {
    return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://",
                       "ws://");
}

std::string connector_url(std::string_view base_url, std::string_view tracking_id) {
    return fmt::format(
        "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
        "&sessionState=dx-new&guest-mode=false",
        websocket_base(base_url), tracking_id);
}

std::string host_value(std::string_view base_url) {
    const auto scheme = base_url.find("://");
    std::string_view rest =
        scheme == std::string_view::npos ? base_url : base_url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

net::Headers handshake_headers(std::string_view base_url, const std::string& cookie) {
    return {
        {"Host", host_value(base_url)},
        {"Cookie", cookie},
        {"Origin", std::string(base_url)},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        // The client fills in a fresh random key.
        {"Sec-WebSocket-Key", ""},
    };
}

Result<HandshakeResult> handshake(const std::string& base_url, const std::string& cookie,
                                  const ReadWindow& window) {
    const net::Headers headers = handshake_headers(base_url, cookie);
    for (const auto& [name, value] : headers) {
        if (std::ranges::any_of(value, is_forbidden_in_header)) {
            return fail(Error::websocket(fmt::format(
                "Failed to build WS request: invalid character in the {} header", name)));
        }
    }
    auto socket = net::WebSocket::connect(connector_url(base_url), headers);
    if (!socket) return fail(std::move(socket.error()));

    HandshakeResult result{AppState{}, std::string(), std::move(*socket)};
    set_read_timeout(*result.socket, window.read_timeout);

    // Phase 1: the last tracking id seen wins. Phase 2: only a first one is taken.
    const PhaseEnd first =
        read_phase(*result.socket, result.state, result.tracking_id, Clock::now() + window.phase1,
                   [](const std::string&) { return true; });
    if (first == PhaseEnd::Accounts) {
        read_phase(*result.socket, result.state, result.tracking_id, Clock::now() + window.phase2,
                   [](const std::string& current) { return current.empty(); });
    }
    result.state.status = "Connected";
    return result;
}

void set_read_timeout(net::WebSocket& socket, std::chrono::milliseconds timeout) {
    socket.set_read_timeout(timeout);
}

void apply_message(AppState& state, DxTradeMessage message) {
    for (auto& event : into_broker_events(std::move(message))) state.apply(std::move(event));
}

void drain(net::WebSocket& socket, AppState& state, std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        auto message = read_until(socket, deadline);
        if (!message) {
            if (message.error().timed_out()) continue;
            return;
        }
        if (message->kind == net::WsFrameKind::Close) return;
        if (message->kind != net::WsFrameKind::Text) continue;
        for (auto& decoded : parse_atmosphere_frame(message->data).messages) {
            apply_message(state, std::move(decoded));
        }
    }
}

}  // namespace tarnwick::dxtrade::ws
