/*
 * Checks how core values become text: epoch milliseconds as ISO times, orders as indented JSON,
 * and status values as their names. The order tests work from both ends, one comparing a filled
 * order with a golden file and the other counting what an empty order prints. Both depend on
 * absent values being written as null instead of being left out, except for the keys the empty
 * order test expects to be missing.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "types.hpp"

namespace tarnwick {
namespace {

TEST(EpochMsToIso, FormatsUtcSecondsAndRejectsWhatCannotBeShown) {
    // Milliseconds are dropped, so 1500 shows second 1. Before the epoch, whole seconds work
    // (-1000), but a partial second such as -1 or -1500 gives an empty string. Years past 9999 get
    // a plus sign and a fifth digit, and the int64 extremes give an empty string.
    const struct {
        std::int64_t ms;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1500, "1970-01-01T00:00:01Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1, ""},
        {-1500, ""},
        {1741615509123, "2025-03-10T14:05:09Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epoch_ms_to_iso(c.ms), c.expected) << c.ms;
    }
}

// A file that can't be opened yields an empty string, which then shows up as a failed comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(OrderJson, PrettyPrintsEveryKeyInOrderWithNullRules) {
    Order order;
    order.account = "ACC-1";
    order.orderId = "7";
    order.version = 3;
    order.legCount = 1;
    order.type = "LIMIT";
    order.instrument = "AAPL";
    order.status = "WORKING";
    order.finalStatus = false;
    order.side = "BUY";
    order.legs = std::vector<OrderLeg>{{.instrument = "AAPL",
                                        .positionEffect = "OPENING",
                                        .price = 12.5,
                                        .legRatio = 1.0,
                                        .quantity = 100.0,
                                        .filledQuantity = std::nullopt,
                                        .remainingQuantity = std::numeric_limits<double>::infinity(),
                                        .averagePrice = std::nullopt}};
    order.orderChainId = "chain \"9\"";
    order.quantity = 100.0;
    // JSON has no number for NaN or for the leg's infinity, so both put non-finite values through
    // the writer.
    order.limitPrice = std::nan("");
    order.averagePrice = 0.25;
    order.rejectReason = "Größe | zu klein";
    order.instruments = R"([{"symbol":"AAPL"}])";
    order.createdTime = 1;
    order.modifiedTime = 2;
    order.lastFillTime = 3;
    // The golden file ends with a line break that the writer itself does not produce.
    EXPECT_EQ(order_to_pretty_json(order) + "\n",
              read_file(std::string(TARNWICK_TEST_DATA) + "/golden/order.json"));
}

TEST(OrderJson, EmptyOrderWritesAllKeysAsNull) {
    const std::string json = order_to_pretty_json(Order{});
    EXPECT_NE(json.find("\"legs\": null"), std::string::npos);
    EXPECT_EQ(json.find("createdTime"), std::string::npos);
    EXPECT_EQ(json.find("instruments"), std::string::npos);
    // An absent string must print as null, never as an empty string.
    EXPECT_EQ(json.find(": \"\""), std::string::npos);
    std::size_t nulls = 0;
    // Legs are null here, so no nested keys add to the count: 24 is the number of top-level keys
    // printed, and adding a key to the output changes it.
    for (std::size_t at = json.find("null"); at != std::string::npos; at = json.find("null", at + 1)) {
        ++nulls;
    }
    EXPECT_EQ(nulls, 24u);
}

TEST(ShortLocateStatusName, IsTheMemberName) {
    EXPECT_EQ(to_string(ShortLocateStatus::Pending), "Pending");
    EXPECT_EQ(to_string(ShortLocateStatus::Failed), "Failed");
}

}  // namespace
}  // namespace tarnwick
