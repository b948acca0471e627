// Decoding message bodies by type: the strict rules of each wire record, the ORDERS
// completion steps and the fallback to Unhandled.
#include <gtest/gtest.h>

#include <string>

#include "dxtrade/wire/frames.hpp"
#include "support/json.hpp"
#include "tests/support/case_name.hpp"

namespace tarnwick::dxtrade {
namespace {

// The one message a frame holding a single envelope decodes to.
DxTradeMessage decode(const std::string& type, const std::string& body,
                      const std::string& account = "null") {
    // Both arguments are pasted in as raw JSON, so a text account id has to bring its own quotes,
    // as in "\"A\"".
    auto frame = parse_atmosphere_frame(R"({"type":")" + type + R"(","accountId":)" + account +
                                        R"(,"body":)" + body + "}");
    EXPECT_EQ(frame.messages.size(), 1u) << type << " " << body;
    if (frame.messages.empty()) return message::Unhandled{"<none>", ""};
    return std::move(frame.messages.front());
}

// True when the envelope was read but its body was not turned into a typed message.
bool unhandled(const DxTradeMessage& m) { return std::holds_alternative<message::Unhandled>(m); }

struct BodyCase {
    std::string type;
    std::string body;
    // Whether the body decodes to the message of its own type; false expects Unhandled.
    bool readable;
};

class BodyRules : public ::testing::TestWithParam<BodyCase> {};

// A refused body must not lose the message: it comes back as Unhandled under the type it had on
// the wire.
TEST_P(BodyRules, ReadOrFallBackToUnhandled) {
    const auto& c = GetParam();
    const auto m = decode(c.type, c.body);
    EXPECT_EQ(!unhandled(m), c.readable) << c.type << " " << c.body;
    if (unhandled(m)) {
        EXPECT_EQ(std::get<message::Unhandled>(m).msg_type, c.type);
    }
}

// Numbers in quotes are refused, as are fractions in integer fields such as volume 100.5, and
// 3000000000 for precision, which exceeds the 32-bit signed maximum of 2147483647. One bad element
// refuses the whole array, as version 1.5 does behind a good order. A missing key and a null
// differ: ACCOUNTS accepts {} but not a null availableAccounts. Types are case-sensitive, so
// "orders" is unknown. ACCOUNT_SWITCHED with a numeric id is readable, but its id stays empty.
INSTANTIATE_TEST_SUITE_P(
    Wire, BodyRules,
    ::testing::Values(
        BodyCase{"ORDERS", "[]", true}, BodyCase{"ORDERS", "{}", false},
        BodyCase{"ORDERS", R"([{"orderId":1},{"version":1.5}])", false},
        BodyCase{"POSITIONS", R"([{"quantity":"1"}])", false},
        BodyCase{"ACCOUNTS", R"({"availableAccounts":[{"accountCode":"x"}]})", false},
        BodyCase{"ACCOUNTS", R"({"availableAccounts":null})", false},
        BodyCase{"ACCOUNTS", R"({})", true}, BodyCase{"ACCOUNT_METRICS", R"({})", false},
        BodyCase{"ACCOUNT_METRICS", R"({"allMetrics":null})", false},
        BodyCase{"ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})", false},
        BodyCase{"ACCOUNT_METRICS", R"({"allMetrics":{}})", true},
        BodyCase{"QUOTE", R"([{"symbol":"A","date":1.5}])", false},
        BodyCase{"QUOTE", R"([{"symbol":"A","bid":"1"}])", false},
        BodyCase{"QUOTE", R"({"symbol":"A"})", false},
        BodyCase{"TRADE", R"([{"symbol":"A","volume":100.5}])", false},
        BodyCase{"TRADE", R"([{"symbol":"A","volume":100,"quantity":null}])", true},
        BodyCase{"TRADE", R"([{"symbol":"A","lastDirection":"1"}])", false},
        BodyCase{"SUMMARY", R"([{"symbol":"A","openInterest":1.5}])", false},
        BodyCase{"LADDER", R"([{"bids":[]}])", false},
        BodyCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A"}}])", false},
        BodyCase{
            "LADDER",
            R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]}])",
            false},
        BodyCase{
            "LADDER",
            R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1,"size":2,"marketMakerTOs":[{"size":1}]}]}])",
            false},
        BodyCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"size":1}]}])", false},
        BodyCase{"TIME_AND_SALE", R"([{"list":[]}])", false},
        BodyCase{"INSTRUMENTS", R"([{"precision":3000000000}])", false},
        BodyCase{"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})", false},
        BodyCase{"SHORT_LOCATE_DESTINATIONS", R"({})", true},
        BodyCase{"SHORT_LOCATE_ORDER", R"([{"symbol":"A"}])", false},
        BodyCase{"SHORT_LOCATE_QUOTE", R"({"symbol":"A"})", false},
        BodyCase{"SHORT_LOCATE_STATUS", R"({"id":"1","rate":"0.1"})", false},
        BodyCase{"RAZI_DEFAULT_BROKERAGE_ROUTING", R"({})", false},
        BodyCase{"USER_SETTINGS", R"({"settings":{"a":1}})", false},
        BodyCase{"USER_SETTINGS", R"({"settings":{"a":"1"}})", true},
        BodyCase{"MESSAGE", R"({"messageCategory":"TRADE_LOG"})", false},
        BodyCase{"ACCOUNT_SWITCHED", R"({"accountId":42})", true}, BodyCase{"orders", "[]", false},
        BodyCase{"UNKNOWN", R"({"b":1,"a":2})", false}),
    testing_support::named_by([](const BodyCase& c) { return c.type + " " + c.body; }));

// The kept body is written anew, not copied: spaces go and keys are sorted, so "a" comes before
// "b" although the input had it last.
TEST(Dispatch, UnhandledKeepsTheBodyAsCompactJson) {
    const auto m = decode("UNKNOWN", R"({ "b" : [1, 2.5], "a" : null })");
    EXPECT_EQ(std::get<message::Unhandled>(m),
              (message::Unhandled{"UNKNOWN", R"({"a":null,"b":[1,2.5]})"}));
    // An envelope without a body is treated as if the body were null, which ORDERS refuses.
    const auto f = parse_atmosphere_frame(R"({"type":"ORDERS"})");
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(std::get<message::Unhandled>(f.messages[0]), (message::Unhandled{"ORDERS", "null"}));
}

// The id comes from the body alone: B2 is taken although the envelope says A. A number in its
// place, or a body that is not an object, gives an empty id instead of Unhandled, so a receiver
// has to expect "".
TEST(Dispatch, AccountSwitchedTakesOnlyAStringId) {
    EXPECT_EQ(std::get<message::AccountSwitched>(
                  decode("ACCOUNT_SWITCHED", R"({"accountId":"B2"})", "\"A\""))
                  .account_id,
              "B2");
    EXPECT_EQ(std::get<message::AccountSwitched>(decode("ACCOUNT_SWITCHED", R"({"accountId":42})"))
                  .account_id,
              "");
    EXPECT_EQ(std::get<message::AccountSwitched>(decode("ACCOUNT_SWITCHED", "[1]")).account_id, "");
}

// Ids may be text or numbers on the wire and are text afterwards: 7, 8 and 123 become "7", "8" and
// "123". The current account is carried on its own and need not appear in the available list, as 7
// shows.
TEST(Dispatch, AccountsAndMetricsCarryTheirRecords) {
    const auto accounts = std::get<message::Accounts>(decode(
        "ACCOUNTS",
        R"({"currentAccount":{"id":7,"paperMoney":true},"availableAccounts":[{"id":"A","currency":"USD"},{"id":8}]})"));
    ASSERT_EQ(accounts.accounts.size(), 2u);
    EXPECT_EQ(accounts.accounts[0].id, "A");
    EXPECT_EQ(accounts.accounts[1].id, "8");
    // Asserted before the dereferences below, which need a value to be present.
    ASSERT_TRUE(accounts.current);
    EXPECT_EQ(accounts.current->id, "7");
    EXPECT_EQ(accounts.current->paperMoney, true);

    const auto metrics = std::get<message::AccountMetrics>(
        decode("ACCOUNT_METRICS", R"({"allMetrics":{"equity":100,"openPl":-2.5}})", "123"));
    // The body has no account id, so this one comes from the envelope.
    EXPECT_EQ(metrics.account_id, "123");
    EXPECT_EQ(metrics.metrics.equity, 100.0);
    EXPECT_EQ(metrics.metrics.openPl, -2.5);
}

TEST(Dispatch, NumericIdsKeepTheirValueWhateverTheirLength) {
    const auto accounts = std::get<message::Accounts>(decode(
        "ACCOUNTS",
        R"({"availableAccounts":[{"id":184467440337095.1616},{"id":1.5},{"id":18446744073709551615},{"id":123456789012345678901}]})"));
    ASSERT_EQ(accounts.accounts.size(), 4u);
    EXPECT_EQ(accounts.accounts[0].id, "184467440337095.16");
    EXPECT_EQ(accounts.accounts[1].id, "1.5");
    EXPECT_EQ(accounts.accounts[2].id, "18446744073709551615");
    EXPECT_EQ(accounts.accounts[3].id, "1.2345678901234568e20");
}

// Covers the mapping of different wire records onto PriceQuote, and which elements are left out on
// the way.
TEST(Dispatch, MarketDataRecords) {
    const auto quotes = std::get<message::Quotes>(decode(
        "QUOTE",
        R"([{"bid":1,"ask":2},{"symbol":"X","markPrice":10.5},{"symbol":"Y","bid":1,"ask":2,"date":5}])"));
    // Three elements give two quotes: the first has prices but no symbol and is dropped without
    // making the body unreadable.
    ASSERT_EQ(quotes.quotes.size(), 2u);
    // Quotes fill the fourth field from markPrice, while trades below fill the same field from
    // last.
    EXPECT_EQ(quotes.quotes[0],
              (PriceQuote{"X", std::nullopt, std::nullopt, 10.5, std::nullopt, std::nullopt}));
    EXPECT_EQ(quotes.quotes[1], (PriceQuote{"Y", 1.0, 2.0, std::nullopt, 5, std::nullopt}));

    const auto trades = std::get<message::Trades>(decode(
        "TRADE",
        R"([{"symbol":"T","last":3.5,"volume":100,"time":9,"quantity":5,"lastDirection":1}])"));
    // The wire's time and volume land in the last two fields; quantity and lastDirection are read
    // but do not appear in the result.
    EXPECT_EQ(trades.quotes.at(0), (PriceQuote{"T", std::nullopt, std::nullopt, 3.5, 9, 100}));

    // The body itself is readable, but a summary with nothing beyond a symbol and dayHigh gives no
    // quote.
    EXPECT_TRUE(std::get<message::Summaries>(decode("SUMMARY", R"([{"symbol":"S","dayHigh":2}])"))
                    .quotes.empty());

    const auto ladder = std::get<message::Ladder>(decode(
        "LADDER",
        R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1.5,"size":3,"marketMakerTOs":[{"exchangeCode":"Q"}]}]}])"));
    ASSERT_EQ(ladder.books.size(), 1u);
    EXPECT_TRUE(ladder.books[0].bids.empty());
    // A market maker entry without a size gets 0, while the price and size of the level itself are
    // required.
    EXPECT_EQ(ladder.books[0].asks.at(0), (LadderLevelWire{1.5, 3, {{"Q", 0}}}));

    const auto instruments =
        std::get<message::Instruments>(decode("INSTRUMENTS", R"([{"id":42,"symbol":"I"}])"));
    EXPECT_EQ(instruments.instruments.at(0).id, "42");
}

// read_message decodes a body that follows "type" in the envelope's own pass; it must give
// what reading the envelope and then its body gives, in every key order and on every failure.
TEST(SinglePass, MatchesEnvelopeThenBody) {
    // The order of keys matters here: a body before "type" is met before its kind is known, and an
    // accountId after an ORDERS body arrives when the orders are already decoded. The array form
    // gives type, account and body by position. Each text has to lead both routes to the same
    // outcome, whether that is a message, Unhandled or an error.
    const std::string cases[] = {
        R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"A","bid":1.5,"ask":2,"date":7}]})",
        R"({"body":[{"symbol":"A","bid":1.5}],"type":"QUOTE"})",
        R"(["TRADE",null,[{"symbol":"T","last":3.5,"volume":100,"time":9}]])",
        R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"createdTime":1700000000000,"timeInForce":"DAY"}]})",
        R"({"type":"ORDERS","body":[{"orderId":1,"quantity":-3}],"accountId":"A9"})",
        R"({"type":"ORDERS","body":[{"orderId":1}],"accountId":null})",
        R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":1}},"accountId":123})",
        R"({"type":"POSITIONS","accountId":"P","body":[{"quantity":2}]})",
        R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,"marketMakerTOs":[{"exchangeCode":"Q","size":1}]}]}]})",
        R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B2"}})",
        R"({"type":"ACCOUNT_SWITCHED","body":"B2"})",
        R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r","symbol":"S","orderKey":"k"}}]})",
        R"({"type":"UNKNOWN","body":{ "b" : [1, 2.5], "a" : null }})",
        // Bodies their branch refuses: Unhandled with the untouched body.
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1"}]})",
        R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A"}}],"accountId":"x"})",
        R"({"type":"ORDERS","body":{}})",
        // Envelopes that fail after or inside a body that reads well.
        R"({"type":"QUOTE","body":[],"body":[]})",
        R"({"type":"QUOTE","body":[],"type":"TRADE"})",
        R"({"type":"QUOTE","body":[]} x)",
        R"({"type":"QUOTE","body":[],"extra":tru})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1}})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,}]})",
        R"({"body":[]})",
        R"(["QUOTE",null,[],1])",
    };
    for (const std::string& text : cases) {
        // Owns the copy that both readers work on, so it has to live until the comparisons are
        // done.
        json::PaddedBuffer buffer;
        const std::string_view copy = buffer.assign(text);
        // Tells the readers how many bytes from the start of the copy they may touch, which with
        // padding can reach past the end of the text.
        const std::size_t readable = buffer.readable_from(copy.data());
        auto single = read_message(copy, readable);
        auto envelope = read_envelope(copy, readable);
        // A placeholder only: one of the two branches below always replaces it.
        Result<DxTradeMessage> twice = fail(Error::json("no envelope"));
        if (envelope) {
            // The second step runs only on a readable envelope; otherwise the envelope's own error
            // stands as the result of this route.
            twice = into_message(std::move(*envelope));
        } else {
            twice = fail(std::move(envelope.error()));
        }
        // Must stop on a mismatch, because the lines below read a value or an error from both
        // results.
        ASSERT_EQ(single.has_value(), twice.has_value()) << text;
        if (single) {
            EXPECT_EQ(*single, *twice) << text;
        } else {
            // The error texts are compared too, so a change to the wording or the reported details
            // on one route has to be made on the other.
            EXPECT_EQ(single.error().text(), twice.error().text()) << text;
        }
    }
}

// The order is decoded before its account id is known, so the missing account can only be filled
// in once the envelope has been read to its end. Both the message and the order must carry A9.
TEST(SinglePass, CompletesOrdersWithAnAccountIdThatFollowsTheBody) {
    const std::string text = R"({"type":"ORDERS","body":[{"orderId":1}],"accountId":"A9"})";
    json::PaddedBuffer buffer;
    const std::string_view copy = buffer.assign(text);
    auto message = read_message(copy, buffer.readable_from(copy.data()));
    ASSERT_TRUE(message);
    const auto& orders = std::get<message::Orders>(*message);
    EXPECT_EQ(orders.account_id, "A9");
    EXPECT_EQ(orders.orders.at(0).account, "A9");
}

// The order and account are raw JSON for decode(), and the expected order lists only what
// completion or the input itself should leave in the compared fields.
struct Completion {
    std::string order;
    std::string account;
    Order expected;
};

class OrderCompletion : public ::testing::TestWithParam<Completion> {};

// Starts from a default Order and lets the callable set a few fields, so a case names only what
// differs from an empty order.
Order with(auto set) {
    Order o;
    set(o);
    return o;
}

// A value the order brings along is never replaced: account X stays although the envelope says
// 123, and tif GTC stays although timeInForce says DAY.
TEST_P(OrderCompletion, FillsOnlyAbsentFields) {
    const auto& c = GetParam();
    const auto orders = std::get<message::Orders>(decode("ORDERS", "[" + c.order + "]", c.account));
    ASSERT_EQ(orders.orders.size(), 1u);
    Order actual = orders.orders[0];
    // These are the inputs that completion derives from. They are cleared so that the comparison
    // covers only the derived fields and the expected orders need not repeat the inputs.
    actual.instruments.reset();
    actual.createdTime.reset();
    actual.modifiedTime.reset();
    actual.lastFillTime.reset();
    actual.quantity.reset();
    actual.timeInForce.reset();
    EXPECT_EQ(actual, c.expected) << c.order;
}

// The side follows the sign of the quantity: -5 gives SELL, 0 gives BUY, and no quantity gives no
// side. The instrument is the smallest key in byte order, so AAPL wins over MSFT and over the
// lowercase aapl, whatever the wire order. Millisecond times are cut to whole seconds:
// 1704164645678 ends in 05Z and loses 678 ms. For transactionTime the order's own value comes
// first, then lastFillTime, then modifiedTime, so 1000 beats 2000 and gives 00:00:01Z.
INSTANTIATE_TEST_SUITE_P(
    Orders, OrderCompletion,
    ::testing::Values(
        Completion{R"({"quantity":-5})", "null", with([](Order& o) { o.side = "SELL"; })},
        Completion{R"({"quantity":0})", "null", with([](Order& o) { o.side = "BUY"; })},
        Completion{R"({})", "null", Order{}},
        Completion{R"({})", "123", with([](Order& o) { o.account = "123"; })},
        Completion{R"({"account":"X"})", "\"123\"", with([](Order& o) { o.account = "X"; })},
        Completion{R"({"instruments":{"MSFT":1,"AAPL":2,"aapl":3}})", "null",
                   with([](Order& o) { o.instrument = "AAPL"; })},
        Completion{R"({"instruments":{}})", "null", Order{}},
        Completion{R"({"instruments":["A"]})", "null", Order{}},
        Completion{R"({"tif":"GTC","timeInForce":"DAY"})", "null",
                   with([](Order& o) { o.tif = "GTC"; })},
        Completion{R"({"timeInForce":"DAY"})", "null", with([](Order& o) { o.tif = "DAY"; })},
        Completion{R"({"createdTime":1704164645678})", "null",
                   with([](Order& o) { o.issueTime = "2024-01-02T03:04:05Z"; })},
        Completion{R"({"lastFillTime":1000,"modifiedTime":2000})", "null",
                   with([](Order& o) { o.transactionTime = "1970-01-01T00:00:01Z"; })},
        Completion{R"({"modifiedTime":2000})", "null",
                   with([](Order& o) { o.transactionTime = "1970-01-01T00:00:02Z"; })},
        Completion{R"({"transactionTime":"T","modifiedTime":2000})", "null",
                   with([](Order& o) { o.transactionTime = "T"; })}),
    testing_support::named_by([](const Completion& c) { return c.order + " " + c.account; }));

// The elements are tried in order: the first has the wrong category, the second an empty reason,
// the third qualifies, and the fourth comes too late although it would qualify as well.
TEST(PlatformMessage, FirstRejectionWithAReasonWins) {
    const std::string body =
        R"([{"messageCategory":"INFO","parametersTO":{"orderStatus":"REJECTED","rejectReason":"x"}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"","symbol":"A"}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No funds","symbol":"B","orderKey":5,"orderCode":"C9"}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"later","orderKey":"K"}}])";
    ::testing::internal::CaptureStderr();
    // The rejection is logged while the message is decoded, so the capture has to enclose this
    // call.
    const auto m = decode("MESSAGE", body);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The key C9 comes from orderCode, which stands beside a numeric orderKey. The next check has
    // no orderCode and takes the text orderKey K.
    EXPECT_EQ(std::get<message::OrderRejected>(m), (message::OrderRejected{"C9", "B", "No funds"}));
    EXPECT_NE(log.find("[ws] ORDER REJECTED: symbol=B reason=No funds\n"), std::string::npos)
        << log;

    EXPECT_EQ(
        std::get<message::OrderRejected>(
            decode(
                "MESSAGE",
                R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r","orderKey":"K"}}])"))
            .order_key,
        "K");
    // FILLED is no rejection even with a reason given, and the stray 5 is valid JSON, so the
    // envelope survives as Unhandled. The case below differs because "tru" is not JSON at all.
    EXPECT_TRUE(unhandled(decode(
        "MESSAGE",
        R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"r"}}, 5])")));
    // A malformed element after the rejection makes the whole envelope unreadable.
    EXPECT_TRUE(
        parse_atmosphere_frame(
            R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}, tru]})")
            .messages.empty());
}

// A missing root or a missing suggests list gives an empty result and not an error, so a caller
// cannot tell them from a search without hits. A wrongly typed field in one suggestion fails the
// whole answer.
TEST(SymbolSearch, ReadsSuggests) {
    const auto root = read_symbol_search_answer(
        R"({"root":{"suggests":[{"id":5,"name":"Apple","tickSize":0.01},{"id":"X"}]}})");
    // The streamed error is evaluated only when the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(root) << root.error().text();
    ASSERT_EQ(root->suggests.size(), 2u);
    // Numeric and text ids both end up as text here too.
    EXPECT_EQ(root->suggests[0].id, "5");
    EXPECT_EQ(root->suggests[0].tickSize, 0.01);
    EXPECT_EQ(root->suggests[1].id, "X");
    EXPECT_TRUE(read_symbol_search_answer(R"({"root":{}})")->suggests.empty());
    EXPECT_TRUE(read_symbol_search_answer("{}")->suggests.empty());
    EXPECT_FALSE(read_symbol_search_answer(R"({"root":{"suggests":[{"tickSize":"1"}]}})"));
}

}  // namespace
}  // namespace tarnwick::dxtrade
