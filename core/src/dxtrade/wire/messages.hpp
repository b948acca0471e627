// DxTradeMessage: one decoded WebSocket message, and the dispatcher that turns an envelope
// into one. A message owns everything in it; nothing points back into the frame text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dxtrade/wire/decoding.hpp"
#include "dxtrade/wire/envelope.hpp"
#include "dxtrade/wire/market_data.hpp"
#include "types.hpp"

namespace tarnwick::dxtrade {

// One account as the platform sends it; "id" (a number or a string) is kept rendered as
// text.
struct DxTradeAccount {
    std::string id;
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    Account into_normalized() &&;
    friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

namespace message {

struct Accounts {
    std::vector<DxTradeAccount> accounts;
    std::optional<DxTradeAccount> current;
    friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct AccountSwitched {
    std::string account_id;
    friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
};
struct AccountMetrics {
    tarnwick::AccountMetrics metrics;
    std::string account_id;
    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    friend bool operator==(const Positions&, const Positions&) = default;
};
struct Instruments {
    std::vector<Instrument> instruments;
    friend bool operator==(const Instruments&, const Instruments&) = default;
};
struct Quotes {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Quotes&, const Quotes&) = default;
};
struct Trades {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Trades&, const Trades&) = default;
};
struct Summaries {
    std::vector<PriceQuote> quotes;
    friend bool operator==(const Summaries&, const Summaries&) = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    friend bool operator==(const ShortLocateDestinations&,
                           const ShortLocateDestinations&) = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
    friend bool operator==(const ShortLocateOrders&, const ShortLocateOrders&) = default;
};
struct DefaultRoutes {
    std::map<std::string, std::map<std::string, std::string>> routes;
    friend bool operator==(const DefaultRoutes&, const DefaultRoutes&) = default;
};
struct UserSettings {
    std::map<std::string, std::string> settings;
    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};
struct Ladder {
    std::vector<LadderBookWire> books;
    friend bool operator==(const Ladder&, const Ladder&) = default;
};
struct TimeAndSales {
    std::vector<TimeAndSaleSymbolWire> symbols;
    friend bool operator==(const TimeAndSales&, const TimeAndSales&) = default;
};
struct OrderRejected {
    std::string order_key;
    std::string symbol;
    std::string reason;
    friend bool operator==(const OrderRejected&, const OrderRejected&) = default;
};
// A message no branch could read; `body` is the untouched body as compact JSON text.
struct Unhandled {
    std::string msg_type;
    std::string body;
    friend bool operator==(const Unhandled&, const Unhandled&) = default;
};

}  // namespace message

// The alternatives' order is fixed (other code and the tests number them): index() is the
// alternative number, from 0 for Accounts to 17 for Unhandled.
using DxTradeMessage =
    std::variant<message::Accounts, message::AccountSwitched, message::AccountMetrics,
                 message::Orders, message::Positions, message::Instruments, message::Quotes,
                 message::Trades, message::Summaries, message::ShortLocateDestinations,
                 message::ShortLocateUpdate, message::ShortLocateOrders, message::DefaultRoutes,
                 message::UserSettings, message::Ladder, message::TimeAndSales,
                 message::OrderRejected, message::Unhandled>;

bool is_accounts_message(const DxTradeMessage& message);

// Decodes the envelope's body by its type. A body that its branch cannot read becomes
// `Unhandled`; the only failure is a body that is not JSON at all, which makes the whole
// envelope unreadable.
Result<DxTradeMessage> into_message(WsEnvelope envelope, const Decoding& decoding = {});

// read_envelope and into_message in one: when "type" precedes "body" (the platform's usual
// order) the body is decoded in the same pass over the text. Same results; it writes no debug
// lines (callers that write them use the two steps).
Result<DxTradeMessage> read_message(std::string_view text, std::size_t readable,
                                    const Decoding& decoding = {});

}  // namespace tarnwick::dxtrade
