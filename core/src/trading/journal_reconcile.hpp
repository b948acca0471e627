// Reconciliation of the journal's open actions against the broker's orders, as a pure
// function: an action whose outcome is unknown (or not yet final) is resolved by what the
// broker shows — never by sending again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "trading/journal_records.hpp"
#include "types.hpp"

namespace tarnwick::trading {

// The account's orders as the broker listed them.
struct BrokerOrderList {
    std::vector<Order> orders;
    // The list shows final orders too (filled, cancelled, rejected since the actions were
    // recorded), not only working ones: an order missing from it never reached the platform.
    bool includes_final = false;
    // When the list was fetched (epoch milliseconds): the time of the outcomes it gives.
    std::int64_t listed_at_ms = 0;
    // An action recorded less than this before the list was fetched may still be on its way,
    // so its absence proves nothing.
    std::int64_t in_flight_ms = 60'000;
};

struct Reconciled {
    ActionId action = 0;
    ActionOutcome outcome;

    friend bool operator==(const Reconciled&, const Reconciled&) = default;
};

// What the broker's orders say of each open action, as outcomes to record (source
// reconciliation), only where they tell more than the action's outcomes so far. An action is
// found by its client order id or an order id the journal knows (for a cancel: the order it
// cancels); found, it is "found working" (or partially filled), filled, cancelled or rejected
// as the order is. Not found, it is "not at the platform" when the list includes final orders,
// the action was never seen at the platform and is past its time in flight; otherwise it stays
// open.
std::vector<Reconciled> reconcile(std::span<const JournalEntry> open_actions,
                                  const BrokerOrderList& broker);

}  // namespace tarnwick::trading
