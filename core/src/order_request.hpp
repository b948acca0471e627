// An order as typed values, the way every layer above the connectors hands it on: what to
// trade, how, and the client order id that ties the broker's answers to it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class Side { buy, sell };
enum class OrderType { market, limit, stop_market, stop_limit };
enum class TimeInForce { day, gtc, ioc };
// DXtrade's leg position effect: a CLOSING leg can only reduce a position.
enum class PositionEffect { opening, closing };

inline constexpr Side kSides[] = {Side::buy, Side::sell};
inline constexpr OrderType kOrderTypes[] = {OrderType::market, OrderType::limit,
                                            OrderType::stop_market, OrderType::stop_limit};
inline constexpr TimeInForce kTimesInForce[] = {TimeInForce::day, TimeInForce::gtc,
                                                TimeInForce::ioc};

// The names the broker handles and the platform use: "BUY"/"SELL", "MARKET"/"LIMIT"/
// "STOP_MARKET"/"STOP_LIMIT", "DAY"/"GTC"/"IOC", "OPENING"/"CLOSING".
std::string_view wire_name(Side side);
std::string_view wire_name(OrderType type);
std::string_view wire_name(TimeInForce tif);
std::string_view wire_name(PositionEffect effect);

// The value whose wire name is exactly `text` (case-sensitive), if any.
std::optional<Side> side_from_wire(std::string_view text);
std::optional<OrderType> order_type_from_wire(std::string_view text);
std::optional<TimeInForce> tif_from_wire(std::string_view text);
std::optional<PositionEffect> position_effect_from_wire(std::string_view text);

Side opposite(Side side);
bool has_limit_price(OrderType type);  // limit, stop limit
bool has_stop_price(OrderType type);   // stop market, stop limit

struct OrderRequest {
    std::string symbol;
    Side side = Side::buy;
    double quantity = 0.0;
    OrderType type = OrderType::market;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    TimeInForce tif = TimeInForce::day;
    // Absent: the broker's default (DXtrade: OPENING).
    std::optional<PositionEffect> position_effect;
    // The broker's instrument id, where it takes one (DXtrade).
    std::optional<std::string> instrument_id;
    // Set before the request leaves (BrokerHandle::new_client_order_id); a connector that is
    // given none makes one.
    std::string client_order_id;
    // The account the order is for; absent: the handle's current account.
    std::optional<std::string> account_id;
    // How long the request may wait for its own answer; absent: the connection's default.
    std::optional<std::chrono::milliseconds> answer_limit;

    friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

// Closing a position at the platform by its position code.
struct PositionClose {
    std::string position_code;
    std::string symbol;
    std::string client_order_id;
    std::optional<std::string> account_id;
    std::optional<std::chrono::milliseconds> answer_limit;

    friend bool operator==(const PositionClose&, const PositionClose&) = default;
};

// Cancelling a working order by the id the connection cancels by (Capabilities::cancel_by).
struct CancelRequest {
    std::string account_id;
    std::string order_id;
    std::optional<std::chrono::milliseconds> answer_limit;

    friend bool operator==(const CancelRequest&, const CancelRequest&) = default;
};

// What the broker answered when it took an order or a close.
struct OrderAck {
    std::string client_order_id;
    // The broker's id for the order, when the answer or the connector knows it (IBKR: the
    // order id placed).
    std::optional<std::string> order_id;
    // The answer as the broker gave it (DXtrade: the HTTP answer body).
    std::string answer;

    friend bool operator==(const OrderAck&, const OrderAck&) = default;
};

}  // namespace tarnwick
