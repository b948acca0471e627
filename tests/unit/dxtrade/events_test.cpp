// Golden event lists for decoded messages.
#include "dxtrade/wire/events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dxtrade/wire/frames.hpp"

namespace tarnwick::dxtrade {
namespace {

// With debugging off, parsing takes the one-pass path and the conversion adds no diagnostic lines
// to stderr.
const Decoding kQuiet{.debug = false};

// Runs a raw frame through both stages, parsing and conversion, and appends the events in message
// order. A message may add none, one or several events, so the tests check the total before they
// index into the list.
std::vector<BrokerEvent> events_of(std::string_view frame) {
    std::vector<BrokerEvent> events;
    for (auto& m : parse_atmosphere_frame(frame, kQuiet).messages) {
        // Conversion consumes the message, which is why the loop takes a mutable reference and
        // moves from it.
        for (auto& e : into_broker_events(std::move(m), kQuiet)) events.push_back(std::move(e));
    }
    return events;
}

// The event count follows the elements of the body, not their content: B has neither bid nor ask
// and still gives an event, while an empty array gives none.
TEST(Events, QuotesGiveOnePriceUpdateEach) {
    const auto events = events_of(
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},{"symbol":"B"},{"symbol":"C","ask":2}]})");
    ASSERT_EQ(events.size(), 3u);
    // std::get throws when the variant holds another type, so each of these lines also checks the
    // kind of event.
    EXPECT_EQ(std::get<event::PriceUpdate>(events[0]).quote.symbol, "A");
    EXPECT_EQ(std::get<event::PriceUpdate>(events[2]).quote.ask, 2.0);
    EXPECT_TRUE(events_of(R"({"type":"QUOTE","body":[]})").empty());
}

// Unlike quotes, an empty ORDERS or POSITIONS list still gives an event, since it tells the
// receiver that the account now holds nothing. The numeric accountId 5 arrives as the text "5".
// The two envelopes are joined by a bare bar without length prefixes.
TEST(Events, SnapshotsGiveOneEventEvenWhenEmpty) {
    const auto events = events_of(R"({"type":"ORDERS","accountId":"A1","body":[]})"
                                  "|"
                                  R"({"type":"POSITIONS","accountId":5,"body":[]})");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<event::Orders>(events[0]), (event::Orders{"A1", {}}));
    EXPECT_EQ(std::get<event::Positions>(events[1]), (event::Positions{"5", {}}));
}

// Of the two books only A, with modelFilter ORDER, becomes an event; B, with MM, is dropped. The
// market maker entry for N has no size and comes out with size 0.
TEST(Events, LadderKeepsOnlyOrderBooks) {
    const auto events = events_of(
        R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},)"
        R"("bids":[{"price":10.5,"size":3,"marketMakerTOs":[{"exchangeCode":"Q","size":2},{"exchangeCode":"N"}]}],)"
        R"("asks":[{"price":11,"size":1}]},{"orderBookSymbol":{"symbol":"B","modelFilter":"MM"}}]})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::DepthUpdate>(events[0]),
              (event::DepthUpdate{"A", {{10.5, 3, {{"Q", 2}, {"N", 0}}}}, {{11.0, 1, {}}}}));
}

// Each print becomes its own event carrying the symbol of its group: two for A and three for B
// make five, in wire order. A print without exchangeCode gets an empty string there.
TEST(Events, TimeAndSalesFlattenInOrder) {
    const auto events = events_of(
        R"({"type":"TIME_AND_SALE","body":[{"symbol":"A","list":[{"time":1,"price":1.5,"size":10,"exchangeCode":"Q","type":"T"},{"time":2,"price":2,"size":20}]},)"
        R"({"symbol":"B","list":[{"time":3,"price":3,"size":1},{"time":4,"price":4,"size":1},{"time":5,"price":5,"size":1}]}]})");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(std::get<event::TimeAndSale>(events[0]),
              (event::TimeAndSale{"A", "Q", 1, 1.5, 10.0}));
    EXPECT_EQ(std::get<event::TimeAndSale>(events[1]), (event::TimeAndSale{"A", "", 2, 2.0, 20.0}));
    EXPECT_EQ(std::get<event::TimeAndSale>(events[4]).symbol, "B");
}

// Six envelopes in one frame give one event each, so the index of an event is the position of its
// envelope in the frame.
TEST(Events, AccountsRejectionsRoutesAndSettings) {
    const auto events = events_of(
        R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":1,"accountCode":"C1","paperMoney":false}]}})"
        "|"
        R"({"type":"MESSAGE","body":[{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"R","symbol":"S","orderKey":"K"}}]})"
        "|"
        R"({"type":"RAZI_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":"SMART"}}}})"
        "|"
        R"({"type":"USER_SETTINGS","body":{"settings":{"k":"v"}}})"
        "|"
        R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["D1","D2"]}})"
        "|"
        R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A2"}})");
    ASSERT_EQ(events.size(), 6u);
    // The numeric id 1 becomes text, fields missing from the record stay nullopt, and so does the
    // current account, because the body has no currentAccount.
    EXPECT_EQ(
        std::get<event::Accounts>(events[0]),
        (event::Accounts{{Account{"1", "C1", false, std::nullopt, std::nullopt, std::nullopt}},
                         std::nullopt}));
    EXPECT_EQ(std::get<event::OrderRejection>(events[1]), (event::OrderRejection{"K", "S", "R"}));
    EXPECT_EQ(std::get<event::DefaultRoutes>(events[2]).routes.at("A1").at("STOCK"), "SMART");
    EXPECT_EQ(std::get<event::UserSettings>(events[3]).settings.at("k"), "v");
    EXPECT_EQ(std::get<event::ShortLocateDestinations>(events[4]).destinations,
              (std::vector<std::string>{"D1", "D2"}));
    EXPECT_EQ(std::get<event::AccountSwitched>(events[5]).account_id, "A2");
}

TEST(Events, UnhandledGivesNothingAndLogsACutBodyWhenDebugging) {
    // With its two quotes the body is 302 characters long. The log keeps the first 200, which are
    // the opening quote and 199 x, and the closing quote is cut off.
    const std::string long_text(300, 'x');
    for (const bool debug : {false, true}) {
        ::testing::internal::CaptureStderr();
        // Conversion does the logging, so this call has to sit between starting the stderr capture
        // and fetching it.
        const auto events = into_broker_events(message::Unhandled{"ODD", "\"" + long_text + "\""},
                                               Decoding{.debug = debug});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(
            log,
            debug ? "[ws] Unhandled message type=ODD body=\"" + std::string(199, 'x') + "\n" : "");
    }
}

}  // namespace
}  // namespace tarnwick::dxtrade
