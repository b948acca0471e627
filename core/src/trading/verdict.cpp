/*
 * Works out what became of a request by folding broker events, one at a time, into a Verdict.
 * observe routes an event by its type to the order, position or rejection handler, which returns
 * an updated copy; no state is kept outside the Verdict, so callers must pass the last one back
 * in. Once `final` is set, later events change nothing except to supply a rejection's missing
 * reason. Rejections that arrive before our order is known are held in the Verdict and judged when
 * it appears. exit_status turns the result into a process status.
 */
#include "trading/verdict.hpp"

#include <algorithm>

namespace tarnwick::trading {

namespace {

using Action = Expectation::Action;

// An empty account on either side matches, so an event that does not name its account is still
// considered.
bool same_account(const Expectation& expected, const std::string& account_id) {
    return expected.account_id.empty() || account_id.empty() || account_id == expected.account_id;
}

// Ids are compared across both kinds: an order 9002 in chain 9001 matches order 9001, so an order
// that got a new id within its chain is still followed.
bool shares_id(const Order& a, const Order& b) {
    const auto ids = order_ids(b);
    for (const auto& id : order_ids(a)) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return false;
}

// The order followed: the cancel's target, or ours once seen.
const Order* followed(const Expectation& expected, const Verdict& verdict) {
    // The latest sighting wins over the cancel's original target. The pointer leads into `verdict`
    // or `expected`, so use it before either is moved or its order replaced.
    if (verdict.order) return &*verdict.order;
    return expected.action == Action::cancel ? &expected.target : nullptr;
}

// Our order: the one followed, or the one the request's identity names.
bool is_ours(const Expectation& expected, const Verdict& verdict, const Order& order) {
    // Once an order is followed its ids alone decide; the client order id and the expected order
    // id serve only to find it the first time.
    if (const Order* known = followed(expected, verdict)) return shares_id(order, *known);
    if (!expected.client_order_id.empty() && order.clientOrderId == expected.client_order_id) {
        return true;
    }
    // The first test matters: two absent ids compare equal, and without it an order lacking an id
    // would be taken for ours.
    return expected.order_id && order.orderId == expected.order_id;
}

// The keys a rejection may name our order by.
bool names_ours(const Expectation& expected, const Verdict& verdict, const std::string& code) {
    // An empty code must stop here, as it would equal an empty client order id and pin a
    // stranger's rejection on our order.
    if (code.empty()) return false;
    if (code == expected.client_order_id || code == expected.order_id) return true;
    const Order* order = followed(expected, verdict);
    if (!order) return false;
    const auto ids = order_ids(*order);
    return code == order->orderCode || code == order->clientOrderId ||
           std::find(ids.begin(), ids.end(), code) != ids.end();
}

Verdict settle(Verdict verdict, Outcome outcome, bool final) {
    verdict.outcome = outcome;
    verdict.final = final;
    return verdict;
}

// The reason is also put on the order itself, so that a caller showing the order sees the same
// text as one showing the verdict.
Verdict reject(Verdict verdict, const event::OrderRejection& rejection) {
    verdict.reason = rejection.reason;
    if (verdict.order) verdict.order->rejectReason = rejection.reason;
    return settle(std::move(verdict), Outcome::rejected, true);
}

// Rejections held back until our order was known, judged now that it is.
Verdict recheck_held(const Expectation& expected, Verdict verdict) {
    // The list is emptied first, so a held rejection is judged once; those that do not name our
    // order, now that it is known, are dropped.
    std::vector<event::OrderRejection> held = std::move(verdict.held_rejections);
    verdict.held_rejections.clear();
    for (const auto& rejection : held) {
        if (names_ours(expected, verdict, rejection.code)) {
            // The refusal is later news than a working status, not than a fill or a cancel.
            const bool overrides = !verdict.final || verdict.outcome == Outcome::working ||
                                   (verdict.outcome == Outcome::rejected && !verdict.reason);
            if (overrides) verdict = reject(std::move(verdict), rejection);
        }
    }
    return verdict;
}

// place and close follow the order that answers the send.
Verdict follow_new_order(const Expectation& expected, Verdict verdict, const Order& order) {
    verdict.order = order;
    switch (classify(order)) {
        case OrderState::working:
            // A resting order is the end of the wait only for a placed order that is not a market
            // order. A market order is still expected to fill and a close to finish, so both stay
            // open for further events.
            return settle(std::move(verdict), Outcome::working,
                          expected.action == Action::place && !expected.market);
        case OrderState::filled:
            return settle(std::move(verdict),
                          expected.action == Action::close ? Outcome::closed : Outcome::filled,
                          true);
        case OrderState::rejected:
            // An order without a reason must not wipe out one learned earlier.
            if (order.rejectReason) verdict.reason = order.rejectReason;
            return settle(std::move(verdict), Outcome::rejected, true);
        case OrderState::cancelled:
            return settle(std::move(verdict), Outcome::cancelled, true);
    }
    return verdict;
}

Verdict follow_cancel(const Expectation& expected, Verdict verdict,
                      const std::vector<Order>& orders, bool complete) {
    // The dereference relies on this being reached for cancels alone: followed then has
    // expected.target to fall back on and is not null.
    const Order& target = *followed(expected, verdict);
    const auto it = std::find_if(orders.begin(), orders.end(),
                                 [&](const Order& order) { return shares_id(order, target); });
    if (it == orders.end()) {
        // A partial list proves nothing by leaving the target out; only a complete one shows that
        // it is gone.
        if (!complete) return verdict;
        // Gone from the account's pending orders.
        verdict.order = target;
        return settle(std::move(verdict), Outcome::cancelled, true);
    }
    verdict.order = *it;
    switch (classify(*it)) {
        case OrderState::working:
            // Still working means the cancel has not taken effect yet, so the verdict stays open
            // with the fresh order in it.
            return verdict;
        case OrderState::filled:
            verdict.reason = "the order filled before it could be cancelled";
            return settle(std::move(verdict), Outcome::filled, true);
        // This is the state of the target, not an answer to the cancel: a rejected order is no
        // longer pending either, so the cancel's goal is met.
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
    const auto ours = std::find_if(orders.begin(), orders.end(), [&](const Order& order) {
        return is_ours(expected, verdict, order);
    });
    // For a place or a close, absence is no news, even from a complete list: the order may not
    // have shown up yet.
    if (ours == orders.end()) return verdict;
    return recheck_held(expected, follow_new_order(expected, std::move(verdict), *ours));
}

// A close is done when no position in the symbol has a quantity other than zero; a short of -5
// still counts as open, while a missing quantity counts as zero. This can settle a close whose
// order was never seen.
Verdict on_positions(const Expectation& expected, Verdict verdict,
                     const std::vector<Position>& positions) {
    if (expected.action != Action::close) return verdict;
    const bool still_open = std::any_of(positions.begin(), positions.end(), [&](const auto& p) {
        return p.symbol == expected.symbol && p.quantity.value_or(0.0) != 0.0;
    });
    if (still_open) return verdict;
    return settle(std::move(verdict), Outcome::closed, true);
}

// Three ways out: a rejection naming our order settles the verdict, one with a key we cannot judge
// yet is held, and the rest are ignored. A cancel holds none, as its target is known from the
// start.
Verdict on_rejection(const Expectation& expected, Verdict verdict,
                     const event::OrderRejection& rejection) {
    if (names_ours(expected, verdict, rejection.code)) return reject(std::move(verdict), rejection);
    // A key we cannot place yet may still turn out to be our order's.
    if (!rejection.code.empty() && !followed(expected, verdict)) {
        verdict.held_rejections.push_back(rejection);
    }
    return verdict;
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
        case Outcome::unknown:
            return "unknown";
    }
    return "unknown";
}

// An explicit status is believed before the quantities, and the order of the tests matters: a
// CANCELED order with 3 filled is cancelled, not filled.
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
        // A final order with 3 filled, or with no quantity given, counts as filled; one that
        // reports 0 counts as cancelled.
        return !order.filledQuantity || filled > 0.0 ? OrderState::filled : OrderState::cancelled;
    }
    // With no final status the quantities decide: 10 filled and 0 remaining is filled, 4 filled
    // and 6 remaining is working. An absent remaining quantity does not equal 0, so that order
    // stays working too.
    if (filled > 0.0 && order.remainingQuantity == 0.0) return OrderState::filled;
    return OrderState::working;
}

std::vector<std::string> order_ids(const Order& order) {
    std::vector<std::string> ids;
    if (order.orderId) ids.push_back(*order.orderId);
    // The chain id is added only when it differs, which keeps the list free of repeats; an order
    // with neither id gives an empty list and matches nothing.
    if (order.orderChainId && order.orderChainId != order.orderId) {
        ids.push_back(*order.orderChainId);
    }
    return ids;
}

Verdict observe(const Expectation& expected, Verdict so_far, const BrokerEvent& event) {
    if (so_far.final) {
        // A final rejection may still learn its reason from the rejection message.
        const auto* rejection = std::get_if<event::OrderRejection>(&event);
        // Needed when an order list reports the rejection before the message that explains it: the
        // outcome stays, the reason is filled in.
        if (so_far.outcome == Outcome::rejected && !so_far.reason && rejection &&
            names_ours(expected, so_far, rejection->code)) {
            return reject(std::move(so_far), *rejection);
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

// Treats `pending` as the complete list, so a cancel whose target is not in it settles as
// cancelled. For a place or a close a missing order changes nothing.
Verdict observe_pending(const Expectation& expected, Verdict so_far,
                        const std::vector<Order>& pending) {
    if (so_far.final) return so_far;
    return on_orders(expected, std::move(so_far), pending, true);
}

// The events must come in the order they arrived, since a final verdict closes the door on later
// ones. No events give the default verdict.
Verdict judge(const Expectation& expected, std::span<const BrokerEvent> events) {
    Verdict verdict;
    for (const BrokerEvent& event : events) verdict = observe(expected, std::move(verdict), event);
    return verdict;
}

// 0 means the action did what was asked, 1 that it did not, 3 that this is not known. The same
// outcome can differ by action: a filled order is 0 for a place but 1 for a cancel, which came too
// late, and a working one is 0 for a place but 3 for a cancel.
int exit_status(Expectation::Action action, const Verdict& verdict) {
    switch (verdict.outcome) {
        case Outcome::unconfirmed:
        case Outcome::unknown:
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
