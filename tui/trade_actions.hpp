// The actions that move money, as the front end sends them: what the user is told, and the
// call on the broker handle. What goes out is decided by the trading rules the close and
// cancel commands use.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "broker.hpp"
#include "order_request.hpp"
#include "state.hpp"

namespace tarnwick::tui {

struct TradeAction {
    // "BUY 1 AAPL LIMIT 190.35", "cancel order 9001 (BUY MSFT WORKING)".
    std::string description;
    std::function<Result<OrderAck>(const BrokerHandle&)> send;
};

TradeAction order_action(const OrderRequest& ticket);

// Cancelling the pending order with this id, or why it cannot be.
std::expected<TradeAction, std::string> cancel_action(const AppState& state,
                                                      const Capabilities& capabilities,
                                                      const std::string& order_id);

// Closing the position in `symbol` (half of it with `half`), or why it cannot be.
std::expected<TradeAction, std::string> close_action(const AppState& state,
                                                     const Capabilities& capabilities,
                                                     const std::string& symbol, bool half);

}  // namespace tarnwick::tui
