// The field tables of the records in types.hpp, in data-model order: what the platforms'
// JSON is read with and what --json writes. Records built from other messages (accounts,
// quotes, suggestions, short locates) have a table too, so that what is written reads back.
#pragma once

#include "records/field_table.hpp"
#include "types.hpp"

namespace tarnwick::records {

// A specialisation has to be visible before anything asks HasFieldTable for its type, or
// write_value would take the type for a plain value.
template <>
struct FieldTable<OrderLeg> {
    using T = OrderLeg;
    // The numbers use nan_as_none: "price": "NaN" leaves the price absent and the rest of the leg
    // is still read, where the plain reader would take only the exact type.
    static constexpr std::tuple fields{
        field<&T::instrument>("instrument"),
        field<&T::positionEffect>("positionEffect"),
        field<&T::price>("price", Read::nan_as_none),
        field<&T::legRatio>("legRatio", Read::nan_as_none),
        field<&T::quantity>("quantity", Read::nan_as_none),
        field<&T::filledQuantity>("filledQuantity", Read::nan_as_none),
        field<&T::remainingQuantity>("remainingQuantity", Read::nan_as_none),
        field<&T::averagePrice>("averagePrice", Read::nan_as_none),
    };
};

// The instruments and the three epoch times are read for the program's own use and never
// written: the order's JSON keeps the shape it has always had.
template <>
struct FieldTable<Order> {
    using T = Order;
    // orderId and orderChainId may come as text or number: 4711 and "4711" both become the text
    // 4711, so merge_orders can match an order whichever form arrived. An order read back from its
    // own output does not regain the Write::never fields. The table has 28 fields;
    // checked_field_count stops the build above 64.
    static constexpr std::tuple fields{
        field<&T::account>("account"),
        field<&T::orderId>("orderId", Read::string_or_number),
        field<&T::orderCode>("orderCode"),
        field<&T::version>("version"),
        field<&T::clientOrderId>("clientOrderId"),
        field<&T::actionCode>("actionCode"),
        field<&T::legCount>("legCount"),
        field<&T::type>("type"),
        field<&T::instrument>("instrument"),
        field<&T::status>("status"),
        field<&T::finalStatus>("finalStatus"),
        field<&T::side>("side"),
        field<&T::tif>("tif"),
        field<&T::legs>("legs"),
        field<&T::issueTime>("issueTime"),
        field<&T::transactionTime>("transactionTime"),
        field<&T::orderChainId>("orderChainId", Read::string_or_number),
        field<&T::quantity>("quantity", Read::nan_as_none),
        field<&T::limitPrice>("limitPrice", Read::nan_as_none),
        field<&T::averagePrice>("averagePrice", Read::nan_as_none),
        field<&T::filledQuantity>("filledQuantity", Read::nan_as_none),
        field<&T::remainingQuantity>("remainingQuantity", Read::nan_as_none),
        field<&T::rejectReason>("rejectReason"),
        field<&T::timeInForce>("timeInForce"),
        field<&T::instruments>("instruments", Read::raw_json, Write::never),
        field<&T::createdTime>("createdTime", Write::never),
        field<&T::modifiedTime>("modifiedTime", Write::never),
        field<&T::lastFillTime>("lastFillTime", Write::never),
    };
};

// instrumentId is kept as text whether it came as a number or a string, the same way as
// Instrument::id, so 9 and "9" meet in AppState::fill_missing_symbols.
template <>
struct FieldTable<PositionKey> {
    using T = PositionKey;
    static constexpr std::tuple fields{
        field<&T::instrumentId>("instrumentId", Read::string_or_number),
        field<&T::positionCode>("positionCode"),
    };
};

// The amounts here use the plain reader, not nan_as_none as in Order, so the text "NaN" is not
// turned into an absent value.
template <>
struct FieldTable<Position> {
    using T = Position;
    // takeProfit and stopLoss are held as unparsed JSON text, so their inner shape may vary
    // without a change here. Written out, { "price" : 1.5 } becomes {"price":1.5}, and an absent
    // one becomes null. A missing symbol can be filled in later by AppState::fill_missing_symbols.
    static constexpr std::tuple fields{
        field<&T::uid>("uid"),
        field<&T::accountId>("accountId"),
        field<&T::positionKey>("positionKey"),
        field<&T::quantity>("quantity"),
        field<&T::cost>("cost"),
        field<&T::costBasis>("costBasis"),
        field<&T::openCost>("openCost"),
        field<&T::marginRate>("marginRate"),
        field<&T::time>("time"),
        field<&T::modifiedTime>("modifiedTime"),
        field<&T::userLogin>("userLogin"),
        field<&T::takeProfit>("takeProfit", Read::raw_json, Write::compact_json),
        field<&T::stopLoss>("stopLoss", Read::raw_json, Write::compact_json),
        field<&T::symbol>("symbol"),
    };
};

// event::AccountMetricsUpdate writes this table as the object under its metrics key, so a key
// changed here changes both what is read and what the event stream shows.
template <>
struct FieldTable<AccountMetrics> {
    using T = AccountMetrics;
    static constexpr std::tuple fields{
        field<&T::availableFunds>("availableFunds"),
        field<&T::openPl>("openPl"),
        field<&T::equity>("equity"),
        field<&T::initialMargin>("initialMargin"),
        field<&T::maintenanceMargin>("maintenanceMargin"),
        field<&T::netLiquidation>("netLiquidation"),
        field<&T::cashWithoutLoan>("cashWithoutLoan"),
        field<&T::stockBuyingPower>("stockBuyingPower"),
        field<&T::settledFunds>("settledFunds"),
        field<&T::dayClosedPl>("dayClosedPl"),
        field<&T::dayNetPl>("dayNetPl"),
        field<&T::dayOpenPl>("dayOpenPl"),
    };
};

// Two of AppState's lookups rest on this record: id joins positions to instruments, and symbol
// decides which stored instrument an update replaces.
template <>
struct FieldTable<Instrument> {
    using T = Instrument;
    static constexpr std::tuple fields{
        field<&T::id>("id", Read::string_or_number),
        field<&T::symbol>("symbol"),
        field<&T::description>("description"),
        field<&T::type>("type"),
        field<&T::subtype>("subtype"),
        field<&T::currency>("currency"),
        field<&T::currencyPrecision>("currencyPrecision"),
        field<&T::precision>("precision"),
        field<&T::pipsSize>("pipsSize"),
        field<&T::quantityIncrement>("quantityIncrement"),
        field<&T::quantityPrecision>("quantityPrecision"),
        field<&T::priceIncrement>("priceIncrement"),
        field<&T::lotSize>("lotSize"),
        field<&T::multiplier>("multiplier"),
        field<&T::open>("open"),
        field<&T::tradingHours>("tradingHours"),
        field<&T::additionalFields>("additionalFields"),
    };
};

// id is the value AppState compares with the account_id of events; accountCode is carried along
// and plays no part in that match.
template <>
struct FieldTable<Account> {
    using T = Account;
    static constexpr std::tuple fields{
        field<&T::id>("id"),
        field<&T::accountCode>("accountCode"),
        field<&T::paperMoney>("paperMoney"),
        field<&T::cashType>("cashType"),
        field<&T::tradeAssetTypes>("tradeAssetTypes"),
        field<&T::currency>("currency"),
    };
};

template <>
struct FieldTable<PriceQuote> {
    using T = PriceQuote;
    // The rows run left to right, so the written order is symbol, bid, ask, last, time, volume.
    static constexpr std::tuple fields{
        field<&T::symbol>("symbol"), field<&T::bid>("bid"),   field<&T::ask>("ask"),
        field<&T::last>("last"),     field<&T::time>("time"), field<&T::volume>("volume"),
    };
};

template <>
struct FieldTable<SymbolSuggest> {
    using T = SymbolSuggest;
    // Unlike Instrument::id, the id here has the plain read mode, so text and number are not
    // interchangeable when a suggestion is read back.
    static constexpr std::tuple fields{
        field<&T::tickSize>("tickSize"), field<&T::id>("id"),
        field<&T::name>("name"),         field<&T::description>("description"),
        field<&T::type>("type"),         field<&T::exchange>("exchange"),
    };
};

template <>
struct FieldTable<ShortLocateQuote> {
    using T = ShortLocateQuote;
    static constexpr std::tuple fields{
        field<&T::expiresAt>("expiresAt"),
        field<&T::quantity>("quantity"),
        field<&T::ratePerShare>("ratePerShare"),
        field<&T::totalCost>("totalCost"),
    };
};

// AppState replaces a held request as a whole when an update brings the same id, so a quote
// missing from the update is not carried over from the earlier one.
template <>
struct FieldTable<ShortLocateRequest> {
    using T = ShortLocateRequest;
    static constexpr std::tuple fields{
        field<&T::id>("id"),
        field<&T::symbol>("symbol"),
        field<&T::destination>("destination"),
        field<&T::createdTime>("createdTime"),
        field<&T::quote>("quote"),
        field<&T::requestedQuantity>("requestedQuantity"),
        field<&T::status>("status"),
    };
};

}  // namespace tarnwick::records
