// What a broker connection can do, in one record: the layers above the connectors decide by
// it, never by the broker's name.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "order_request.hpp"

namespace tarnwick {

struct Capabilities {
    // How messages name the connection ("DXtrade", "IBKR").
    std::string_view label;
    std::span<const OrderType> order_types;
    std::span<const TimeInForce> times_in_force;
    // estimate() asks the platform what an order would do (a pre-check).
    bool pre_check = false;
    // subscribe_depth delivers DepthUpdate events.
    bool depth = false;
    bool time_and_sales = false;

    // How a whole position is closed: at the platform by its position code, or by an
    // opposite market order. Part of a position always goes out as an opposite order.
    enum class Close { by_position_code, by_opposite_order };
    Close close_whole = Close::by_opposite_order;
    // Opposite orders can be marked as closing (position effect CLOSING with the position's
    // instrument id), so that they can only reduce the position.
    bool closing_orders = false;

    // The id cancel_order takes: the order's own id, or its order chain id.
    enum class CancelBy { order_id, chain_id };
    CancelBy cancel_by = CancelBy::order_id;

    // What an Orders event of the stream carries: the account's whole order list (an order
    // missing from it has left), or single orders that changed.
    enum class OrderEvents { whole_lists, single_orders };
    OrderEvents order_events = OrderEvents::whole_lists;
    // The order list a connection gives shows the day's final orders too (filled, cancelled,
    // rejected), so an order missing from it never reached the platform.
    bool order_list_keeps_final = false;

    // Room for what comes next; no connector offers them yet.
    bool modify_order = false;
    bool bracket_orders = false;

    bool takes(OrderType type) const {
        return std::ranges::find(order_types, type) != order_types.end();
    }
    bool takes(TimeInForce tif) const {
        return std::ranges::find(times_in_force, tif) != times_in_force.end();
    }
};

}  // namespace tarnwick
