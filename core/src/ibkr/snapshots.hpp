// One-off snapshots read from TWS: the positions of one account, every open order, and the
// account summary of one account. A snapshot never fails: a request that cannot be made,
// or a reply that stops early, gives what was collected (possibly nothing). read_open_orders
// is the one exception.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "tws/client.hpp"
#include "types.hpp"

namespace tarnwick::ibkr {

// The 30 account-summary tags requested, joined with ",".
extern const char* const kAccountSummaryTags;

// `limit` is the longest a snapshot waits for its end marker before it goes on with what it
// has (Timings::snapshot_limit).
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account,
                                      std::chrono::milliseconds limit);
std::vector<Order> fetch_open_orders(tws::Client& client, std::chrono::milliseconds limit);
// The open orders whole or not at all: fails when the request cannot be made, the end marker
// does not come within `limit`, or the connection ends first (for judging what is still open).
Result<std::vector<Order>> read_open_orders(tws::Client& client, std::chrono::milliseconds limit);
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds limit);

// The account an order belongs to: its own, or `current` when TWS named none.
std::string account_of(const Order& order, const std::string& current);
// The orders that belong to `account` (see account_of), in their order.
std::vector<Order> orders_of(const std::string& account, std::vector<Order> orders);

// The reading side of the three snapshots, for a request already made.
std::vector<Position> collect_positions(tws::Subscription<tws::PositionUpdate>& replies,
                                        const std::string& account,
                                        std::chrono::milliseconds limit);
std::vector<Order> collect_open_orders(tws::Subscription<tws::OrderUpdate>& replies,
                                       std::chrono::milliseconds limit);
std::optional<AccountMetrics> collect_account_summary(
    tws::Subscription<tws::AccountSummaryUpdate>& replies, const std::string& account,
    std::chrono::milliseconds limit);

}  // namespace tarnwick::ibkr
