/*
 * Builds an ordered event list from two account states and a list of fills. The account list goes
 * first, then metrics and positions, so the order events that follow refer to an account already
 * announced. Single-order updates come before the complete list, and changed() decides which
 * orders deserve one. Nothing is sent or stored here; the caller passes the events on in the order
 * given.
 */
#include "supervisor/reconcile.hpp"

#include <algorithm>

namespace tarnwick::supervisor {

namespace {

// Whether the order's state of affairs differs from the one held for the same order.
bool changed(const Order& order, const std::vector<Order>& before) {
    // An order without an id matches nothing and so counts as changed.
    const auto held = std::ranges::find_if(
        before, [&](const Order& o) { return order.orderId && o.orderId == order.orderId; });
    if (held == before.end()) return true;
    // A difference in any other field gives no event of its own; it reaches the consumer with the
    // complete list.
    return held->status != order.status || held->filledQuantity != order.filledQuantity ||
           held->remainingQuantity != order.remainingQuantity ||
           held->averagePrice != order.averagePrice;
}

}  // namespace

std::vector<BrokerEvent> reconcile(const AppState& before, const AppState& now,
                                   const std::vector<Order>& fills) {
    std::vector<BrokerEvent> events;
    events.push_back(event::Accounts{now.accounts, now.current_account});
    const std::string account = now.current_account_id().value_or("");
    if (now.metrics) events.push_back(event::AccountMetricsUpdate{account, *now.metrics});
    events.push_back(event::Positions{account, now.positions});
    const bool again = before.current_account.has_value();
    if (again) {
        for (const Order& fill : fills) {
            events.push_back(event::Orders{account, {fill}, /*complete=*/false});
        }
        for (const Order& order : now.orders) {
            // An order already sent as a fill is not sent twice. With fills for id 7 and changed
            // orders 7 and 8, the single updates are 7, then 8.
            const bool reported = std::ranges::any_of(fills, [&](const Order& fill) {
                return fill.orderId && fill.orderId == order.orderId;
            });
            if (!reported && changed(order, before.orders)) {
                events.push_back(event::Orders{account, {order}, /*complete=*/false});
            }
        }
    }
    // Goes out even when there are no orders.
    events.push_back(event::Orders{account, now.orders, /*complete=*/true});
    if (!now.instruments.empty()) events.push_back(event::Instruments{now.instruments});
    for (const auto& [symbol, quote] : now.quotes) events.push_back(event::PriceUpdate{quote});
    if (!now.default_routes.empty()) events.push_back(event::DefaultRoutes{now.default_routes});
    if (!now.user_settings.empty()) events.push_back(event::UserSettings{now.user_settings});
    return events;
}

}  // namespace tarnwick::supervisor
