// What the trading commands tell the user: the preview of an action before it is confirmed
// and the line that reports the broker's verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "broker.hpp"
#include "order_request.hpp"
#include "state.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::trading {

// "BUY 10 AAPL at market, time in force DAY" (limit/stop prices as given).
std::string describe(const OrderRequest& request);

// "PAPER-1 (PC1), paper account" / "U123 (U123), LIVE account" / "none selected".
std::string describe(const std::optional<Account>& account);

// "order 501, BUY 5 MSFT LIMIT 400.25, WORKING" from what the order carries.
std::string describe(const Order& order);

// The pre-check's figures for the preview, or why there are none.
std::string describe(const Result<std::optional<OrderEstimate>>& estimate);

// What the order is worth: "1955.00 (10 × 195.50, the limit price)", from its limit or stop
// price, else the quote's ask (buy) or bid (sell); absent when no price is known.
std::optional<std::string> describe_value(const OrderRequest& request, const AppState& state);

// The working orders in a symbol that a close leaves armed: a warning and one line each, or
// with `cancelling` the orders to be cancelled first; empty when there are none.
std::string armed_orders_lines(const std::vector<Order>& armed, std::string_view symbol,
                               bool cancelling);

// What came of an action, for standard output, beginning with the verdict's name: "working:
// order 7, BUY 10 AAPL LIMIT 190.5, WORKING, filled 0, remaining 10"; "rejected: Insufficient
// buying power"; "unconfirmed: no answer from the broker within 10 s; the order may still be
// live"; "closed: no position in AAPL any more" when the verdict came from the positions;
// "unknown: <the request's failure>; the order may be live" ("...; the cancel may have been
// carried out" for a cancel). With a client order id, the line ends with it (and, when no
// verdict came, how to look the order up).
std::string outcome_line(Expectation::Action action, const Verdict& verdict,
                         const std::optional<std::string>& problem, double wait_seconds,
                         std::string_view symbol,
                         const std::optional<std::string>& client_order_id);

}  // namespace tarnwick::trading
