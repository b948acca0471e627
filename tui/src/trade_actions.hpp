// The actions that move money, as the front end sends them: what the user is told, and
// the call on the broker handle.
#pragma once

#include <functional>
#include <string>

#include "broker.hpp"
#include "config.hpp"
#include "hotkey_orders.hpp"
#include "state.hpp"

namespace tarnwick::tui {

struct TradeAction {
    // "BUY 1 AAPL LIMIT 190.35", "cancel order 9001 (BUY 50 MSFT LIMIT 405.5)".
    std::string description;
    std::function<Result<std::string>(const BrokerHandle&)> send;
};

TradeAction limit_order_action(const LimitPlan& plan);

// Cancelling the pending order with this id, or why it cannot be.
std::expected<TradeAction, std::string> cancel_action(const AppState& state, BrokerType broker,
                                                      const std::string& order_id);

// Closing the position in `symbol` (half of it with `half`), or why it cannot be.
std::expected<TradeAction, std::string> close_action(const AppState& state, BrokerType broker,
                                                     const std::string& symbol, bool half);

}  // namespace tarnwick::tui
