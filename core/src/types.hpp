// The broker-neutral records every module exchanges. Records read from DXtrade JSON keep
// the JSON key as the field name; raw JSON values are kept as their unparsed text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;

    friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> rejectReason;
    std::optional<std::string> timeInForce;
    std::optional<std::string> instruments;  // raw JSON text
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;

    friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;

    friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<std::string> takeProfit;  // raw JSON text
    std::optional<std::string> stopLoss;    // raw JSON text
    std::optional<std::string> symbol;

    friend bool operator==(const Position&, const Position&) = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;

    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currencyPrecision;
    std::optional<std::int32_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int32_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    std::optional<std::map<std::string, std::string>> additionalFields;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct Account {
    std::string id;
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;

    friend bool operator==(const Account&, const Account&) = default;
};

struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> volume;

    friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

struct SymbolSuggest {
    std::optional<double> tickSize;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;

    friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

struct ShortLocateQuote {
    std::string expiresAt;
    std::int64_t quantity = 0;
    double ratePerShare = 0.0;
    double totalCost = 0.0;

    friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// The member name exactly as declared ("Pending", "Quoted", ...).
std::string_view to_string(ShortLocateStatus status);
// The status of that member name; false (status untouched) for any other text.
bool from_string(std::string_view name, ShortLocateStatus& status);

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string createdTime;
    std::optional<ShortLocateQuote> quote;
    std::int64_t requestedQuantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;

    friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

// UTC "%Y-%m-%dT%H:%M:%SZ" of an epoch-milliseconds time stamp (milliseconds dropped);
// empty for a negative value that is not a whole second, or a day outside the calendar.
std::string epoch_ms_to_iso(std::int64_t ms);

// The order as pretty JSON (two-space indent) in its fixed key order; absent fields and
// non-finite numbers are null; instruments and the three epoch times are never written. Any
// record with a field table (records/type_fields.hpp) is written by write_json
// (records/writer.hpp).
std::string order_to_pretty_json(const Order& order);

}  // namespace tarnwick
