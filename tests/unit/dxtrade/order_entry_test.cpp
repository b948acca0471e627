/*
 * Pins the exact text of the order and close-position bodies, the reading of an order given as
 * words, the wording of platform errors and the shape of generated ids. One helper builds a small
 * order with a fixed request id and another assembles the JSON it should give, so a table row
 * spells out only what differs. Bodies are compared as whole strings, so key order, number form
 * and left-out keys all count. Refusals come back inside the result and are checked by kind or by
 * a part of their text.
 */
#include "dxtrade/order_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace tarnwick::dxtrade {
namespace {

// The fixed id makes the "requestId" in the payload predictable. Time in force and position effect
// stay at the defaults of OrderRequest, which the expected texts take to be DAY and OPENING.
OrderRequest request(Side side, double quantity, OrderType type = OrderType::market) {
    OrderRequest r;
    r.symbol = "AAPL";
    r.side = side;
    r.quantity = quantity;
    r.type = type;
    r.client_order_id = "gwt-uid-1234-T";
    return r;
}

// A bare key and array without a trailing comma: whatever follows it must bring its own.
// "ratioQuantity" stays 1 whatever the order's quantity.
constexpr const char* kLeg =
    R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}])";

// Keys stand in alphabetical order, as the payload writes them. `middle` falls between "accountId"
// and "legs" and must end with a comma, while `tail` must start with one. The quantity is raw
// text, so that "0.0", "-0.0" and "100" can be told apart.
std::string expected(const std::string& middle, const std::string& quantity,
                     const std::string& side = "BUY", const std::string& type = "MARKET",
                     const std::string& account = "ACC", const std::string& legs = kLeg,
                     const std::string& tail = "") {
    return R"({"accountId":")" + account + R"(",)" + middle + legs + R"(,"orderSide":")" + side +
           R"(","orderType":")" + type + R"(","quantity":)" + quantity +
           R"(,"requestId":"gwt-uid-1234-T")" + tail + R"(,"timeInForce":"DAY"})";
}

TEST(OrderPayload, TableOfInputsAndTheJsonSent) {
    // Both prices are set whatever the type, so the rows show that the order type alone picks
    // which are sent: LIMIT writes 150.0, STOP_MARKET 149.5, STOP_LIMIT both and MARKET none.
    auto with_prices = [](OrderType type) {
        OrderRequest r = request(Side::buy, 10, type);
        r.limit_price = 150.0;
        r.stop_price = 149.5;
        return r;
    };
    // The id is text here but a number in the leg: "+12345" is sent as 12345. Text that does not
    // fit a signed 64-bit integer, such as 9223372036854775808 (one past the maximum), drops the
    // key and the order still goes through.
    auto with_id = [](std::string id) {
        OrderRequest r = request(Side::buy, 1);
        r.instrument_id = std::move(id);
        return r;
    };
    OrderRequest closing = request(Side::sell, 1);
    closing.position_effect = PositionEffect::closing;
    const struct {
        const char* name;
        OrderRequest input;
        // Without an account the order still carries "accountId", as an empty string.
        std::optional<std::string> account;
        // Empty in most rows, and then "additionalParameters" is not written at all.
        std::optional<std::string> route;
        // The sign comes from the side, not the input: buying -100 gives 100 and selling 100 gives
        // -100. Whole quantities are written as integers, except zero, which keeps its fraction
        // and its sign. 1e30 is capped at the largest signed 64-bit value.
        std::string json;
    } cases[] = {
        {"sell is negative", request(Side::sell, 100), "ACC", {}, expected("", "-100", "SELL")},
        {"buy is positive whatever the sign",
         request(Side::buy, -100),
         "ACC",
         {},
         expected("", "100")},
        {"fractional sell", request(Side::sell, 0.5), "ACC", {}, expected("", "-0.5", "SELL")},
        {"zero is a float", request(Side::buy, 0), "ACC", {}, expected("", "0.0")},
        {"zero sell is negative zero",
         request(Side::sell, 0),
         "ACC",
         {},
         expected("", "-0.0", "SELL")},
        {"saturates", request(Side::buy, 1e30), "ACC", {}, expected("", "9223372036854775807")},
        {"limit sends only the limit",
         with_prices(OrderType::limit),
         "ACC",
         {},
         R"({"accountId":"ACC",)" + std::string(kLeg) +
             R"(,"limitPrice":150.0,"orderSide":"BUY","orderType":"LIMIT","quantity":10,"requestId":"gwt-uid-1234-T","timeInForce":"DAY"})"},
        {"stop limit sends both",
         with_prices(OrderType::stop_limit),
         "ACC",
         {},
         R"({"accountId":"ACC",)" + std::string(kLeg) +
             R"(,"limitPrice":150.0,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":10,"requestId":"gwt-uid-1234-T","stopPrice":149.5,"timeInForce":"DAY"})"},
        {"stop market sends only the stop",
         with_prices(OrderType::stop_market),
         "ACC",
         {},
         R"({"accountId":"ACC",)" + std::string(kLeg) +
             R"(,"orderSide":"BUY","orderType":"STOP_MARKET","quantity":10,"requestId":"gwt-uid-1234-T","stopPrice":149.5,"timeInForce":"DAY"})"},
        {"market sends neither", with_prices(OrderType::market), "ACC", {}, expected("", "10")},
        {"route and no account", request(Side::buy, 1), std::nullopt, "SMART",
         expected(R"("additionalParameters":{"DXBRO_ROUTING":"SMART"},)", "1", "BUY", "MARKET",
                  "")},
        {"numeric instrument id",
         with_id("+12345"),
         "ACC",
         {},
         expected(
             "", "1", "BUY", "MARKET", "ACC",
             R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}])")},
        {"text instrument id is left out", with_id("abc"), "ACC", {}, expected("", "1")},
        {"empty instrument id is left out", with_id(""), "ACC", {}, expected("", "1")},
        {"instrument id beyond 64 bits is left out",
         with_id("9223372036854775808"),
         "ACC",
         {},
         expected("", "1")},
        {"position effect",
         closing,
         "ACC",
         {},
         expected("", "-1", "SELL", "MARKET", "ACC",
                  R"("legs":[{"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = order_payload(c.input, c.account, c.route);
        // Must be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(json) << json.error().display();
        EXPECT_EQ(*json, c.json);
    }
}

// The order as texts (the nine-argument place_order): only the platform's exact words are
// taken; anything else is refused before a payload exists.
TEST(OrderRequestFromTexts, TakesTheExactWordsAndRefusesTheRest) {
    struct Case {
        const char* side;
        const char* type;
        const char* tif;
        // No value means the caller gave no effect, which is accepted; a given word must match
        // exactly, so "OPEN" is refused where "CLOSING" is taken.
        std::optional<std::string> effect;
        const char* refusal;  // a part of the error text; empty when taken
    };
    const Case cases[] = {
        {"BUY", "MARKET", "DAY", std::nullopt, ""},
        {"SELL", "STOP_LIMIT", "IOC", "CLOSING", ""},
        {"sell", "MARKET", "DAY", std::nullopt, "expected \"BUY\" or \"SELL\""},
        {"Buy", "MARKET", "DAY", std::nullopt, "expected \"BUY\" or \"SELL\""},
        {"", "MARKET", "DAY", std::nullopt, "expected \"BUY\" or \"SELL\""},
        {"SELL ", "MARKET", "DAY", std::nullopt, "expected \"BUY\" or \"SELL\""},
        {"SHORT", "MARKET", "DAY", std::nullopt, "expected \"BUY\" or \"SELL\""},
        {"BUY", "limit", "DAY", std::nullopt, "Invalid order type \"limit\""},
        {"BUY", "MARKET", "GTD", std::nullopt, "Invalid order time in force \"GTD\""},
        {"BUY", "MARKET", "DAY", "OPEN", "Invalid order position effect \"OPEN\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + "/" + c.type + "/" + c.tif);
        // The limit price goes in with every row, MARKET included, and is kept in the request:
        // dropping prices that do not suit the type is left to the payload.
        const auto request = order_request_from_texts("AAPL", c.side, 100, c.type, 1.5,
                                                      std::nullopt, c.tif, c.effect, "7");
        if (*c.refusal == '\0') {
            ASSERT_TRUE(request) << request.error().display();
            // Turning the enums back into words proves that each text chose its own value.
            EXPECT_EQ(wire_name(request->side), c.side);
            EXPECT_EQ(wire_name(request->type), c.type);
            EXPECT_EQ(wire_name(request->tif), c.tif);
            EXPECT_EQ(request->limit_price, 1.5);
            EXPECT_EQ(request->instrument_id, "7");
            // No id is made up at this step.
            EXPECT_TRUE(request->client_order_id.empty());
            continue;
        }
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().kind(), Error::Kind::InvalidInput);
        EXPECT_NE(request.error().display().find(c.refusal), std::string::npos)
            << request.error().display();
    }
}

TEST(OrderPayload, TextThatIsNotUtf8IsInvalidInputAndNothingIsWritten) {
    OrderRequest bad = request(Side::buy, 1);
    // The byte 0xff never occurs in UTF-8. The escape ends at "P" because that is not a hex digit;
    // a letter from A to F there would be swallowed into it.
    bad.symbol = "AA\xffPL";
    auto json = order_payload(bad, "ACC", std::nullopt);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().kind(), Error::Kind::InvalidInput);
}

TEST(ClosePositionPayload, KeyLeavesOutAnAbsentAccount) {
    EXPECT_EQ(
        close_position_payload("ACC", "P1", "AAPL", "rid"),
        R"({"positionKey":{"accountId":"ACC","positionCode":"P1","symbol":"AAPL"},"requestId":"rid"})");
    // Here the key disappears, whereas an order without an account sends an empty one.
    EXPECT_EQ(close_position_payload(std::nullopt, "P1", "AAPL", "rid"),
              R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"rid"})");
}

TEST(PlatformError, TheErrorObjectAsTextAndNothingForOtherBodies) {
    struct Case {
        std::string body;
        // Text is expected only for a JSON object whose "errorCode" is present and not null; an
        // array holding such an object does not count.
        std::optional<std::string> text;
    };
    // Long enough to be cut at 2000 bytes: "E: " takes 3, so 1997 of the 3000 letters remain and
    // 1003 are reported as left over.
    const std::string long_description(3000, 'd');
    // The code may be a number, a null description counts as absent, and a control character is
    // shown as a visible escape so that it cannot act on a terminal.
    const Case cases[] = {
        {R"({"errorCode":"INSUFFICIENT_FUNDS","description":"Not enough buying power"})",
         "INSUFFICIENT_FUNDS: Not enough buying power"},
        {R"({"description":"first","errorCode":42,"details":[]})", "42: first"},
        {R"({"errorCode":"E"})", "E"},
        {R"({"errorCode":"E","description":null})", "E"},
        {R"({"errorCode":"E","description":"\u001b[2Jgone"})", "E: \\x1b[2Jgone"},
        {R"({"errorCode":"E","description":")" + long_description + "\"}",
         "E: " + std::string(1997, 'd') + "\u2026 (1003 more bytes)"},
        {R"({"errorCode":null,"orderId":7})", std::nullopt},
        {R"({"orderId":7})", std::nullopt},
        {R"([{"errorCode":"E"}])", std::nullopt},
        {R"("errorCode")", std::nullopt},
        {"errorCode: not JSON", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform_error(c.body), c.text) << c.body;
}

TEST(ClientOrderId, NumberInRangeAndSuffixKept) {
    // Four digits alone would let "0999" through, hence the range checks below.
    const std::regex shape("gwt-uid-([0-9]{4})-(.*)");
    for (int i = 0; i < 200; ++i) {
        std::smatch match;
        // Kept in a named string because the match holds iterators into it. An empty suffix still
        // leaves the hyphen, as in "gwt-uid-1234-".
        const std::string id = client_order_id(i % 2 ? "" : "track-id");
        ASSERT_TRUE(std::regex_match(id, match, shape)) << id;
        EXPECT_GE(std::stoi(match[1]), 1000);
        EXPECT_LE(std::stoi(match[1]), 9999);
        EXPECT_EQ(match[2], i % 2 ? "" : "track-id");
    }
    // The fixed 4 is the version of a random UUID, and the digit from 8 to b carries its variant
    // bits.
    EXPECT_TRUE(std::regex_match(
        random_uuid(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace tarnwick::dxtrade
