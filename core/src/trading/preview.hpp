// What the trading commands tell the user: the preview of an action before it is confirmed
// and the line that reports the broker's verdict.
#pragma once

#include <optional>
#include <string>

#include "broker.hpp"
#include "order_request.hpp"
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

// The verdict for standard output, beginning with its name: "working: order 7, BUY 10
// AAPL LIMIT 190.5, WORKING, filled 0, remaining 10"; "rejected: Insufficient buying power";
// "unconfirmed: no answer from the broker within 10 s; the order may still be live";
// "closed: no position in AAPL any more" when the verdict came from the positions.
std::string verdict_line(const Verdict& verdict, double wait_seconds, std::string_view symbol);

}  // namespace tarnwick::trading
