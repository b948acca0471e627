/*
 * Replaces or appends an update's orders in a copy of the held list, leaving the state itself
 * untouched.
 */
#include "tui/order_updates.hpp"

#include <algorithm>

namespace tarnwick::tui {

event::Orders merge_order_updates(const AppState& state, event::Orders update) {
    if (!state.is_current_account(update.account_id)) return update;
    std::vector<Order> merged = state.orders;
    for (Order& order : update.orders) {
        const auto same = std::ranges::find_if(merged, [&](const Order& held) {
            // An order without an orderId matches nothing held, so it is added at the end.
            return order.orderId && held.orderId == order.orderId;
        });
        if (same != merged.end()) {
            *same = std::move(order);
        } else {
            merged.push_back(std::move(order));
        }
    }
    return event::Orders{std::move(update.account_id), std::move(merged)};
}

}  // namespace tarnwick::tui
