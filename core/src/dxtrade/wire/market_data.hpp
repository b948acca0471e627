// Wire records of the market-data bodies (QUOTE, TRADE, SUMMARY, LADDER, TIME_AND_SALE) and
// of the symbol-search reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "error.hpp"

namespace tarnwick::dxtrade {

struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    std::optional<std::int64_t> date;
};

struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> lastDirection;
};

struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
};

struct LadderSymbolWire {
    std::string symbol;
    std::string modelFilter;
    friend bool operator==(const LadderSymbolWire&, const LadderSymbolWire&) = default;
};

struct LadderExchangeWire {
    std::string exchangeCode;
    std::int64_t size = 0;
    friend bool operator==(const LadderExchangeWire&, const LadderExchangeWire&) = default;
};

// A book level is read straight into the event's level: "price", "size", and
// "marketMakerTOs" (LadderExchangeWire records) kept as (exchangeCode, size) pairs, so the
// book passes to its DepthUpdate without a copy.
using LadderLevelWire = event::DepthLevel;

struct LadderBookWire {
    LadderSymbolWire orderBookSymbol;
    std::vector<LadderLevelWire> bids;
    std::vector<LadderLevelWire> asks;
    friend bool operator==(const LadderBookWire&, const LadderBookWire&) = default;
};

struct TimeAndSaleEntryWire {
    std::int64_t time = 0;
    std::optional<std::string> exchangeCode;
    double price = 0.0;
    double size = 0.0;
    std::optional<std::string> type;
    friend bool operator==(const TimeAndSaleEntryWire&, const TimeAndSaleEntryWire&) = default;
};

struct TimeAndSaleSymbolWire {
    std::string symbol;
    std::vector<TimeAndSaleEntryWire> list;
    friend bool operator==(const TimeAndSaleSymbolWire&, const TimeAndSaleSymbolWire&) = default;
};

// One symbol-search hit; "id" may be any JSON value and is kept rendered as text.
struct DxTradeSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tickSize;
    friend bool operator==(const DxTradeSuggest&, const DxTradeSuggest&) = default;
};

struct MultiAssetRoot {
    std::vector<DxTradeSuggest> suggests;
};

// Reads the whole symbol-search answer {"root": {...}}; no "root" means no suggestions.
Result<MultiAssetRoot> read_symbol_search_answer(std::string_view json);

}  // namespace tarnwick::dxtrade
