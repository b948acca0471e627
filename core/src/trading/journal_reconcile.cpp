/*
 * Works out what became of open actions by comparing them with a list of the broker's orders; it
 * only computes, and the caller records the findings. Each action is first matched to an order by
 * its ids. A match yields the order's state, kept only if it adds to the latest outcome. Without a
 * match, the action is declared absent only when the list could not have missed it; otherwise it
 * stays open and yields nothing.
 */
#include "trading/journal_reconcile.hpp"

#include <algorithm>
#include <string>

#include "trading/verdict.hpp"

namespace tarnwick::trading {

namespace {

// Every id the journal knows the action's order by: a cancel's target, the ids its outcomes
// and fills named.
std::vector<std::string> known_order_ids(const JournalEntry& entry) {
    std::vector<std::string> ids;
    if (entry.intent.order_id) ids.push_back(*entry.intent.order_id);
    for (const ActionOutcome& outcome : entry.outcomes) {
        if (outcome.order_id) ids.push_back(*outcome.order_id);
    }
    for (const RecordedFill& fill : entry.fills) ids.push_back(fill.order_id);
    return ids;
}

// The first order that matches wins. The result points into `orders` and is valid only as long as
// that list.
const Order* find_order(const JournalEntry& entry, std::span<const Order> orders) {
    const std::string& client_order_id = entry.intent.client_order_id;
    const std::vector<std::string> known = known_order_ids(entry);
    for (const Order& order : orders) {
        // A cancel may carry no client order id, and an empty one must not match an order whose
        // own id is empty.
        if (!client_order_id.empty() && order.clientOrderId == client_order_id) return &order;
        for (const std::string& id : order_ids(order)) {
            if (std::find(known.begin(), known.end(), id) != known.end()) return &order;
        }
    }
    return nullptr;
}

ActionOutcome outcome_of(const Order& order, std::int64_t at) {
    ActionOutcome outcome;
    outcome.time_ms = at;
    outcome.source = OutcomeSource::reconciliation;
    outcome.order_id = order.orderId;
    // A reported fill of zero is left out, so a filled_quantity set here means something was
    // filled. An order cancelled after 40 of 100 keeps the 40.
    if (order.filledQuantity && *order.filledQuantity > 0) {
        outcome.filled_quantity = order.filledQuantity;
        outcome.average_price = order.averagePrice;
    }
    switch (classify(order)) {
        case OrderState::working:
            // With 40 of 100 filled, a working order becomes partially_filled; with none,
            // found_working.
            outcome.state = outcome.filled_quantity ? ActionState::partially_filled
                                                    : ActionState::found_working;
            break;
        case OrderState::filled:
            outcome.state = ActionState::filled;
            // A filled order without a reported fill quantity counts as filled in full. The
            // average price is set again below because the step above skips it in that case.
            if (!outcome.filled_quantity) outcome.filled_quantity = order.quantity;
            outcome.average_price = order.averagePrice;
            break;
        case OrderState::rejected:
            outcome.state = ActionState::rejected;
            outcome.reason = order.rejectReason;
            break;
        case OrderState::cancelled:
            outcome.state = ActionState::cancelled;
            break;
    }
    return outcome;
}

bool is_live(ActionState state) {
    return state == ActionState::working || state == ActionState::found_working ||
           state == ActionState::partially_filled;
}

// Whether the finding adds to what the action's outcomes already say: a working order that
// was known to work, or a part fill already recorded, is nothing new.
bool tells_more(const JournalEntry& entry, const ActionOutcome& found) {
    if (entry.outcomes.empty()) return true;
    const ActionOutcome& latest = entry.outcomes.back();
    if (found.state == ActionState::found_working) return !is_live(latest.state);
    // A recorded part fill of 40 found again as 40 is dropped; found as 60 it is news.
    if (found.state == ActionState::partially_filled) {
        return latest.state != ActionState::partially_filled ||
               latest.filled_quantity != found.filled_quantity;
    }
    // What remains is filled, rejected or cancelled, which an action still open has yet to record.
    return true;
}

// An action once live or filled did reach the broker, so its absence from a list cannot mean that
// it never arrived.
bool seen_at_platform(const JournalEntry& entry) {
    return !entry.fills.empty() ||
           std::any_of(entry.outcomes.begin(), entry.outcomes.end(),
                       [](const ActionOutcome& outcome) { return is_live(outcome.state); });
}

bool proven_absent(const JournalEntry& entry, const BrokerOrderList& broker) {
    // A list without finished orders cannot tell a filled order from one that never arrived. The
    // list must also be late enough: an intent at 1000 with 5000 ms in flight needs a list taken
    // at 6000 or later.
    return broker.includes_final &&
           entry.intent.time_ms + broker.in_flight_ms <= broker.listed_at_ms &&
           !seen_at_platform(entry);
}

}  // namespace

std::vector<Reconciled> reconcile(std::span<const JournalEntry> open_actions,
                                  const BrokerOrderList& broker) {
    std::vector<Reconciled> findings;
    for (const JournalEntry& entry : open_actions) {
        if (!entry.open()) continue;
        if (const Order* order = find_order(entry, broker.orders)) {
            ActionOutcome found = outcome_of(*order, broker.listed_at_ms);
            if (tells_more(entry, found)) findings.push_back({entry.id, std::move(found)});
        } else if (proven_absent(entry, broker)) {
            ActionOutcome absent;
            absent.time_ms = broker.listed_at_ms;
            absent.state = ActionState::not_at_platform;
            absent.source = OutcomeSource::reconciliation;
            findings.push_back({entry.id, std::move(absent)});
        }
    }
    return findings;
}

}  // namespace tarnwick::trading
