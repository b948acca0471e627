// IBKR's event stream carries one order per Orders event, while the application state takes
// an Orders event as the account's complete list: the front end merges each update into the
// list it holds before applying it.
#pragma once

#include "broker.hpp"
#include "state.hpp"

namespace tarnwick::tui {

// The state's orders with the event's orders put in place of those with the same orderId
// (added at the end when new), as an Orders event for the same account. An event for
// another account is returned unchanged (the state drops it).
event::Orders merge_order_updates(const AppState& state, event::Orders update);

}  // namespace tarnwick::tui
