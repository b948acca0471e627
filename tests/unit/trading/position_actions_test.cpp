// Closes and cancels as the rules decide them from the account's positions and orders, for
// both brokers: what reaches the broker handle, and each refusal that sends nothing.
#include "trading/position_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connectors/connect.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/fake_broker.hpp"

namespace tarnwick::trading {
namespace {

using testing_support::named_by;

const Capabilities& of(BrokerType broker) { return connectors::capabilities(broker); }

// A negative quantity is a short position and zero a flat one.
Position position(std::string symbol, double quantity, std::optional<std::string> code,
                  std::optional<std::string> instrument_id = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    // The key exists only when a code or an instrument id is given. A call with neither leaves
    // positionKey empty, while a call with only an id gives a key whose code is empty. The cases
    // below need both shapes: half a close must work without a key, and a whole dxtrade close must
    // be refused when the key has no code.
    if (code || instrument_id) p.positionKey = PositionKey{std::move(instrument_id), code};
    return p;
}

// What the plan makes the handle do.
std::vector<std::string> calls_of(const ClosePlan& plan) {
    // The test keeps its own shared pointer to the broker, so the recorded calls can be read back
    // after the handle has sent the plan. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    auto broker = std::make_shared<fakes::FakeBroker>();
    const fakes::FakeHandle handle(broker);
    EXPECT_TRUE(send_close(handle, plan).has_value());
    return broker->calls;
}

// One row of the table: the account's positions, whether half or all is to be closed, and the one
// outcome expected.
struct CloseCase {
    const char* name;
    std::vector<Position> positions;
    bool half;
    BrokerType broker;
    // The handle's one call, or the refusal's text.
    std::string call;
    // A non-empty text selects the refusal branch of the test, and `call` is then not looked at. A
    // row that expects a call must leave this empty.
    std::string refusal;
};

class PlanClose : public ::testing::TestWithParam<CloseCase> {};

// The symbol asked for is AAPL in each row, so a row varies only the positions, the size of the
// close and the broker.
TEST_P(PlanClose, SendsWhatTheRulesSayOrRefuses) {
    const CloseCase& c = GetParam();
    const auto plan = plan_close(c.positions, "AAPL", c.half, of(c.broker));
    if (!c.refusal.empty()) {
        // The streamed message is evaluated only when the assertion fails, which is when a plan
        // exists; dereferencing it here is therefore valid. The same holds for plan.error() in the
        // ASSERT_TRUE below.
        ASSERT_FALSE(plan.has_value()) << calls_of(*plan).front();
        EXPECT_EQ(plan.error().kind(), Error::Kind::InvalidInput);
        EXPECT_EQ(plan.error().text(), c.refusal);
        return;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    EXPECT_EQ(plan->symbol, "AAPL");
    // ElementsAre with one element also fixes the count: a second call to the broker fails the
    // test, even if the first is right.
    EXPECT_THAT(calls_of(*plan), ::testing::ElementsAre(c.call));
}

// Ten halves exactly to 5, while the 7 of the short halves to 3.5 and shows the rounding. Both
// carry the same position code, so the case that holds the two together shows that entries are
// counted as they stand, neither merged by code nor netted to 3.
const Position kLong = position("AAPL", 10, "P-AAPL", "I-1");
const Position kShort = position("AAPL", -7, "P-AAPL", "I-1");

// Half is rounded down to whole units: 10 gives 5, 7 gives 3, and both 1 and 1.5 give 0, which is
// refused. A whole close keeps its fraction, as 0.5 does. On dxtrade a whole close goes by
// position code and half goes as a CLOSING order; on ibkr both would be plain opposite orders, and
// the instrument id of kShort is not passed on.
INSTANTIATE_TEST_SUITE_P(
    Closes, PlanClose,
    ::testing::Values(
        CloseCase{"dxtrade whole by position code",
                  {kLong},
                  false,
                  BrokerType::dxtrade,
                  "close_position P-AAPL AAPL",
                  ""},
        CloseCase{"dxtrade half of a long position: a closing sell",
                  {kLong},
                  true,
                  BrokerType::dxtrade,
                  "place_order AAPL SELL 5 MARKET limit=- stop=- DAY effect=CLOSING instrument=I-1",
                  ""},
        CloseCase{"dxtrade half of a short position rounds down",
                  {kShort},
                  true,
                  BrokerType::dxtrade,
                  "place_order AAPL BUY 3 MARKET limit=- stop=- DAY effect=CLOSING instrument=I-1",
                  ""},
        CloseCase{"dxtrade half needs no position code",
                  {position("AAPL", 4, std::nullopt)},
                  true,
                  BrokerType::dxtrade,
                  "place_order AAPL SELL 2 MARKET limit=- stop=- DAY effect=CLOSING instrument=-",
                  ""},
        CloseCase{"ibkr whole short: a buy for all of it, no effect",
                  {kShort},
                  false,
                  BrokerType::ibkr,
                  "place_order AAPL BUY 7 MARKET limit=- stop=- DAY effect=- instrument=-",
                  ""},
        CloseCase{"ibkr fractional whole",
                  {position("AAPL", 0.5, std::nullopt)},
                  false,
                  BrokerType::ibkr,
                  "place_order AAPL SELL 0.5 MARKET limit=- stop=- DAY effect=- instrument=-",
                  ""},
        CloseCase{"flat positions and other symbols are not the position",
                  {position("MSFT", 3, "P-MSFT"), position("AAPL", 0, "P-OLD"), kLong},
                  false,
                  BrokerType::dxtrade,
                  "close_position P-AAPL AAPL",
                  ""},
        CloseCase{"no position",
                  {position("MSFT", 3, "P-MSFT")},
                  false,
                  BrokerType::ibkr,
                  "",
                  "no open position in \"AAPL\""},
        CloseCase{"only a flat position",
                  {position("AAPL", 0, "P-AAPL")},
                  true,
                  BrokerType::dxtrade,
                  "",
                  "no open position in \"AAPL\""},
        CloseCase{"several positions",
                  {kLong, position("AAPL", 2, "P-AAPL-2")},
                  false,
                  BrokerType::dxtrade,
                  "",
                  "2 positions in \"AAPL\": close them one by one at the platform"},
        CloseCase{"several positions on ibkr too",
                  {kLong, kShort},
                  true,
                  BrokerType::ibkr,
                  "",
                  "2 positions in \"AAPL\": close them one by one at the platform"},
        CloseCase{"dxtrade whole without a position code",
                  {position("AAPL", 10, std::nullopt, "I-1")},
                  false,
                  BrokerType::dxtrade,
                  "",
                  "the position in \"AAPL\" has no position code to close it by"},
        CloseCase{"half of one unit",
                  {position("AAPL", -1, "P-AAPL")},
                  true,
                  BrokerType::dxtrade,
                  "",
                  "half of the position AAPL -1 rounds down to nothing"},
        CloseCase{"half of a fraction",
                  {position("AAPL", 1.5, std::nullopt)},
                  true,
                  BrokerType::ibkr,
                  "",
                  "half of the position AAPL 1.5 rounds down to nothing"}),
    named_by([](const CloseCase& c) { return std::string(c.name); }));

// Checks the plan's fields that the recorded calls do not fully show. `held` is the signed
// quantity before the close, so half of 10 still says 10, not 5. `side` is the opposite of the
// position and is filled in even for a whole dxtrade close, whose call names no side.
TEST(PlanClose, SaysTheHeldQuantityAndTheOutgoingSide) {
    const auto whole = plan_close(std::vector{kShort}, "AAPL", false, of(BrokerType::dxtrade));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->held, -7.0);
    EXPECT_EQ(whole->side, Side::buy);
    const auto half = plan_close(std::vector{kLong}, "AAPL", true, of(BrokerType::ibkr));
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->held, 10.0);
    EXPECT_EQ(half->side, Side::sell);
}

// Only the ids and the status differ between the orders here; instrument and side are fixed.
Order order(std::string id, std::optional<std::string> chain, std::string status) {
    Order o;
    o.orderId = std::move(id);
    o.orderChainId = std::move(chain);
    o.status = std::move(status);
    o.instrument = "MSFT";
    o.side = "BUY";
    return o;
}

// An order is found by its order id or its chain id on either broker, but the id sent depends on
// the broker. dxtrade gets the chain id, or the order id when there is no chain; ibkr gets the
// order id.
TEST(PlanCancel, CancelsByTheIdEachBrokerTakes) {
    const std::vector<Order> orders = {order("501", "C-501", "WORKING"),
                                       order("502", std::nullopt, "NEW")};
    struct Case {
        std::string asked;
        BrokerType broker;
        std::string call;
    };
    // Asking ibkr for C-501 finds the first order through its chain and sends 501, so the id typed
    // is not simply passed through.
    const Case cases[] = {
        {"501", BrokerType::dxtrade, "cancel_order ACC C-501"},
        {"C-501", BrokerType::dxtrade, "cancel_order ACC C-501"},
        {"502", BrokerType::dxtrade, "cancel_order ACC 502"},
        {"501", BrokerType::ibkr, "cancel_order ACC 501"},
        {"C-501", BrokerType::ibkr, "cancel_order ACC 501"},
    };
    for (const Case& c : cases) {
        const auto plan = plan_cancel(orders, c.asked, "ACC", of(c.broker));
        ASSERT_TRUE(plan.has_value()) << c.asked << ": " << plan.error().text();
        auto broker = std::make_shared<fakes::FakeBroker>();
        ASSERT_TRUE(send_cancel(fakes::FakeHandle(broker), "ACC", *plan).has_value());
        EXPECT_THAT(broker->calls, ::testing::ElementsAre(c.call)) << c.asked;
        // The plan carries the order that was found. Only "502" means the second entry; both "501"
        // and "C-501" lead to the first.
        EXPECT_EQ(plan->order.orderId, orders[c.asked == "502" ? 1 : 0].orderId);
    }
}

// An id that matches nothing and an id whose order is finished are refused with different texts.
TEST(PlanCancel, RefusesUnknownAndFinishedOrders) {
    const std::vector<Order> orders = {order("501", "C-501", "FILLED"),
                                       order("503", std::nullopt, "CANCELED")};
    // The id ends in an escape character, which the message must show as the four visible
    // characters \x1b instead of the raw byte.
    const auto unknown = plan_cancel(orders, "9\x1b", "ACC", of(BrokerType::dxtrade));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "no pending order with id \"9\\x1b\"");
    for (const char* id : {"501", "C-501", "503"}) {
        const auto finished = plan_cancel(orders, id, "ACC", of(BrokerType::ibkr));
        ASSERT_FALSE(finished.has_value()) << id;
        EXPECT_EQ(finished.error().kind(), Error::Kind::InvalidInput);
        // The message quotes the id as it was asked, so C-501 is named by its chain id and not as
        // 501. Only the start is compared; the wording after the colon is left open.
        EXPECT_THAT(finished.error().text(),
                    ::testing::StartsWith(fmt::format("order \"{}\" is not pending: ", id)));
    }
}

}  // namespace
}  // namespace tarnwick::trading
