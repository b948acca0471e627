#include "trading/verdict.hpp"

#include <algorithm>

namespace tarnwick::trading {

namespace {

using Action = Expectation::Action;

bool same_account(const Expectation& expected, const std::string& account_id) {
    return expected.account_id.empty() || account_id.empty() || account_id == expected.account_id;
}

bool shares_id(const Order& a, const Order& b) {
    const auto ids = order_ids(b);
    for (const auto& id : order_ids(a)) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return false;
}

bool known_before(const Expectation& expected, const Order& order) {
    for (const auto& id : order_ids(order)) {
        if (expected.known_ids.contains(id)) return true;
    }
    return false;
}

// A new order for the symbol on the side that was sent.
bool is_answer(const Expectation& expected, const Order& order) {
    if (order.instrument != expected.symbol) return false;
    if (expected.side && order.side && *order.side != *expected.side) return false;
    return !known_before(expected, order);
}

// The order an Orders list holds for the verdict: the one already followed, or the answer.
const Order* find_followed(const Expectation& expected, const Verdict& verdict,
                           const std::vector<Order>& orders) {
    for (const Order& order : orders) {
        if (verdict.order ? shares_id(order, *verdict.order) : is_answer(expected, order)) {
            return &order;
        }
    }
    return nullptr;
}

Verdict settle(Verdict verdict, Outcome outcome, bool final) {
    verdict.outcome = outcome;
    verdict.final = final;
    return verdict;
}

// place and close follow the order that answers the send.
Verdict follow_new_order(const Expectation& expected, Verdict verdict, const Order& order) {
    verdict.order = order;
    switch (classify(order)) {
        case OrderState::working:
            return settle(std::move(verdict), Outcome::working,
                          expected.action == Action::place && !expected.market);
        case OrderState::filled:
            return settle(std::move(verdict),
                          expected.action == Action::close ? Outcome::closed : Outcome::filled,
                          true);
        case OrderState::rejected:
            if (order.rejectReason) verdict.reason = order.rejectReason;
            return settle(std::move(verdict), Outcome::rejected, true);
        case OrderState::cancelled:
            return settle(std::move(verdict), Outcome::cancelled, true);
    }
    return verdict;
}

Verdict follow_cancel(const Expectation& expected, Verdict verdict,
                      const std::vector<Order>& orders, bool complete) {
    const Order& followed = verdict.order ? *verdict.order : expected.target;
    const auto it = std::find_if(orders.begin(), orders.end(),
                                 [&](const Order& order) { return shares_id(order, followed); });
    if (it == orders.end()) {
        if (!complete) return verdict;
        // Gone from the account's pending orders.
        verdict.order = followed;
        return settle(std::move(verdict), Outcome::cancelled, true);
    }
    verdict.order = *it;
    switch (classify(*it)) {
        case OrderState::working:
            return verdict;
        case OrderState::filled:
            verdict.reason = "the order filled before it could be cancelled";
            return settle(std::move(verdict), Outcome::filled, true);
        case OrderState::rejected:
        case OrderState::cancelled:
            return settle(std::move(verdict), Outcome::cancelled, true);
    }
    return verdict;
}

Verdict on_orders(const Expectation& expected, Verdict verdict, const std::vector<Order>& orders,
                  bool complete) {
    if (expected.action == Action::cancel) {
        return follow_cancel(expected, std::move(verdict), orders, complete);
    }
    if (const Order* order = find_followed(expected, verdict, orders)) {
        return follow_new_order(expected, std::move(verdict), *order);
    }
    return verdict;
}

Verdict on_positions(const Expectation& expected, Verdict verdict,
                     const std::vector<Position>& positions) {
    if (expected.action != Action::close) return verdict;
    const bool still_open = std::any_of(positions.begin(), positions.end(), [&](const auto& p) {
        return p.symbol == expected.symbol && p.quantity.value_or(0.0) != 0.0;
    });
    if (still_open) return verdict;
    return settle(std::move(verdict), Outcome::closed, true);
}

// A rejection names the order by its key (orderCode, an id or the client order id) and
// usually by its symbol. A cancel is only rejected by its order's key.
bool rejection_is_about(const Expectation& expected, const Verdict& verdict,
                        const event::OrderRejection& rejection) {
    const Order* order = verdict.order ? &*verdict.order : nullptr;
    if (expected.action == Action::cancel && !order) order = &expected.target;
    if (!rejection.code.empty() && order) {
        const auto ids = order_ids(*order);
        if (rejection.code == order->orderCode || rejection.code == order->clientOrderId ||
            std::find(ids.begin(), ids.end(), rejection.code) != ids.end()) {
            return true;
        }
    }
    return expected.action != Action::cancel && !rejection.symbol.empty() &&
           rejection.symbol == expected.symbol;
}

Verdict on_rejection(const Expectation& expected, Verdict verdict,
                     const event::OrderRejection& rejection) {
    if (!rejection_is_about(expected, verdict, rejection)) return verdict;
    verdict.reason = rejection.reason;
    if (verdict.order) verdict.order->rejectReason = rejection.reason;
    return settle(std::move(verdict), Outcome::rejected, true);
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::working:
            return "working";
        case Outcome::filled:
            return "filled";
        case Outcome::rejected:
            return "rejected";
        case Outcome::cancelled:
            return "cancelled";
        case Outcome::closed:
            return "closed";
        case Outcome::unconfirmed:
            return "unconfirmed";
    }
    return "unconfirmed";
}

OrderState classify(const Order& order) {
    const std::string status = order.status.value_or("");
    const double filled = order.filledQuantity.value_or(0.0);
    if (status == "REJECTED") return OrderState::rejected;
    if (status == "FILLED") return OrderState::filled;
    if (status == "CANCELED" || status == "CANCELLED" || status == "EXPIRED") {
        return OrderState::cancelled;
    }
    // A completed or otherwise final order filled when anything was filled.
    if (status == "COMPLETED" || order.finalStatus == true) {
        return !order.filledQuantity || filled > 0.0 ? OrderState::filled : OrderState::cancelled;
    }
    if (filled > 0.0 && order.remainingQuantity == 0.0) return OrderState::filled;
    return OrderState::working;
}

std::vector<std::string> order_ids(const Order& order) {
    std::vector<std::string> ids;
    if (order.orderId) ids.push_back(*order.orderId);
    if (order.orderChainId && order.orderChainId != order.orderId) {
        ids.push_back(*order.orderChainId);
    }
    return ids;
}

Verdict observe(const Expectation& expected, Verdict so_far, const BrokerEvent& event) {
    if (so_far.final) {
        // A final rejection may still learn its reason from the rejection message.
        const auto* rejection = std::get_if<event::OrderRejection>(&event);
        if (so_far.outcome == Outcome::rejected && !so_far.reason && rejection &&
            rejection_is_about(expected, so_far, *rejection)) {
            return on_rejection(expected, std::move(so_far), *rejection);
        }
        return so_far;
    }
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
        if (!same_account(expected, orders->account_id)) return so_far;
        return on_orders(expected, std::move(so_far), orders->orders, orders->complete);
    }
    if (const auto* positions = std::get_if<event::Positions>(&event)) {
        if (!same_account(expected, positions->account_id)) return so_far;
        return on_positions(expected, std::move(so_far), positions->positions);
    }
    if (const auto* rejection = std::get_if<event::OrderRejection>(&event)) {
        return on_rejection(expected, std::move(so_far), *rejection);
    }
    return so_far;
}

Verdict observe_pending(const Expectation& expected, Verdict so_far,
                        const std::vector<Order>& pending) {
    if (so_far.final) return so_far;
    return on_orders(expected, std::move(so_far), pending, true);
}

Verdict judge(const Expectation& expected, std::span<const BrokerEvent> events) {
    Verdict verdict;
    for (const BrokerEvent& event : events) verdict = observe(expected, std::move(verdict), event);
    return verdict;
}

int exit_status(Expectation::Action action, const Verdict& verdict) {
    switch (verdict.outcome) {
        case Outcome::unconfirmed:
            return 3;
        case Outcome::rejected:
            return 1;
        case Outcome::working:
            return action == Action::cancel ? 3 : 0;
        case Outcome::filled:
            return action == Action::cancel ? 1 : 0;
        case Outcome::cancelled:
            return action == Action::cancel ? 0 : 1;
        case Outcome::closed:
            return 0;
    }
    return 3;
}

}  // namespace tarnwick::trading
