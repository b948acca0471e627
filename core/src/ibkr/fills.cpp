#include "ibkr/fills.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick::ibkr {

namespace {

// The executions of one order, one per execution id (the latest correction wins).
struct OrderFills {
    std::vector<const tws::ExecDetails*> executions;
    std::map<std::string, std::size_t> by_exec_id;  // base execution id -> index

    void add(const tws::ExecDetails& execution) {
        const std::string& id = execution.execution.execId;
        const std::string base = id.substr(0, id.rfind('.'));
        const auto [at, added] = by_exec_id.try_emplace(base, executions.size());
        if (added) {
            executions.push_back(&execution);
        } else {
            executions[at->second] = &execution;
        }
    }
};

// permId identifies an order across clients; orders without one go by client and order id.
std::string order_key(const tws::Execution& e) {
    if (e.permId != 0) return "p" + std::to_string(e.permId);
    return "c" + std::to_string(e.clientId) + ":" + std::to_string(e.orderId);
}

// The order's filled quantity and average price: TWS's cumulative figures of its latest
// execution, else the executions summed.
void set_fill_figures(const OrderFills& fills, Order& order) {
    const auto cumulative = std::ranges::max_element(
        fills.executions, {}, [](const tws::ExecDetails* e) { return e->execution.cumQty; });
    const tws::Execution& latest = (*cumulative)->execution;
    if (latest.cumQty) {
        order.filledQuantity = latest.cumQty;
        if (latest.avgPrice) order.averagePrice = latest.avgPrice;
        return;
    }
    double shares = 0.0;
    double value = 0.0;
    for (const tws::ExecDetails* e : fills.executions) {
        shares += e->execution.shares.value_or(0.0);
        value += e->execution.shares.value_or(0.0) * e->execution.price.value_or(0.0);
    }
    order.filledQuantity = shares;
    if (shares != 0.0) order.averagePrice = value / shares;
}

Order filled_order(const OrderFills& fills) {
    const tws::ExecDetails& first = *fills.executions.front();
    const tws::Execution& e = first.execution;
    Order order;
    if (!e.acctNumber.empty()) order.account = e.acctNumber;
    order.orderId = std::to_string(e.orderId);
    order.orderChainId = order.orderId;
    if (!e.orderRef.empty()) order.clientOrderId = e.orderRef;
    order.instrument = first.contract.symbol;
    order.side = e.side == "BOT" ? "BUY" : "SELL";
    order.status = "FILLED";
    set_fill_figures(fills, order);
    return order;
}

const Order* open_order_of(const OrderFills& fills, const std::vector<Order>& open_orders) {
    const tws::Execution& e = fills.executions.front()->execution;
    const std::string id = std::to_string(e.orderId);
    for (const Order& order : open_orders) {
        // A single-account login leaves the open order's account empty.
        if (order.orderId == id && (!order.account || *order.account == e.acctNumber)) {
            return &order;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<Order> orders_from_executions(const std::vector<tws::ExecDetails>& executions,
                                          const std::vector<Order>& open_orders) {
    std::vector<OrderFills> orders;
    std::map<std::string, std::size_t> index;
    for (const tws::ExecDetails& execution : executions) {
        const auto [at, added] = index.try_emplace(order_key(execution.execution), orders.size());
        if (added) orders.emplace_back();
        orders[at->second].add(execution);
    }
    std::vector<Order> out;
    out.reserve(orders.size());
    for (const OrderFills& fills : orders) {
        const Order* open = open_order_of(fills, open_orders);
        if (!open) {
            out.push_back(filled_order(fills));
            continue;
        }
        // An open-order snapshot often carries no fill figures (its status came after it).
        Order order = *open;
        set_fill_figures(fills, order);
        out.push_back(std::move(order));
    }
    return out;
}

}  // namespace tarnwick::ibkr
