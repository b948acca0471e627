// What the simulated TWS knows about the account across all connections: the positions, the
// open orders and the executions. It starts from the scenario and changes with the scripted
// traffic, so a later request (on the same or another connection) sees orders placed, filled
// or cancelled, positions changed by fills and the executions sent. Safe to use from every
// connection thread at once (one lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/tws-sim/link_faults.hpp"

namespace tws_sim {

class Book {
public:
    // From the scenario's "positions" and "open_orders".
    explicit Book(const nlohmann::json& scenario);

    // Position messages (one per row), in the order the rows were first seen.
    std::vector<nlohmann::json> positions() const;
    // The open orders as the scenario writes them: {"order": ..., "status": ..., "status_first":
    // ...}.
    std::vector<nlohmann::json> open_orders() const;
    // The open order with that id, if it is in the book.
    std::optional<nlohmann::json> open_order(const std::string& order_id) const;

    // An open-order message was sent: the order enters the book or replaces its entry.
    void record_open_order(const nlohmann::json& order);
    // An order-status message was sent: its status is kept; a final status (Filled,
    // Cancelled, ApiCancelled, Inactive) takes the order out of the book.
    void record_status(const nlohmann::json& status);
    // A fill of `quantity` (decimal text) on the account and symbol: BUY adds, any other
    // action subtracts. Returns the position message of the changed row.
    nlohmann::json apply_fill(const nlohmann::json& fill);

    // An execution message was sent: it is kept, with the time it was sent, for executions
    // requests.
    void record_execution(const nlohmann::json& execution);
    // The executions kept, in the order sent, of `account` and `symbol` where those are not
    // empty, sent at or after the filter time `since` ("yyyymmdd-hh:mm:ss" or "yyyymmdd
    // hh:mm:ss", UTC; empty: all).
    std::vector<nlohmann::json> executions(const std::string& since, const std::string& account,
                                           const std::string& symbol) const;
    // The working order fills while no client is connected: its status (Filled, or Submitted
    // with the part filled), its execution and its position change. Returns the execution
    // message; nothing when the book holds no such order.
    std::optional<nlohmann::json> fill_away(const AwayFill& fill);

    // The highest order id among the open orders, if there are any.
    std::optional<int> highest_order_id() const;

    // A placeOrder arrived with this order id (decimal text).
    void record_placed_id(const std::string& order_id);
    // The next valid order id for a new connection: the scenario's, or past every id placed
    // so far, since TWS never hands out an id that was already used.
    int next_valid_id(int from_scenario) const;

private:
    mutable std::mutex mutex_;  // guards everything below
    std::vector<nlohmann::json> positions_;
    std::vector<nlohmann::json> orders_;
    std::vector<std::pair<std::int64_t, nlohmann::json>> executions_;  // epoch seconds sent
    std::optional<int> highest_placed_id_;
};

}  // namespace tws_sim
