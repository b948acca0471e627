// Key tables of the records read from JSON, for decoders that read them inside larger
// documents. Include only from .cpp files (it brings in simdjson).
#pragma once

#include "support/json.hpp"
#include "types.hpp"

namespace tarnwick::json {

// Stands before the Order table because an order holds legs, and an explicit specialisation must
// be declared before anything instantiates it.
template <>
struct RecordFields<OrderLeg> {
    using T = OrderLeg;
    // Each entry ties a JSON key to a member through a pointer to member. A misspelled member
    // fails to compile, but a misspelled key string does not. The array deduces its length and one
    // element type, so every entry must have the same type whatever its member holds. Here the
    // numeric members go through nan_as_none, and the two others use the default reading.
    static constexpr std::array fields{
        field<&T::instrument>("instrument"),
        field<&T::positionEffect>("positionEffect"),
        field_with<&T::price, nan_as_none>("price"),
        field_with<&T::legRatio, nan_as_none>("legRatio"),
        field_with<&T::quantity, nan_as_none>("quantity"),
        field_with<&T::filledQuantity, nan_as_none>("filledQuantity"),
        field_with<&T::remainingQuantity, nan_as_none>("remainingQuantity"),
        field_with<&T::averagePrice, nan_as_none>("averagePrice"),
    };
};

// Being a static constexpr member, the table is implicitly inline, so several .cpp files can
// include this header without duplicate definitions.
template <>
struct RecordFields<Order> {
    using T = Order;
    // The two identifiers go through string_or_number, the quantities and prices through
    // nan_as_none, and instruments through raw_json. The entries instruments, createdTime,
    // modifiedTime and lastFillTime have no counterpart in write_json, so an order that is read
    // and written again loses them. A key that should survive that trip has to be added in both
    // places.
    static constexpr std::array fields{
        field<&T::account>("account"),
        field_with<&T::orderId, string_or_number>("orderId"),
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
        field_with<&T::orderChainId, string_or_number>("orderChainId"),
        field_with<&T::quantity, nan_as_none>("quantity"),
        field_with<&T::limitPrice, nan_as_none>("limitPrice"),
        field_with<&T::averagePrice, nan_as_none>("averagePrice"),
        field_with<&T::filledQuantity, nan_as_none>("filledQuantity"),
        field_with<&T::remainingQuantity, nan_as_none>("remainingQuantity"),
        field<&T::rejectReason>("rejectReason"),
        field<&T::timeInForce>("timeInForce"),
        field_with<&T::instruments, raw_json>("instruments"),
        field<&T::createdTime>("createdTime"),
        field<&T::modifiedTime>("modifiedTime"),
        field<&T::lastFillTime>("lastFillTime"),
    };
};

// Declared ahead of Position, whose positionKey entry names the nested object these keys describe.
template <>
struct RecordFields<PositionKey> {
    using T = PositionKey;
    // Only instrumentId takes the string_or_number reader, as the id of an Instrument does;
    // positionCode is read by the default for its member type.
    static constexpr std::array fields{
        field_with<&T::instrumentId, string_or_number>("instrumentId"),
        field<&T::positionCode>("positionCode"),
    };
};

template <>
struct RecordFields<Position> {
    using T = Position;
    // Unlike the order tables, quantity and the cost figures use the default reading, not
    // nan_as_none. Only takeProfit and stopLoss choose another reader, raw_json, as instruments
    // does in an order.
    static constexpr std::array fields{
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
        field_with<&T::takeProfit, raw_json>("takeProfit"),
        field_with<&T::stopLoss, raw_json>("stopLoss"),
        field<&T::symbol>("symbol"),
    };
};

template <>
struct RecordFields<AccountMetrics> {
    using T = AccountMetrics;
    // Every entry uses the default reading, so how a value is taken depends on the member's type
    // alone; changing that type in the record also changes what JSON is accepted.
    static constexpr std::array fields{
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

template <>
struct RecordFields<Instrument> {
    using T = Instrument;
    // The id shares its reader with the instrumentId of a position key, so change both together if
    // the two are to stay comparable. The remaining entries follow their members' types.
    static constexpr std::array fields{
        field_with<&T::id, string_or_number>("id"),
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

}  // namespace tarnwick::json
