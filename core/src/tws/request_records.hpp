// The records our TWS API client sends in its requests: contracts, orders and their parts.
// Field names are the TWS API's own. A numeric value that is not set is an absent optional
// (written as TWS expects an unset value to be written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tws {

struct TagValue {
    std::string tag;
    std::string value;
    friend bool operator==(const TagValue&, const TagValue&) = default;
};

struct ComboLeg {
    int conId = 0;
    int ratio = 0;
    std::string action;
    std::string exchange;
    int openClose = 0;
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
    friend bool operator==(const ComboLeg&, const ComboLeg&) = default;
};

struct DeltaNeutralContract {
    int conId = 0;
    double delta = 0.0;
    double price = 0.0;
    friend bool operator==(const DeltaNeutralContract&, const DeltaNeutralContract&) = default;
};

struct Contract {
    int conId = 0;
    std::string symbol;
    std::string secType;
    std::string lastTradeDateOrContractMonth;
    std::optional<double> strike;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primaryExchange;
    std::string currency;
    std::string localSymbol;
    std::string tradingClass;
    std::string secIdType;
    std::string secId;
    std::string description;  // matching-symbols replies only
    std::string issuerId;
    std::string comboLegsDescrip;
    std::vector<ComboLeg> comboLegs;
    std::optional<DeltaNeutralContract> deltaNeutralContract;

    // A stock by symbol, routed SMART, traded in USD.
    static Contract stock(std::string symbol);

    friend bool operator==(const Contract&, const Contract&) = default;
};

// One order condition; which fields are used depends on `type`.
struct OrderCondition {
    enum Type { Price = 1, Time = 3, Margin = 4, Execution = 5, Volume = 6, PercentChange = 7 };
    int type = 0;
    bool isConjunctionAnd = true;  // "a" on the wire; "o" is or
    bool isMore = false;           // not used by Execution
    std::string value;             // price, time, percent, volume or change, as sent
    int conId = 0;                 // Price, Volume, PercentChange
    std::string exchange;          // Price, Execution, Volume, PercentChange
    int triggerMethod = 0;         // Price
    std::string secType;           // Execution
    std::string symbol;            // Execution
    friend bool operator==(const OrderCondition&, const OrderCondition&) = default;
};

struct SoftDollarTier {
    std::string name;
    std::string value;
    std::string displayName;
    friend bool operator==(const SoftDollarTier&, const SoftDollarTier&) = default;
};

// An order as placed and as reported back in open-order messages. The defaults are the
// values a plain order goes out with.
struct Order {
    int orderId = 0;
    int clientId = 0;
    std::int64_t permId = 0;
    std::string action;  // BUY, SELL, SSHORT
    std::optional<double> totalQuantity;
    std::string orderType;  // MKT, LMT, ...
    std::optional<double> lmtPrice;
    std::optional<double> auxPrice;
    std::string tif;  // DAY, GTC, IOC, ...
    std::string ocaGroup;
    std::string account;
    std::string openClose;
    int origin = 0;
    std::string orderRef;
    bool transmit = true;  // outgoing only
    int parentId = 0;
    bool blockOrder = false;
    bool sweepToFill = false;
    std::optional<int> displaySize;
    int triggerMethod = 0;
    bool outsideRth = false;
    bool hidden = false;
    double discretionaryAmt = 0.0;
    std::string goodAfterTime;
    std::string goodTillDate;
    std::string faGroup;
    std::string faMethod;
    std::string faPercentage;
    std::string faProfile;
    std::string modelCode;
    int shortSaleSlot = 0;
    std::string designatedLocation;
    int exemptCode = -1;
    int ocaType = 0;
    std::string rule80A;
    std::string settlingFirm;
    bool allOrNone = false;
    std::optional<int> minQty;
    std::optional<double> percentOffset;
    bool eTradeOnly = false;
    bool firmQuoteOnly = false;
    std::optional<double> nbboPriceCap;
    int auctionStrategy = 0;
    std::optional<double> startingPrice;
    std::optional<double> stockRefPrice;
    std::optional<double> delta;
    std::optional<double> stockRangeLower;
    std::optional<double> stockRangeUpper;
    std::optional<double> volatility;
    std::optional<int> volatilityType;
    std::string deltaNeutralOrderType;
    std::optional<double> deltaNeutralAuxPrice;
    int deltaNeutralConId = 0;
    std::string deltaNeutralSettlingFirm;
    std::string deltaNeutralClearingAccount;
    std::string deltaNeutralClearingIntent;
    std::string deltaNeutralOpenClose;
    bool deltaNeutralShortSale = false;
    int deltaNeutralShortSaleSlot = 0;
    std::string deltaNeutralDesignatedLocation;
    bool continuousUpdate = false;
    std::optional<int> referencePriceType;
    std::optional<double> trailStopPrice;
    std::optional<double> trailingPercent;
    std::optional<double> basisPoints;
    std::optional<int> basisPointsType;
    std::vector<std::optional<double>> orderComboLegPrices;
    std::vector<TagValue> smartComboRoutingParams;
    std::optional<int> scaleInitLevelSize;
    std::optional<int> scaleSubsLevelSize;
    std::optional<double> scalePriceIncrement;
    std::optional<double> scalePriceAdjustValue;
    std::optional<int> scalePriceAdjustInterval;
    std::optional<double> scaleProfitOffset;
    bool scaleAutoReset = false;
    std::optional<int> scaleInitPosition;
    std::optional<int> scaleInitFillQty;
    bool scaleRandomPercent = false;
    std::string hedgeType;
    std::string hedgeParam;
    bool optOutSmartRouting = false;
    std::string clearingAccount;
    std::string clearingIntent;
    bool notHeld = false;
    std::string algoStrategy;
    std::vector<TagValue> algoParams;
    bool solicited = false;
    bool whatIf = false;
    bool randomizeSize = false;
    bool randomizePrice = false;
    int referenceContractId = 0;
    bool isPeggedChangeAmountDecrease = false;
    double peggedChangeAmount = 0.0;
    double referenceChangeAmount = 0.0;
    std::string referenceExchangeId;
    std::vector<OrderCondition> conditions;
    bool conditionsIgnoreRth = false;
    bool conditionsCancelOrder = false;
    std::string adjustedOrderType;
    std::optional<double> triggerPrice;
    std::optional<double> lmtPriceOffset;
    std::optional<double> adjustedStopPrice;
    std::optional<double> adjustedStopLimitPrice;
    std::optional<double> adjustedTrailingAmount;
    int adjustableTrailingUnit = 0;
    SoftDollarTier softDollarTier;
    std::optional<double> cashQty;
    bool dontUseAutoPriceForHedge = false;
    bool isOmsContainer = false;
    bool discretionaryUpToLimitPrice = false;
    std::optional<bool> usePriceMgmtAlgo;
    std::optional<int> duration;
    std::optional<int> postToAts;
    bool autoCancelParent = false;
    std::optional<int> minTradeQty;
    std::optional<int> minCompeteSize;
    std::optional<double> competeAgainstBestOffset;
    std::optional<double> midOffsetAtWhole;
    std::optional<double> midOffsetAtHalf;
    std::string customerAccount;
    bool professionalCustomer = false;
    std::string bondAccruedInterest;
    bool includeOvernight = false;
    std::string extOperator;
    std::optional<int> manualOrderIndicator;
    std::string submitter;
    bool imbalanceOnly = false;
    std::string manualOrderTime;        // outgoing only
    std::string advancedErrorOverride;  // outgoing only

    friend bool operator==(const Order&, const Order&) = default;
};

// The kinds of market data a connection can ask for (the market-data-type request).
enum class MarketDataKind { Live = 1, Frozen = 2, Delayed = 3, DelayedFrozen = 4 };

// Which executions an executions request asks for; an empty text (client id 0) matches any.
struct ExecutionFilter {
    int clientId = 0;
    std::string acctCode;
    // Executions after this UTC time, "yyyymmdd-hh:mm:ss" (see encode::execution_filter_time);
    // empty: all of today's.
    std::string time;
    std::string symbol;
    std::string secType;
    std::string exchange;
    std::string side;
    friend bool operator==(const ExecutionFilter&, const ExecutionFilter&) = default;
};

}  // namespace tarnwick::tws
