// A trading request as typed values: the order a user asked for on the command line, parsed
// and checked before anything connects, and its mapping to the broker handle's operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "config/config.hpp"
#include "error.hpp"
#include "support/safe_text.hpp"

namespace tarnwick::trading {

enum class Side { buy, sell };
enum class OrderType { market, limit, stop_market, stop_limit };
enum class TimeInForce { day, gtc, ioc };

// A checked order: a symbol without control characters, a finite quantity above zero,
// finite prices above zero, the type following from which prices are given.
struct OrderTicket {
    std::string symbol;
    Side side = Side::buy;
    double quantity = 0.0;
    OrderType type = OrderType::market;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    TimeInForce tif = TimeInForce::day;

    friend bool operator==(const OrderTicket&, const OrderTicket&) = default;
};

// The order as the user typed it.
struct OrderInput {
    Side side = Side::buy;
    std::string symbol;
    std::string quantity;
    std::optional<std::string> limit;
    std::optional<std::string> stop;
    std::optional<std::string> tif;
};

// An InvalidInput error naming the offending value, or the checked ticket.
Result<OrderTicket> parse_order(const OrderInput& input);

// A symbol or an order id given on the command line: not empty, valid UTF-8, no control
// characters and no blank at either end. `what` names the value in the error.
Result<void> check_identifier(std::string_view what, std::string_view text);

// A finite number above zero ("10", "0.5", "1e3"); `what` names the value in the error.
Result<double> parse_positive(std::string_view what, std::string_view text);

// IBKR takes market and limit orders only; the others are refused before anything is sent.
Result<void> check_supported(const OrderTicket& ticket, BrokerType broker);

// The texts the broker handle takes: "BUY"/"SELL", "MARKET"/"LIMIT"/"STOP_MARKET"/
// "STOP_LIMIT", "DAY"/"GTC"/"IOC".
std::string_view side_text(Side side);
std::string_view type_text(OrderType type);
std::string_view tif_text(TimeInForce tif);
Side opposite(Side side);

// How the ticket goes out: the handle's place_order with the mapped texts. The position
// effect is given only for closing orders.
Result<std::string> place(const BrokerHandle& handle, const OrderTicket& ticket,
                          const std::optional<std::string>& position_effect = std::nullopt,
                          const std::optional<std::string>& instrument_id = std::nullopt);

// The same order put to the platform's pre-check (estimate_order), nothing sent.
Result<std::optional<OrderEstimate>> estimate(const BrokerHandle& handle,
                                              const OrderTicket& ticket);

// A wait given in seconds ("10", "2.5"): a finite number above zero, at most a day; the
// default when not given.
Result<double> parse_wait(const std::optional<std::string>& text, double default_seconds);

}  // namespace tarnwick::trading
