// The pre-trade risk gate: whether an order may be sent under the [risk] limits, the halt and
// the orders sent just before, decided from what it is given alone (no clock, no journal, no
// network), so that every front end refuses the same orders in the same words.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "error.hpp"
#include "order_request.hpp"
#include "state.hpp"

namespace date {
class time_zone;
}

namespace tarnwick::trading {

// An order sent earlier, as the journal keeps it: what the duplicate window and the order
// rate look at.
struct RecentAction {
    std::int64_t time_ms = 0;  // when it was sent, epoch milliseconds
    std::string symbol;
    Side side = Side::buy;
    double quantity = 0.0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;

    friend bool operator==(const RecentAction&, const RecentAction&) = default;
};

// What the gate is told besides the order, the limits and the state.
struct RiskContext {
    // The instrument's price increment, when known: prices off it are refused.
    std::optional<double> price_increment;
    // The orders sent (refused ones left out), any symbol, at least risk_lookback() back.
    std::vector<RecentAction> recent;
    // Since when trading is halted, epoch milliseconds; absent: not halted.
    std::optional<std::int64_t> halted_since_ms;
    std::int64_t now_ms = 0;
    // The user asked for the same order again (--allow-duplicate).
    bool allow_duplicate = false;
    // The zone the halt's time is shown in; nullptr: the local time (TZ honoured).
    const date::time_zone* zone = nullptr;
};

// Which rule refused an order.
enum class RiskRule {
    halt,
    hard_quantity_bound,
    allowed_symbols,
    blocked_symbols,
    max_order_quantity,
    max_order_notional,
    price_increment,
    price_band_percent,
    max_open_orders,
    max_orders_per_minute,
    duplicate_window_ms,
    refuse_reversal,
};

// The rule's name for the journal: its [risk] key, or "halt", "hard_quantity_bound",
// "price_increment".
std::string_view rule_name(RiskRule rule);

struct RiskRefusal {
    RiskRule rule = RiskRule::halt;
    // For the user: "refused by the risk limits: quantity 20000 is above max_order_quantity
    // 10000 (set [risk] max_order_quantity to change it)", or the halt's line.
    std::string text;

    friend bool operator==(const RiskRefusal&, const RiskRefusal&) = default;
};

// The order may go; the notes belong in its preview ("reverses the position: long 2 → short
// 8", a band that could not be checked, a halt that a reducing order passes).
struct RiskGo {
    std::vector<std::string> notes;

    friend bool operator==(const RiskGo&, const RiskGo&) = default;
};

using RiskDecision = std::expected<RiskGo, RiskRefusal>;

// Checks `order` before it is sent, in this order, the first refusal winning: the halt, the
// symbol lists, max_order_quantity, the hard quantity bound, the value, the price increment,
// the price band, the open orders, the order rate, the duplicate window, the reversal.
// The position, the working orders and the quote come from `state` (its `positions`,
// `orders` and `quotes` are the account's). An order that only reduces the position (the
// opposite side, at most the position's size) passes the halt, the symbol lists, the
// quantity, value and open-order limits: it can only lower the exposure.
RiskDecision check_risk(const OrderRequest& order, const RiskConfig& limits, const AppState& state,
                        const RiskContext& context);

// The refusal as the trading layer's error: InvalidInput, exit status 2, nothing sent.
Error refusal_error(const RiskRefusal& refusal);

// How far back RiskContext::recent must reach: the order rate's minute or the duplicate
// window, whichever is longer.
std::chrono::milliseconds risk_lookback(const RiskConfig& limits);

// The price increment of `symbol` in the state's instrument list (DXtrade's instruments);
// absent when the list does not have it (then the connection's get_instrument_info tells).
std::optional<double> known_price_increment(const AppState& state, std::string_view symbol);

}  // namespace tarnwick::trading
