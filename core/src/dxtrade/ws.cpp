#include "dxtrade/ws.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dxtrade/wire/events.hpp"
#include "dxtrade/wire/frames.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"

namespace tarnwick::dxtrade::ws {

namespace {

using Clock = std::chrono::steady_clock;

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, because an empty one matches at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A header value the HTTP request line cannot carry.
bool is_forbidden_in_header(char c) {
    return text::is_ascii_control(static_cast<unsigned char>(c)) && c != '\t';
}

// Too long a value is refused by the WebSocket client itself.
std::optional<Error> unsendable_header(const net::Headers& headers) {
    for (const auto& [name, value] : headers) {
        // A line break in the cookie would end its header line early, so values are checked before
        // connecting. The message names the header but not its value, which keeps the cookie out
        // of error texts.
        if (std::ranges::any_of(value, is_forbidden_in_header)) {
            return Error::websocket(fmt::format(
                "Failed to build WS request: invalid character in the {} header", name));
        }
    }
    return std::nullopt;
}

// One read that waits no longer than the socket's read timeout and never past the deadline.
Result<net::WsMessage> read_until(net::WebSocket& socket, Clock::time_point deadline) {
    const auto configured = socket.read_timeout();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With a configured timeout of 500 ms, 3 s left gives a wait of 500 ms and 120 ms left gives
    // 120 ms. The lower bound covers a remainder that truncates to 0 or has just turned negative.
    const auto wait = std::clamp(left, std::chrono::milliseconds(1), configured);
    socket.set_read_timeout(wait);
    auto message = socket.read();
    // Restored after failed reads too; otherwise the shortened wait would become the upper bound
    // of the next read.
    socket.set_read_timeout(configured);
    return message;
}

// Applies every message of a frame; true when one of them was an ACCOUNTS message.
bool apply_frame(AppState& state, ParsedFrame& frame) {
    bool saw_accounts = false;
    for (auto& decoded : frame.messages) {
        // The kind is tested before the move below gives the message away. The loop does not stop
        // at ACCOUNTS, so messages behind it in the same frame are still applied.
        saw_accounts = saw_accounts || is_accounts_message(decoded);
        apply_message(state, std::move(decoded));
    }
    return saw_accounts;
}

// The idle handler of the bounded windows: a read time-out there only sends read_loop back to its
// deadline check.
bool keep_reading() { return true; }

bool is_control(net::WsFrameKind kind) {
    return kind == net::WsFrameKind::Ping || kind == net::WsFrameKind::Pong;
}

// What the window saw instead of an ACCOUNTS message.
std::string why_no_accounts(const LoopEnd& end, std::chrono::milliseconds window) {
    switch (end.how) {
        case LoopEnd::How::Closed:
            return "the platform closed the stream";
        case LoopEnd::How::Failed:
            return fmt::format("reading the stream failed ({})", end.error->text());
        case LoopEnd::How::Deadline:
        case LoopEnd::How::Stopped:
            break;
    }
    return fmt::format("no ACCOUNTS message within {} ({} frames received)", shown_duration(window),
                       end.frames);
}

}  // namespace

std::string websocket_base(std::string_view base_url) {
    return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://",
                       "ws://");
}

// The content type is written percent-encoded already, while `tracking_id` goes into the query as
// given and must be fit for a URL.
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
    // With no "/" in the rest, find returns npos and substr keeps the whole text; "host:8443/app"
    // gives "host:8443".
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

LoopEnd read_loop(net::WebSocket& socket, std::optional<Clock::time_point> deadline,
                  const std::function<bool(std::string_view)>& on_text,
                  const std::function<bool()>& on_idle,
                  const std::function<bool(net::WsFrameKind)>& on_frame) {
    LoopEnd end;
    while (!deadline || Clock::now() < *deadline) {
        auto message = deadline ? read_until(socket, *deadline) : socket.read();
        if (!message) {
            if (message.error().timed_out()) {
                if (!on_idle()) return LoopEnd{LoopEnd::How::Stopped, std::nullopt, end.frames};
                continue;
            }
            return LoopEnd{LoopEnd::How::Failed, std::move(message.error()), end.frames};
        }
        if (on_frame && !on_frame(message->kind)) {
            return LoopEnd{LoopEnd::How::Stopped, std::nullopt, end.frames};
        }
        if (is_control(message->kind)) continue;
        ++end.frames;
        if (message->kind == net::WsFrameKind::Close) {
            end.how = LoopEnd::How::Closed;
            return end;
        }
        if (message->kind != net::WsFrameKind::Text) continue;
        if (!on_text(message->data)) {
            end.how = LoopEnd::How::Stopped;
            return end;
        }
    }
    return end;
}

Result<HandshakeResult> handshake(const std::string& base_url, const std::string& cookie,
                                  const Timings& timings, net::WsDeclined* declined) {
    const net::Headers headers = handshake_headers(base_url, cookie);
    if (auto unsendable = unsendable_header(headers)) return fail(std::move(*unsendable));
    auto socket = net::WebSocket::connect(connector_url(base_url), headers, timings, declined);
    if (!socket) return fail(std::move(socket.error()));

    HandshakeResult result{AppState{}, std::string(), std::move(*socket), std::nullopt};
    set_read_timeout(*result.socket, timings.handshake_read_timeout);

    // Phase 1: the last tracking id seen wins; the first frame with ACCOUNTS ends it.
    bool saw_accounts = false;
    const LoopEnd first = read_loop(
        *result.socket, Clock::now() + timings.accounts_window,
        [&](std::string_view text) {
            ParsedFrame frame = parse_atmosphere_frame(text);
            if (frame.tracking_id) result.tracking_id = std::move(*frame.tracking_id);
            saw_accounts = apply_frame(result.state, frame);
            return !saw_accounts;
        },
        keep_reading);
    if (!saw_accounts) {
        result.no_accounts = why_no_accounts(first, timings.accounts_window);
    } else {
        // Phase 2 runs its full length (a later ACCOUNTS does not end it); a tracking id is
        // taken only when none was seen before.
        const LoopEnd second = read_loop(
            *result.socket, Clock::now() + timings.after_accounts,
            [&](std::string_view text) {
                ParsedFrame frame = parse_atmosphere_frame(text);
                if (frame.tracking_id && result.tracking_id.empty()) {
                    result.tracking_id = std::move(*frame.tracking_id);
                }
                apply_frame(result.state, frame);
                return true;
            },
            keep_reading);
        if (second.how == LoopEnd::How::Failed) {
            // What would have followed is missing from the state: say so.
            diag_line(fmt::format("[ws] Read window ended early: {}", second.error->display()));
        }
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
    read_loop(
        socket, Clock::now() + duration,
        [&](std::string_view text) {
            ParsedFrame frame = parse_atmosphere_frame(text);
            apply_frame(state, frame);
            return true;
        },
        keep_reading);
}

}  // namespace tarnwick::dxtrade::ws
