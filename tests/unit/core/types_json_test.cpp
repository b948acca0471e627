// Reading the JSON-read records with their own field rules.
#include <gtest/gtest.h>

#include "types_json.hpp"

namespace tarnwick {
namespace {

// Ids are identifiers, not quantities: the number 7 and the string "7" both end up as the text
// "7", so ids from either form compare equal. The version field keeps its numeric type.
TEST(OrderJson, IdsReadTheSameFromNumbersAndStrings) {
    const auto order = read_order(R"({"orderId":7,"orderChainId":"7","version":3,"legCount":1})");
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->orderId, "7");
    EXPECT_EQ(order->orderChainId, "7");
    EXPECT_EQ(order->version, 3);
}

// These order fields accept real JSON numbers and turn anything else into nullopt, without failing
// the record. Even "12.5" in quotes is not converted, while the bare 3 becomes 3.0. The same rule
// holds inside legs, and the unknown key "other" is skipped.
TEST(OrderJson, LenientNumbersAreAbsentInsteadOfFailing) {
    const auto order = read_order(
        R"({"quantity":"NaN","limitPrice":"12.5","averagePrice":true,"filledQuantity":3,)"
        R"("legs":[{"price":"x","quantity":2,"instrument":"AAPL"}],"other":[1,2]})");
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->quantity, std::nullopt);
    EXPECT_EQ(order->limitPrice, std::nullopt);
    EXPECT_EQ(order->averagePrice, std::nullopt);
    EXPECT_EQ(order->filledQuantity, 3.0);
    ASSERT_TRUE(order->legs);
    EXPECT_EQ(order->legs->at(0).price, std::nullopt);
    EXPECT_EQ(order->legs->at(0).quantity, 2.0);
    EXPECT_EQ(order->legs->at(0).instrument, "AAPL");
}

TEST(OrderJson, KeepsInstrumentsAsRawText) {
    // MSFT stands before AAPL on purpose: parsing and rewriting with sorted keys would swap them,
    // so the comparison shows that the original text is kept.
    const auto order = read_order(R"({"instruments":{"MSFT":1,"AAPL":{"x":[]}}})");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->instruments, R"({"MSFT":1,"AAPL":{"x":[]}})");
}

TEST(RecordJson, StrictFieldsReject) {
    // One broken rule per text: a fraction in an integer, a repeated key, a quoted number, a
    // quoted boolean, an object in place of an array, and a number as a leg's instrument.
    const char* orders[] = {
        R"({"version":1.5})",       R"({"status":"A","status":"B"})", R"({"createdTime":"1"})",
        R"({"finalStatus":"true"})", R"({"legs":{}})",                 R"({"legs":[{"instrument":1}]})",
    };
    for (const char* text : orders) EXPECT_FALSE(read_order(text)) << text;

    // 3000000000 is a whole number but lies above 2147483647, the signed 32-bit maximum, so
    // precision must be refused rather than wrapped.
    const char* instruments[] = {R"({"open":1})", R"({"precision":3000000000})",
                                 R"({"additionalFields":{"a":1}})", R"({"lotSize":"1"})"};
    for (const char* text : instruments) EXPECT_FALSE(read_instrument(text)) << text;

    // The same "NaN" that an order reads as an absent quantity is an error in a position.
    EXPECT_FALSE(read_position(R"({"quantity":"NaN"})"));
    EXPECT_FALSE(read_position(R"({"positionKey":{"positionCode":5}})"));
    EXPECT_FALSE(read_account_metrics(R"({"equity":"100"})"));
}

TEST(RecordJson, PositionsAndInstrumentsRead) {
    const auto positions = read_positions(
        R"([{"uid":"u1","positionKey":{"instrumentId":42,"positionCode":"P1"},"quantity":-5,)"
        R"("time":1700000000000,"takeProfit":{"price":10},"stopLoss":null,"symbol":"AAPL"}])");
    ASSERT_TRUE(positions) << positions.error().text();
    ASSERT_EQ(positions->size(), 1u);
    const Position& p = positions->front();
    EXPECT_EQ(p.positionKey, (PositionKey{"42", "P1"}));
    EXPECT_EQ(p.quantity, -5.0);
    EXPECT_EQ(p.time, 1700000000000);
    // A nested object is kept as its own JSON text, while an explicit null reads the same as a
    // missing key.
    EXPECT_EQ(p.takeProfit, R"({"price":10})");
    EXPECT_EQ(p.stopLoss, std::nullopt);

    const auto instrument = read_instrument(
        R"({"id":42,"symbol":"AAPL","precision":2,"open":true,"additionalFields":{"k":"v"}})");
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, "42");
    EXPECT_EQ(instrument->precision, 2);
    EXPECT_EQ(instrument->open, true);

    // No metric is mandatory, so an empty object reads as a default record.
    const auto metrics = read_account_metrics("{}");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(*metrics, AccountMetrics{});
}

}  // namespace
}  // namespace tarnwick
