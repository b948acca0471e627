// What executions say about orders: the order records of the orders that filled or partly
// filled in a span of time (the gap of a reconnect), for reconciling the order list.
#pragma once

#include <vector>

#include "tws/message_records.hpp"
#include "types.hpp"

namespace tarnwick::ibkr {

// One record per order the executions belong to, in the order of its first execution, with
// the order's cumulative filled quantity and average price (summed over its executions when
// TWS sends no cumulative figures). An order still among `open_orders` (same order id, and
// account where the open order names one) is that open order's record with those figures;
// one no longer open is FILLED with what the executions carry: order id, account, symbol,
// side, client order id. A corrected execution (same execution id up to its last period)
// replaces the one it corrects.
std::vector<Order> orders_from_executions(const std::vector<tws::ExecDetails>& executions,
                                          const std::vector<Order>& open_orders);

}  // namespace tarnwick::ibkr
