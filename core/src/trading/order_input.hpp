// What a user typed for an order, parsed and checked into a typed OrderRequest before
// anything connects, and whether the connection takes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capabilities.hpp"
#include "error.hpp"
#include "order_request.hpp"

namespace tarnwick::trading {

// The order as the user typed it.
struct OrderInput {
    Side side = Side::buy;
    std::string symbol;
    std::string quantity;
    std::optional<std::string> limit;
    std::optional<std::string> stop;
    std::optional<std::string> tif;
};

// The checked request (a symbol without control characters, a finite quantity above zero,
// finite prices above zero, the type following from which prices are given, no client order
// id yet), or an InvalidInput error naming the offending value.
Result<OrderRequest> parse_order(const OrderInput& input);

// A symbol or an order id given on the command line: not empty, valid UTF-8, no control
// characters and no blank at either end. `what` names the value in the error.
Result<void> check_identifier(std::string_view what, std::string_view text);

// A finite number above zero ("10", "0.5", "1e3"); `what` names the value in the error.
Result<double> parse_positive(std::string_view what, std::string_view text);

// Whether the connection takes the order's type and time in force: refused before anything
// is sent, in one wording for every broker ("stop market orders are not supported with IBKR:
// use a market order or --limit").
Result<void> check_supported(const OrderRequest& request, const Capabilities& capabilities);

// A wait given in seconds ("10", "2.5"): a finite number above zero, at most a day; the
// default when not given.
Result<double> parse_wait(const std::optional<std::string>& text, double default_seconds);

}  // namespace tarnwick::trading
