// The actions that move money, as the front end sends them: what the user is told, and the
// requests sent on the broker handle. What goes out is decided by the trading rules the close
// and cancel commands use; each action goes to the current account and carries its client
// order id.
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
    // The requests, sent one after another; the first failure ends them.
    std::function<Result<OrderAck>(const BrokerHandle&)> send;
};

// The order for the state's current account, under a fresh client order id.
TradeAction order_action(OrderRequest request, const BrokerHandle& handle, const AppState& state);

// Cancelling the pending order with this id, or why it cannot be.
std::expected<TradeAction, std::string> cancel_action(const AppState& state,
                                                      const Capabilities& capabilities,
                                                      const std::string& order_id);

// Closing the position in `symbol` (half of it with `half`), or why it cannot be. With
// `cancel_armed` the working orders in the symbol are named in the description and cancelled
// before the close, so that none stays armed once the position is gone.
std::expected<TradeAction, std::string> close_action(const AppState& state,
                                                     const BrokerHandle& handle,
                                                     const std::string& symbol, bool half,
                                                     bool cancel_armed);

}  // namespace tarnwick::tui
