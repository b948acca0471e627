// The per-type body readers of the message dispatcher. Each reads the body document of one
// envelope and returns its message, or nothing when the message is to stay unhandled (the
// branch has then written its own failure line, if any).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/messages.hpp"
#include "support/debug.hpp"
#include "support/json.hpp"

namespace tarnwick::dxtrade::branch {

using Decoded = std::optional<DxTradeMessage>;

Decoded accounts(json::Document& body, const WsEnvelope& envelope);
Decoded account_switched(json::Document& body, const WsEnvelope& envelope);
Decoded account_metrics(json::Document& body, const WsEnvelope& envelope);
Decoded orders(json::Document& body, const WsEnvelope& envelope);
Decoded positions(json::Document& body, const WsEnvelope& envelope);
Decoded quotes(json::Document& body, const WsEnvelope& envelope);
Decoded trades(json::Document& body, const WsEnvelope& envelope);
Decoded summaries(json::Document& body, const WsEnvelope& envelope);
Decoded instruments(json::Document& body, const WsEnvelope& envelope);
Decoded ladder(json::Document& body, const WsEnvelope& envelope);
Decoded time_and_sale(json::Document& body, const WsEnvelope& envelope);
Decoded short_locate_destinations(json::Document& body, const WsEnvelope& envelope);
Decoded short_locate_orders(json::Document& body, const WsEnvelope& envelope);
Decoded short_locate_update(json::Document& body, const WsEnvelope& envelope);
Decoded default_routes(json::Document& body, const WsEnvelope& envelope);
Decoded user_settings(json::Document& body, const WsEnvelope& envelope);
Decoded platform_message(json::Document& body, const WsEnvelope& envelope);

// The body as compact JSON text (empty when it cannot be rendered); for debug lines.
std::string compact_body(const WsEnvelope& envelope);

// Reads the whole body as T.
template <class T>
Result<T> read_body(json::Document& body, std::string_view expected) {
    auto root = body.root(expected);
    if (!root) return fail(std::move(root.error()));
    T out{};
    if (auto ok = json::read(*root, out); !ok) return fail(std::move(ok.error()));
    return out;
}

// Writes the branch's failure line (debugging on).
inline void failure_line(std::string_view prefix, const Error& error) {
    if (debug_enabled()) debug_line(fmt::format("{}{}", prefix, error.text()));
}

}  // namespace tarnwick::dxtrade::branch
