// Short-locate conversions and status tables.
#include "dxtrade/wire/short_locate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dxtrade/wire/frames.hpp"

namespace tarnwick::dxtrade {
namespace {

using S = ShortLocateStatus;

// Orders and updates use separate vocabularies with a table each. In both, a text that is not
// recognised, the empty one included, becomes Pending rather than an error.
TEST(ShortLocateStatusTables, MapEveryDocumentedText) {
    // CANCELLED also ends up as Pending, so a cancelled order cannot be told from a waiting one by
    // its status.
    const std::pair<const char*, S> states[] = {{"PRICE_INQUIRED", S::Pending},
                                                {"LOCATE_OFFER_RECEIVED", S::Quoted},
                                                {"LOCATE_OFFER_ACCEPTED", S::Accepted},
                                                {"LOCATE_FILLED", S::Accepted},
                                                {"REJECTED", S::Failed},
                                                {"EXPIRED", S::Expired},
                                                {"CANCELLED", S::Pending},
                                                {"", S::Pending}};
    for (const auto& [text, status] : states)
        EXPECT_EQ(status_from_order_state(text), status) << text;

    // REJECTED is a failure but REJECTED_BY_USER is a decline, so the whole word has to match.
    // Case matters too: "quoted" is not QUOTED and falls to Pending.
    const std::pair<const char*, S> statuses[] = {{"PENDING", S::Pending},
                                                  {"SUBMITTED", S::Pending},
                                                  {"PROCESSING", S::Pending},
                                                  {"QUOTED", S::Quoted},
                                                  {"OFFER", S::Quoted},
                                                  {"AVAILABLE", S::Quoted},
                                                  {"ACCEPTED", S::Accepted},
                                                  {"FILLED", S::Accepted},
                                                  {"CONFIRMED", S::Accepted},
                                                  {"DECLINED", S::Declined},
                                                  {"REJECTED_BY_USER", S::Declined},
                                                  {"EXPIRED", S::Expired},
                                                  {"TIMEOUT", S::Expired},
                                                  {"FAILED", S::Failed},
                                                  {"REJECTED", S::Failed},
                                                  {"ERROR", S::Failed},
                                                  {"quoted", S::Pending},
                                                  {"OTHER", S::Pending}};
    for (const auto& [text, status] : statuses)
        EXPECT_EQ(status_from_update_status(text), status) << text;
}

TEST(ShortLocateOrder, ConvertsEachElement) {
    ShortLocateOrderWire wire;
    // The numeric id becomes text with its sign kept, "-7".
    wire.orderId = -7;
    wire.symbol = "GME";
    wire.provider = "P1";
    // Milliseconds since the epoch, written in UTC to the whole second: the trailing 678 is
    // dropped and 03:04:05 remains.
    wire.createdTime = 1704164645678;
    wire.state = "LOCATE_OFFER_RECEIVED";
    wire.requestedQuantity = 100;
    wire.offerQuantity = 50;
    wire.offerPrice = 0.05;
    wire.totalPrice = 2.5;
    // Read as a point in time, not a duration: 1000 ms becomes one second past the epoch.
    wire.expiresIn = 1000;
    // "NOW" must not show up in this result, because the record has a time of its own.
    EXPECT_EQ(to_request(wire, "NOW"),
              (ShortLocateRequest{"-7", "GME", "P1", "2024-01-02T03:04:05Z",
                                  ShortLocateQuote{"1970-01-01T00:00:01Z", 50, 0.05, 2.5}, 100,
                                  S::Quoted}));

    // An offer price without an offer quantity is not enough for a quote, and the missing creation
    // time is filled with the caller's text.
    ShortLocateOrderWire bare;
    bare.offerPrice = 1.0;
    const auto request = to_request(bare, "NOW");
    EXPECT_EQ(request.createdTime, "NOW");
    EXPECT_EQ(request.quote, std::nullopt);
}

// Updates may give the same fact under several names; the first half uses the fallbacks, the
// second adds the fields that win over them.
TEST(ShortLocateUpdate, BuildsTheRequestAndItsQuote) {
    ShortLocateUpdateBody body;
    body.requestId = "R1";
    body.rate = 0.02;
    body.quantity = 100;
    // The quote's total is worked out as 100 × 0.02 = 2.0, and the one quantity fills both the
    // quote and the request. With no status the request is Pending even though it holds a quote.
    const auto request = to_request(body, "NOW");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request,
              (ShortLocateRequest{"R1", "", "", "NOW", ShortLocateQuote{"", 100, 0.02, 2.0}, 100,
                                  S::Pending}));

    // "requestId" is still set, so this shows that `id` takes precedence. In the same way the
    // ready-made `expiresAt` text beats the numeric `expirationTime`.
    body.id = "I1";
    body.expiresAt = "given";
    body.expirationTime = 1000;
    body.createdTime = 2000;
    body.status = "FILLED";
    const auto second = to_request(body, "NOW");
    EXPECT_EQ(second->id, "I1");
    EXPECT_EQ(second->quote->expiresAt, "given");
    EXPECT_EQ(second->createdTime, "1970-01-01T00:00:02Z");
    EXPECT_EQ(second->status, S::Accepted);

    // A body with nothing set yields no request at all, which is why the result is optional.
    EXPECT_EQ(to_request(ShortLocateUpdateBody{}, "NOW"), std::nullopt);
}

// The decoder stamps records without a time of their own with the caller's clock.
std::int64_t fixed_now() { return 1'765'800'000'000; }

TEST(ShortLocateMessages, DecodeThroughTheDispatcher) {
    // A fixed clock makes the stamped times exact: 1765800000000 ms is noon UTC on 15 December
    // 2025.
    const Decoding decoding{.debug = false, .now_ms = &fixed_now};
    // Three messages in one frame, parted by "|". The first order's creation time of 0 counts as
    // missing, and the second's offer quantity of 0 means no quote despite its price of 3.
    const auto frame = parse_atmosphere_frame(
        R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":1,"state":"LOCATE_FILLED","createdTime":0},{"orderId":2,"offerQuantity":0,"offerPrice":3}]})"
        "|"
        R"({"type":"SHORT_LOCATE_QUOTE","body":{"requestId":"Q","availableQuantity":10,"ratePerShare":0.5}})"
        "|"
        R"({"type":"SHORT_LOCATE_REQUEST","body":{"symbol":"X"}})",
        decoding);
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(frame.messages.size(), 3u);
    const auto& orders = std::get<message::ShortLocateOrders>(frame.messages[0]).requests;
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].status, S::Accepted);
    EXPECT_EQ(orders[0].createdTime, "2025-12-15T12:00:00Z");
    EXPECT_EQ(orders[1].quote, std::nullopt);
    const auto& update = std::get<message::ShortLocateUpdate>(frame.messages[1]).request;
    // "availableQuantity" and "ratePerShare" stand in for the quantity and rate, and the total
    // follows as 10 × 0.5 = 5.0.
    EXPECT_EQ(update.quote, (ShortLocateQuote{"", 10, 0.5, 5.0}));
    EXPECT_EQ(update.createdTime, "2025-12-15T12:00:00Z");
    // This one is kept as Unhandled instead of being dropped, so the frame still counts three
    // messages.
    EXPECT_TRUE(std::holds_alternative<message::Unhandled>(frame.messages[2]));
}

}  // namespace
}  // namespace tarnwick::dxtrade
