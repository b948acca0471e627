// What a hotkey asks the broker for, decided before anything is sent: the limit order of a
// buy or sell hotkey priced from the quote, or the refusal that sends nothing.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "order_request.hpp"
#include "state.hpp"
#include "types.hpp"

namespace tarnwick::trading {

// A limit-order hotkey as configured: its side, quantity and price offset.
struct LimitHotkey {
    Side side = Side::buy;
    std::optional<double> quantity;
    std::optional<double> price_offset;
};

// What the front end knows when a hotkey is pressed.
struct HotkeyContext {
    std::string symbol;  // the selected symbol; empty when none is
    const PriceQuote* quote = nullptr;
    // Since the last bid or ask for the symbol arrived; absent when that time is not known.
    std::optional<std::chrono::steady_clock::duration> quote_age;
    std::optional<double> price_increment;
    const Account* account = nullptr;
    bool allow_live = false;
};

// What the state tells of `symbol` at `now`: its quote and the quote's age (quotes taken in
// while connecting included), the instrument's tick and the current account.
HotkeyContext hotkey_context(const AppState& state, const std::string& symbol, bool allow_live,
                             std::chrono::steady_clock::time_point now);

// Why an action on a live account is refused, when it is.
std::optional<std::string> live_refusal(const Account* account, bool allow_live);

// The limit order of a buy or sell hotkey, or why nothing is sent: a day order
// buying at the ask plus the offset, or selling at the bid minus it.
std::expected<OrderRequest, std::string> plan_limit_order(const LimitHotkey& hotkey,
                                                          const HotkeyContext& context);

// A quote older than this is not traded on.
inline constexpr std::chrono::seconds kQuoteMaxAge{10};

}  // namespace tarnwick::trading
