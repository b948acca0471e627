// What a fresh connection says now, turned into the events that bring a consumer's picture
// up to date: the state as the new connection built it, each order that changed meanwhile
// as its own event, and the fills the broker reports for the gap.
#pragma once

#include <vector>

#include "broker.hpp"
#include "state.hpp"

namespace tarnwick::supervisor {

// The events that make a consumer's state equal `now` (the state a connect built): accounts,
// metrics, positions, then every order that is new or changed since `before` (and every fill
// in `fills`) as a single-order update, then the complete order list, then the other lists.
// With an empty `before` (the first connect) the single-order updates are left out.
std::vector<BrokerEvent> reconcile(const AppState& before, const AppState& now,
                                   const std::vector<Order>& fills);

}  // namespace tarnwick::supervisor
