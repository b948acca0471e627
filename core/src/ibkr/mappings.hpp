// How TWS records become the broker-neutral records: accounts, orders, positions, account
// metrics, symbol suggestions and instruments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tws/message_records.hpp"
#include "types.hpp"

namespace tarnwick::ibkr {

// Paper accounts are the ones whose code starts with "DU".
Account account_from_ibkr(std::string_view code);

// The order as TWS reports it; fill figures come from `status` when one is given. The order
// reference (orderRef) is the client order id; account and client order id are absent when
// TWS sends them empty.
Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status);

// True for the TWS error codes that refuse an order outright (for the order id they carry):
// order rejected, duplicate order id, price off the tick grid, unknown contract, security
// not allowed for the account. Warnings and cancel notices are not refusals.
bool is_order_rejection(int error_code);

// TWS order status text to the normalized status text.
std::string normalize_order_status(std::string_view status);

// "MKT" -> "MARKET", "LMT" -> "LIMIT", "STP" -> "STOP", "STP LMT" -> "STOP_LIMIT", else unchanged.
std::string order_type_from_ibkr(std::string_view order_type);

// GTC, IOC and GTD keep their name; every other time in force is a day order.
std::string tif_from_ibkr(std::string_view tif);

// TWS security type code to its name ("STK" -> "Stock"; unknown X -> Other("X")).
std::string security_type_name(std::string_view code);

Position position_from_ibkr(const tws::Position& row);

// A decimal number as account-summary values and multipliers carry it: sign, digits,
// decimal point, exponent, infinity and NaN; nothing else around it.
std::optional<double> parse_decimal(std::string_view text);

// Metrics from the summary values by tag; absent when there are none.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description);

Instrument instrument_from_ibkr(const tws::ContractDetails& details);

// The quote field a market-data tick carries, live or delayed: bid, ask and last prices
// (absent when TWS has none, price -1), the day's volume, and the last trade time (Unix
// seconds on the wire, epoch milliseconds in the quote). Absent for every other tick.
std::optional<PriceQuote> quote_from_tick(const std::string& symbol,
                                          const tws::MarketDataUpdate& tick);

}  // namespace tarnwick::ibkr
