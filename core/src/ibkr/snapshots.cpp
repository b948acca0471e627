/*
 * Reads finite answers out of TWS subscriptions that deliver rows one at a time. The fetch
 * functions and read_open_orders make the request, and the collecting functions pass a callback to
 * read_until_end, which owns the waiting and the time limit while the callback filters rows and
 * recognises the end. Each collector cancels its subscription once reading stops, whatever the
 * reason. Most callers get whatever arrived; read_open_orders alone turns an incomplete read into
 * an error.
 */
#include "ibkr/snapshots.hpp"

#include <fmt/format.h>

#include <map>
#include <unordered_map>

#include "ibkr/mappings.hpp"
#include "support/debug.hpp"

namespace tarnwick::ibkr {

const char* const kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,"
    "SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,"
    "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,"
    "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,"
    "Leverage,$LEDGER:ALL";

namespace {

using Clock = std::chrono::steady_clock;

// Reads the replies one by one until `take` says the snapshot is complete, the replies end,
// or the time limit passes (which is logged, naming the snapshot); false in that last case.
template <class T, class Take>
bool read_until_end(tws::Subscription<T>& replies, std::chrono::milliseconds limit,
                    const char* what, std::size_t& collected, Take take) {
    // One deadline covers the whole snapshot, so a steady trickle of rows cannot stretch it: with
    // a limit of 5 s, a row arriving after 3 s leaves 2 s for all the rest.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto update = replies.next_for(deadline - Clock::now());
        if (update) {
            if (take(*update)) return true;
            continue;
        }
        if (update.error() == RecvError::Timeout) {
            // `collected` is a reference the callback keeps up to date, so the count is current
            // here. A limit of 1500 ms is shown as 1.5 s.
            diag_line(
                fmt::format("[ibkr] {} snapshot timed out: no end marker within {} s; "
                            "using the {} entries received",
                            what, static_cast<double>(limit.count()) / 1000.0, collected));
            return false;
        }
        // Any error but a timeout means the replies are over. That covers a lost connection as
        // well as a normal end, so true alone does not prove the snapshot complete.
        return true;
    }
}

// The open orders until the end marker; `ended` says whether it came within the limit (or
// the connection ended first).
std::vector<Order> open_orders_until_end(tws::Subscription<tws::OrderUpdate>& replies,
                                         std::chrono::milliseconds limit, bool& ended) {
    std::vector<Order> orders;
    std::unordered_map<int, tws::OrderStatus> statuses;
    std::size_t collected = 0;
    // The subscription itself ends at the end marker.
    ended =
        read_until_end(replies, limit, "open orders", collected, [&](const tws::OrderUpdate& u) {
            if (const auto* status = std::get_if<tws::OrderStatus>(&u)) {
                // A later status for the same order replaces the earlier one, so an open order is
                // joined with the newest status seen before it.
                statuses.insert_or_assign(status->orderId, *status);
            } else if (const auto* open = std::get_if<tws::OpenOrder>(&u)) {
                // A status that arrives after its open order is not used for it.
                auto it = statuses.find(open->order.orderId);
                orders.push_back(
                    order_from_ibkr(*open, it == statuses.end() ? nullptr : &it->second));
                collected = orders.size();
            }
            // Never asks to stop: the loop leaves through the error branch of read_until_end when
            // the subscription ends.
            return false;
        });
    replies.cancel();
    return orders;
}

}  // namespace

std::string account_of(const Order& order, const std::string& current) {
    return order.account ? *order.account : current;
}

std::vector<Order> orders_of(const std::string& account, std::vector<Order> orders) {
    // An order without an account falls back to `account` itself and is therefore kept; only
    // orders naming a different account are removed.
    std::erase_if(orders,
                  [&](const Order& order) { return account_of(order, account) != account; });
    return orders;
}

std::vector<Position> collect_positions(tws::Subscription<tws::PositionUpdate>& replies,
                                        const std::string& account,
                                        std::chrono::milliseconds limit) {
    std::vector<Position> positions;
    std::size_t collected = 0;
    read_until_end(replies, limit, "positions", collected, [&](const tws::PositionUpdate& u) {
        const auto* row = std::get_if<tws::Position>(&u);
        if (!row) return true;  // PositionEnd
        // Rows of other accounts are skipped before counting, so the timeout message reports kept
        // positions, not rows received.
        if (row->account != account) return false;
        // -0.0 == 0.0, and a NaN position is kept.
        if (row->position && *row->position == 0.0) return false;
        positions.push_back(position_from_ibkr(*row));
        collected = positions.size();
        return false;
    });
    // The request keeps reporting changes after its end marker until it is cancelled.
    replies.cancel();
    return positions;
}

std::vector<Order> collect_open_orders(tws::Subscription<tws::OrderUpdate>& replies,
                                       std::chrono::milliseconds limit) {
    // Required by the helper but not passed on: this caller accepts a partial list.
    bool ended = false;
    return open_orders_until_end(replies, limit, ended);
}

std::optional<AccountMetrics> collect_account_summary(
    tws::Subscription<tws::AccountSummaryUpdate>& replies, const std::string& account,
    std::chrono::milliseconds limit) {
    std::map<std::string, double> values;
    std::size_t collected = 0;
    read_until_end(replies, limit, "account summary", collected,
                   [&](const tws::AccountSummaryUpdate& u) {
                       const auto* row = std::get_if<tws::AccountSummaryRow>(&u);
                       if (!row) return true;  // AccountSummaryEnd
                       if (row->account != account) return false;
                       // A value that does not parse leaves no entry, and a repeated tag
                       // overwrites its earlier value, so the count is of distinct tags.
                       if (auto value = parse_decimal(row->value)) {
                           values.insert_or_assign(row->tag, *value);
                           collected = values.size();
                       }
                       return false;
                   });
    replies.cancel();
    // Also reached after a timeout, with whichever tags arrived by then.
    return metrics_from_summary(values);
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account,
                                      std::chrono::milliseconds limit) {
    // A snapshot already running on the connection is waited for as long as a snapshot may
    // take, no longer.
    auto replies = client.positions(limit);
    if (!replies) {
        diag_line("[ibkr] failed to fetch positions: " + replies.error().display());
        // The caller cannot tell this from an account without positions; poll_positions checks the
        // connection afterwards for that reason.
        return {};
    }
    // Reading gets the full limit again, on top of any time spent waiting for the request: with 5
    // s, the call may take about 10 s.
    return collect_positions(*replies, account, limit);
}

std::vector<Order> fetch_open_orders(tws::Client& client, std::chrono::milliseconds limit) {
    auto replies = client.all_open_orders(limit);
    if (!replies) {
        diag_line("[ibkr] failed to fetch open orders: " + replies.error().display());
        return {};
    }
    return collect_open_orders(*replies, limit);
}

Result<std::vector<Order>> read_open_orders(tws::Client& client, std::chrono::milliseconds limit) {
    auto replies = client.all_open_orders(limit);
    if (!replies) {
        return fail(Error::config("Failed to fetch open orders: " + replies.error().display()));
    }
    bool ended = false;
    auto orders = open_orders_until_end(*replies, limit, ended);
    if (!ended) {
        return fail(
            Error::config(fmt::format("Failed to fetch open orders: no end marker within {} s",
                                      static_cast<double>(limit.count()) / 1000.0)));
    }
    // A dropped connection also sets `ended`, since the replies then simply stop, so the
    // connection is checked separately. A drop just after the end marker fails too, which discards
    // a whole list but never passes off a cut one as whole.
    if (!client.is_connected()) {
        return fail(
            Error::config("Failed to fetch open orders: the connection to TWS/Gateway ended"));
    }
    return orders;
}

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client, const std::string& account,
                                                    std::chrono::milliseconds limit) {
    // The request is not narrowed to `account`; the collector drops the rows of other accounts.
    auto replies = client.account_summary("All", kAccountSummaryTags);
    if (!replies) return std::nullopt;
    return collect_account_summary(*replies, account, limit);
}

}  // namespace tarnwick::ibkr
