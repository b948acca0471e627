// The records of the messages TWS / IB Gateway sends, as our TWS API client decodes them, and
// the groups of them that each kind of request receives. Field names are the TWS API's own.
// A numeric value that TWS reports as unset (an empty field, the largest double or
// 2147483647) decodes as an absent optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tws/request_records.hpp"

namespace tarnwick::tws {

struct OrderAllocation {
    std::string account;
    std::optional<double> position;
    std::optional<double> positionDesired;
    std::optional<double> positionAfter;
    std::optional<double> desiredAllocQty;
    std::optional<double> allowedAllocQty;
    bool isMonetary = false;
    friend bool operator==(const OrderAllocation&, const OrderAllocation&) = default;
};

// The order's state as an open-order message reports it. Margin values travel as text.
struct OrderState {
    std::string status;
    std::optional<std::string> initMarginBefore;
    std::optional<std::string> maintMarginBefore;
    std::optional<std::string> equityWithLoanBefore;
    std::optional<std::string> initMarginChange;
    std::optional<std::string> maintMarginChange;
    std::optional<std::string> equityWithLoanChange;
    std::optional<std::string> initMarginAfter;
    std::optional<std::string> maintMarginAfter;
    std::optional<std::string> equityWithLoanAfter;
    std::optional<double> commission;
    std::optional<double> minCommission;
    std::optional<double> maxCommission;
    std::string commissionCurrency;
    std::string marginCurrency;
    std::optional<double> initMarginBeforeOutsideRTH;
    std::optional<double> maintMarginBeforeOutsideRTH;
    std::optional<double> equityWithLoanBeforeOutsideRTH;
    std::optional<double> initMarginChangeOutsideRTH;
    std::optional<double> maintMarginChangeOutsideRTH;
    std::optional<double> equityWithLoanChangeOutsideRTH;
    std::optional<double> initMarginAfterOutsideRTH;
    std::optional<double> maintMarginAfterOutsideRTH;
    std::optional<double> equityWithLoanAfterOutsideRTH;
    std::optional<double> suggestedSize;
    std::string rejectReason;
    std::vector<OrderAllocation> orderAllocations;
    std::string warningText;
    friend bool operator==(const OrderState&, const OrderState&) = default;
};

// ---- Incoming messages (message id in the comment) ----

// 1: a price tick of a market-data request. `price` -1 means "no data now" (for example on
// a closed market); `size` is present for the bid, ask and last ticks.
struct TickPrice {
    int reqId = 0;
    int tickType = 0;
    std::optional<double> price;
    std::optional<double> size;
    bool canAutoExecute = false;
    bool pastLimit = false;
    bool preOpen = false;
    friend bool operator==(const TickPrice&, const TickPrice&) = default;
};

// 2
struct TickSize {
    int reqId = 0;
    int tickType = 0;
    std::optional<double> size;
    friend bool operator==(const TickSize&, const TickSize&) = default;
};

// 3
struct OrderStatus {
    int orderId = 0;
    std::string status;
    std::optional<double> filled;
    std::optional<double> remaining;
    std::optional<double> avgFillPrice;
    std::int64_t permId = 0;
    int parentId = 0;
    std::optional<double> lastFillPrice;
    int clientId = 0;
    std::string whyHeld;
    std::optional<double> mktCapPrice;
    friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

// 4: an error, warning or notice. `id` is a request id, an order id, or -1.
struct ErrorNotice {
    int id = -1;
    int errorCode = 0;
    std::string errorString;
    std::string advancedOrderRejectJson;
    std::optional<std::int64_t> errorTime;  // epoch milliseconds
    friend bool operator==(const ErrorNotice&, const ErrorNotice&) = default;
};

// 5
struct OpenOrder {
    Contract contract;
    Order order;
    OrderState orderState;
    friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

// 9
struct NextValidId {
    int orderId = 0;
    friend bool operator==(const NextValidId&, const NextValidId&) = default;
};

struct IneligibilityReason {
    std::string id;
    std::string description;
    friend bool operator==(const IneligibilityReason&, const IneligibilityReason&) = default;
};

// Fund attributes, sent only for contracts of type FUND.
struct FundData {
    std::string fundName;
    std::string fundFamily;
    std::string fundType;
    std::string fundFrontLoad;
    std::string fundBackLoad;
    std::string fundBackLoadTimeInterval;
    std::string fundManagementFee;
    bool fundClosed = false;
    bool fundClosedForNewInvestors = false;
    bool fundClosedForNewMoney = false;
    std::string fundNotifyAmount;
    std::string fundMinimumInitialPurchase;
    std::string fundSubsequentMinimumPurchase;
    std::string fundBlueSkyStates;
    std::string fundBlueSkyTerritories;
    std::string fundDistributionPolicyIndicator;
    std::string fundAssetType;
    friend bool operator==(const FundData&, const FundData&) = default;
};

struct ContractDetails {
    Contract contract;
    std::string marketName;
    std::optional<double> minTick;
    std::string orderTypes;      // comma-separated
    std::string validExchanges;  // comma-separated
    int priceMagnifier = 0;
    int underConId = 0;
    std::string longName;
    std::string contractMonth;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string timeZoneId;
    std::string tradingHours;  // sessions separated by ";"
    std::string liquidHours;
    std::string evRule;
    std::optional<double> evMultiplier;
    std::vector<TagValue> secIdList;
    int aggGroup = 0;
    std::string underSymbol;
    std::string underSecType;
    std::string marketRuleIds;
    std::string realExpirationDate;
    std::string lastTradeTime;
    std::string lastTradeDate;
    std::string stockType;
    std::optional<double> minSize;
    std::optional<double> sizeIncrement;
    std::optional<double> suggestedSizeIncrement;
    std::optional<FundData> fund;
    std::vector<IneligibilityReason> ineligibilityReasons;

    // The trading-hours sessions: `tradingHours` split at ";", empty pieces dropped.
    std::vector<std::string> tradingSessions() const;

    friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

// 10
struct ContractData {
    int reqId = 0;
    ContractDetails details;
    friend bool operator==(const ContractData&, const ContractData&) = default;
};

struct Execution {
    int orderId = 0;
    std::string execId;
    std::string time;
    std::string acctNumber;
    std::string exchange;
    std::string side;  // BOT / SLD
    std::optional<double> shares;
    std::optional<double> price;
    std::int64_t permId = 0;
    int clientId = 0;
    int liquidation = 0;
    std::optional<double> cumQty;
    std::optional<double> avgPrice;
    std::string orderRef;
    std::string evRule;
    std::optional<double> evMultiplier;
    std::string modelCode;
    int lastLiquidity = 0;
    bool pendingPriceRevision = false;
    std::string submitter;
    friend bool operator==(const Execution&, const Execution&) = default;
};

// 11: reqId is -1 for executions pushed because of this client's orders.
struct ExecDetails {
    int reqId = -1;
    Contract contract;
    Execution execution;
    friend bool operator==(const ExecDetails&, const ExecDetails&) = default;
};

// 15: the comma-separated list split at ",", empty pieces dropped.
struct ManagedAccounts {
    std::vector<std::string> accounts;
    friend bool operator==(const ManagedAccounts&, const ManagedAccounts&) = default;
};

// 45
struct TickGeneric {
    int reqId = 0;
    int tickType = 0;
    std::optional<double> value;
    friend bool operator==(const TickGeneric&, const TickGeneric&) = default;
};

// 46
struct TickString {
    int reqId = 0;
    int tickType = 0;
    std::string value;
    friend bool operator==(const TickString&, const TickString&) = default;
};

// 52
struct ContractDataEnd {
    int reqId = 0;
    friend bool operator==(const ContractDataEnd&, const ContractDataEnd&) = default;
};

// 53
struct OpenOrderEnd {
    friend bool operator==(const OpenOrderEnd&, const OpenOrderEnd&) = default;
};

// 55
struct ExecDetailsEnd {
    int reqId = 0;
    friend bool operator==(const ExecDetailsEnd&, const ExecDetailsEnd&) = default;
};

// 57: the end of a one-shot (snapshot) market-data request.
struct TickSnapshotEnd {
    int reqId = 0;
    friend bool operator==(const TickSnapshotEnd&, const TickSnapshotEnd&) = default;
};

// 58: the kind of data a market-data request is served with (see MarketDataKind).
struct MarketDataType {
    int reqId = 0;
    int marketDataType = 0;
    friend bool operator==(const MarketDataType&, const MarketDataType&) = default;
};

// 59
struct CommissionReport {
    std::string execId;
    std::optional<double> commission;
    std::string currency;
    std::optional<double> realizedPNL;
    std::optional<double> yield;
    int yieldRedemptionDate = 0;  // YYYYMMDD
    friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};

// 61
struct Position {
    std::string account;
    Contract contract;
    std::optional<double> position;  // negative = short
    std::optional<double> avgCost;
    friend bool operator==(const Position&, const Position&) = default;
};

// 62
struct PositionEnd {
    friend bool operator==(const PositionEnd&, const PositionEnd&) = default;
};

// 63
struct AccountSummaryRow {
    int reqId = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
    friend bool operator==(const AccountSummaryRow&, const AccountSummaryRow&) = default;
};

// 64
struct AccountSummaryEnd {
    int reqId = 0;
    friend bool operator==(const AccountSummaryEnd&, const AccountSummaryEnd&) = default;
};

struct ContractDescription {
    Contract contract;  // conId, symbol, secType, primaryExchange, currency, description, issuerId
    std::vector<std::string> derivativeSecTypes;
    friend bool operator==(const ContractDescription&, const ContractDescription&) = default;
};

// 79
struct SymbolSamples {
    int reqId = 0;
    std::vector<ContractDescription> descriptions;
    friend bool operator==(const SymbolSamples&, const SymbolSamples&) = default;
};

// 94: each figure is absent when the server does not report it.
struct Pnl {
    int reqId = 0;
    std::optional<double> dailyPnL;
    std::optional<double> unrealizedPnL;
    std::optional<double> realizedPnL;
    friend bool operator==(const Pnl&, const Pnl&) = default;
};

// 49: TWS's clock, the answer to a current-time request (the client's liveness probe).
struct CurrentTime {
    std::int64_t time = 0;  // epoch seconds
    friend bool operator==(const CurrentTime&, const CurrentTime&) = default;
};

// A well-formed message of a kind the client does not read; skipped by its length.
struct UnknownMessage {
    int messageId = 0;
    friend bool operator==(const UnknownMessage&, const UnknownMessage&) = default;
};

// Every decoded incoming message.
using Message =
    std::variant<OrderStatus, ErrorNotice, OpenOrder, NextValidId, ContractData, ExecDetails,
                 ManagedAccounts, ContractDataEnd, OpenOrderEnd, ExecDetailsEnd, CommissionReport,
                 Position, PositionEnd, AccountSummaryRow, AccountSummaryEnd, SymbolSamples, Pnl,
                 TickPrice, TickSize, TickGeneric, TickString, TickSnapshotEnd, MarketDataType,
                 CurrentTime, UnknownMessage>;

// What the order-update stream and the order replies deliver: open order, order status,
// execution, commission report, and notices that concern an order.
using OrderUpdate =
    std::variant<OpenOrder, OrderStatus, ExecDetails, CommissionReport, ErrorNotice>;

// Replies to an executions request: the executions, then the end marker.
using ExecutionUpdate = std::variant<ExecDetails, ExecDetailsEnd>;

// Replies to the positions request: rows, then the end of the initial snapshot, then rows
// again whenever a position changes.
using PositionUpdate = std::variant<Position, PositionEnd>;

// Replies to an account-summary request: rows, the end of a round, later rounds.
using AccountSummaryUpdate = std::variant<AccountSummaryRow, AccountSummaryEnd>;

// Replies to a market-data request: ticks, the kind of data served, the end of a snapshot,
// and the notices that do not end the request (such as delayed data replacing live data).
using MarketDataUpdate = std::variant<TickPrice, TickSize, TickGeneric, TickString, TickSnapshotEnd,
                                      MarketDataType, ErrorNotice>;

// Tick types of a stock quote, live and delayed.
namespace tick {
inline constexpr int kBid = 1, kAsk = 2, kLast = 4, kVolume = 8, kLastTimestamp = 45;
inline constexpr int kDelayedBid = 66, kDelayedAsk = 67, kDelayedLast = 68, kDelayedVolume = 74,
                     kDelayedLastTimestamp = 88;
}  // namespace tick

}  // namespace tarnwick::tws
