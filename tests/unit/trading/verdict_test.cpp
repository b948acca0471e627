// The verdict on an order, a cancel or a close, from sequences of events as both brokers
// send them: DXtrade's whole order lists and rejection messages, IBKR's single-order
// updates.
#include "trading/verdict.hpp"

#include <gtest/gtest.h>

namespace tarnwick::trading {
namespace {

using Action = Expectation::Action;

// Derives three broker ids from one: order("2", ...) has order id "2", chain id "chain-2" and code
// "code-2", so an event can name the order by any of them. Client order id and quantities keep
// their defaults.
Order order(std::string id, std::string symbol, std::string side, std::string status) {
    Order o;
    o.orderId = id;
    o.orderChainId = "chain-" + id;
    o.orderCode = "code-" + id;
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    o.status = std::move(status);
    return o;
}

// Leaves the status text alone, so a report can say WORKING and yet have 10 filled and 0
// remaining.
Order with_fill(Order o, double filled, double remaining) {
    o.filledQuantity = filled;
    o.remainingQuantity = remaining;
    return o;
}

Position position(std::string symbol, double quantity) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    return p;
}

// The complete flag keeps its default, so an order missing from this list counts as gone.
BrokerEvent orders(std::string account, std::vector<Order> list) {
    return event::Orders{std::move(account), std::move(list)};
}

// Orders that changed, as a broker whose events carry single orders sends them.
BrokerEvent updates(std::string account, std::vector<Order> list) {
    // Differs from orders() by the flag alone: when order 501 is being cancelled, a list holding
    // just order 600 means cancelled through orders() but unconfirmed through this one.
    return event::Orders{std::move(account), std::move(list), /*complete=*/false};
}

BrokerEvent positions(std::string account, std::vector<Position> list) {
    return event::Positions{std::move(account), std::move(list)};
}

// The code is the key a rejection is matched by: a client order id, an order code or an order id.
// With an empty code only the symbol is left, which is not enough.
BrokerEvent rejection(std::string code, std::string symbol, std::string reason) {
    return event::OrderRejection{std::move(code), std::move(symbol), std::move(reason)};
}

constexpr const char* kOurs = "C-ours";

// Our order as the platform reports it: it carries the client order id we sent.
Order ours(Order o) {
    // Later reports in a case may lack this id; they are then recognised by the broker ids learned
    // from the report that had it.
    o.clientOrderId = kOurs;
    return o;
}

// The market flag changes when a verdict is final: a working limit order is the answer, while a
// working market order is still followed to its fill.
Expectation placing(bool market = false) {
    Expectation e;
    e.action = Action::place;
    e.account_id = "A";
    e.symbol = "AAPL";
    e.market = market;
    e.client_order_id = kOurs;
    return e;
}

// A broker that names our order by the order id its answer gave (IBKR).
Expectation placed_as(std::string order_id) {
    // The client order id stays set from placing(), but the events in these cases do not carry it,
    // so the order id has to make the match.
    Expectation e = placing();
    e.order_id = std::move(order_id);
    return e;
}

// One sequence of events and the verdict it must give. The order id is empty when the verdict
// holds no order, as when a rejection arrives without any report of the order.
struct Case {
    std::string name;
    Expectation expected;
    std::vector<BrokerEvent> events;
    Outcome outcome;
    bool final;
    std::optional<std::string> order_id;
    std::optional<std::string> reason;
};

// A mismatch does not stop the run, so each wrong field is reported under the name of its case.
void check(const Case& c) {
    const Verdict verdict = judge(c.expected, c.events);
    EXPECT_EQ(outcome_name(verdict.outcome), outcome_name(c.outcome)) << c.name;
    EXPECT_EQ(verdict.final, c.final) << c.name;
    // The verdict may hold no order, so that is tested before the id is read.
    EXPECT_EQ(verdict.order ? verdict.order->orderId : std::nullopt, c.order_id) << c.name;
    EXPECT_EQ(verdict.reason, c.reason) << c.name;
}

TEST(Verdict, PlacedOrder) {
    // Has the symbol and side of our order but no client order id, so matching on symbol and side
    // would wrongly accept it.
    const Order other = order("1", "AAPL", "BUY", "WORKING");
    Order rejected = ours(order("2", "AAPL", "BUY", "REJECTED"));
    // Copied before the reason is set, so the first order keeps no reason and its case must take
    // one from a later message.
    Order rejected_with_reason = rejected;
    rejected_with_reason.rejectReason = "Insufficient buying power";
    // The order of events matters. In the market order case the first list ties our client order
    // id to order id "2", the second changes nothing, and the third matches by "2" alone; 10
    // filled with 0 remaining makes it filled despite the text WORKING. A rejection for "code-2"
    // that arrives first still counts once order 2 shows that code, and of two rejections for the
    // same order the first reason stands.
    const Case cases[] = {
        {"another order in the same symbol and side is not ours",
         placing(),
         {orders("A", {other, order("3", "AAPL", "BUY", "FILLED")})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"our working limit order is the answer",
         placing(),
         {event::Heartbeat{}, orders("A", {other, ours(order("2", "AAPL", "BUY", "WORKING"))})},
         Outcome::working,
         true,
         "2",
         std::nullopt},
        {"our client order id on another account is not ours",
         placing(),
         {orders("B", {ours(order("2", "AAPL", "BUY", "WORKING"))})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"an order event without an account id counts",
         placing(),
         {orders("", {ours(order("2", "AAPL", "BUY", "FILLED"))})},
         Outcome::filled,
         true,
         "2",
         std::nullopt},
        {"a market order is followed by its ids from working to filled",
         placing(true),
         {orders("A", {ours(order("2", "AAPL", "BUY", "WORKING"))}),
          orders("A", {other}),  // a list without it says nothing
          orders("A", {with_fill(order("2", "AAPL", "BUY", "WORKING"), 10, 0)})},
         Outcome::filled,
         true,
         "2",
         std::nullopt},
        {"a market order still working when the events end",
         placing(true),
         {orders("A", {ours(order("2", "AAPL", "BUY", "PENDING"))})},
         Outcome::working,
         false,
         "2",
         std::nullopt},
        {"a rejection naming only the symbol, or another order, is not ours",
         placing(),
         {rejection("", "AAPL", "Market closed"), rejection("code-9", "AAPL", "other order"),
          orders("A", {ours(order("2", "AAPL", "BUY", "WORKING"))})},
         Outcome::working,
         true,
         "2",
         std::nullopt},
        {"a rejection naming our client order id",
         placing(),
         {rejection(kOurs, "AAPL", "Market closed")},
         Outcome::rejected,
         true,
         std::nullopt,
         "Market closed"},
        {"a rejection that comes before our order is judged once the order is seen",
         placing(),
         {rejection("code-2", "AAPL", "Insufficient buying power"),
          orders("A", {ours(order("2", "AAPL", "BUY", "WORKING"))})},
         Outcome::rejected,
         true,
         "2",
         "Insufficient buying power"},
        {"a rejected order learns its reason from a later message with its key",
         placing(),
         {orders("A", {rejected}), rejection("code-2", "", "Insufficient buying power"),
          rejection("code-2", "", "a later one")},
         Outcome::rejected,
         true,
         "2",
         "Insufficient buying power"},
        {"a rejected order with its reason",
         placing(),
         {orders("A", {rejected_with_reason})},
         Outcome::rejected,
         true,
         "2",
         "Insufficient buying power"},
        {"an order cancelled at once (IOC without a fill)",
         placing(),
         {orders("A", {ours(order("2", "AAPL", "BUY", "CANCELLED"))})},
         Outcome::cancelled,
         true,
         "2",
         std::nullopt},
        {"by the order id placed: another id's fill and rejection are not ours",
         placed_as("77"),
         {updates("A", {with_fill(order("76", "AAPL", "BUY", "FILLED"), 1, 0)}),
          rejection("76", "AAPL", "Order rejected"),
          updates("A", {order("77", "AAPL", "BUY", "SUBMITTED")})},
         Outcome::working,
         true,
         "77",
         std::nullopt},
        {"by the order id placed: its own refusal",
         placed_as("77"),
         {rejection("77", "AAPL", "Order rejected - reason: no trading permissions")},
         Outcome::rejected,
         true,
         std::nullopt,
         "Order rejected - reason: no trading permissions"},
    };
    for (const auto& c : cases) check(c);
}

TEST(Verdict, Cancel) {
    Expectation whole_lists;
    whole_lists.action = Action::cancel;
    whole_lists.account_id = "A";
    whole_lists.symbol = "MSFT";
    // When the order has left the list there is no report of it to return, so the verdict carries
    // this target, and its id "501" is expected.
    whole_lists.target = order("501", "MSFT", "BUY", "WORKING");
    const Order other = order("600", "AAPL", "BUY", "WORKING");
    // A cancel is settled by absence from a complete list of account A, by a report that the order
    // ended, or by a rejection with its key. A fill is final too, with a reason the verdict
    // supplies itself, as the events hold none.
    const Case cases[] = {
        {"still working",
         whole_lists,
         {orders("A", {whole_lists.target, other})},
         Outcome::unconfirmed,
         false,
         "501",
         std::nullopt},
        {"gone from the whole list",
         whole_lists,
         {orders("A", {other})},
         Outcome::cancelled,
         true,
         "501",
         std::nullopt},
        {"a list of another account says nothing",
         whole_lists,
         {orders("B", {})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"reported cancelled by its chain id",
         whole_lists,
         {orders("A", {[] {
                     Order o = order("777", "MSFT", "BUY", "CANCELED");
                     // Order 777 now shares just its chain id with target 501. The verdict carries
                     // the order as reported, so the id expected is 777 and not 501.
                     o.orderChainId = "chain-501";
                     return o;
                 }()})},
         Outcome::cancelled,
         true,
         "777",
         std::nullopt},
        {"filled before the cancel",
         whole_lists,
         {orders("A", {with_fill(order("501", "MSFT", "BUY", "FILLED"), 5, 0)})},
         Outcome::filled,
         true,
         "501",
         "the order filled before it could be cancelled"},
        {"single updates: absence says nothing",
         whole_lists,
         {updates("A", {other})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"single updates: a cancelled status",
         whole_lists,
         {updates("A", {order("501", "MSFT", "BUY", "CANCELLED")})},
         Outcome::cancelled,
         true,
         "501",
         std::nullopt},
        {"a rejection by the order's key refuses the cancel; by symbol alone it does not",
         whole_lists,
         {rejection("", "MSFT", "some other order"),
          rejection("501", "", "Order is not cancellable")},
         Outcome::rejected,
         true,
         std::nullopt,
         "Order is not cancellable"},
    };
    for (const auto& c : cases) check(c);

    // A plain list with no event around it is judged as complete: without order 501 the cancel is
    // confirmed, and with it the cancel stays unconfirmed.
    const Verdict from_list = observe_pending(whole_lists, {}, {other});
    EXPECT_EQ(from_list.outcome, Outcome::cancelled);
    EXPECT_TRUE(from_list.final);
    const Verdict still_there = observe_pending(whole_lists, {}, {whole_lists.target});
    EXPECT_EQ(still_there.outcome, Outcome::unconfirmed);
}

TEST(Verdict, Close) {
    Expectation closing;
    closing.action = Action::close;
    closing.account_id = "A";
    closing.symbol = "AAPL";
    closing.client_order_id = kOurs;
    // Positions or the closing order can settle a close: AAPL missing or at quantity 0, or the
    // order filled. The first order report ties our client order id to "2", and the FILLED one
    // matches by that id. Unlike a limit order being placed, a working closing order is not final.
    const Case cases[] = {
        {"the position is still there",
         closing,
         {positions("A", {position("AAPL", 10), position("MSFT", 1)})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"the position left the list",
         closing,
         {positions("A", {position("MSFT", 1)})},
         Outcome::closed,
         true,
         std::nullopt,
         std::nullopt},
        {"a flat position counts as closed",
         closing,
         {positions("", {position("AAPL", 0)})},
         Outcome::closed,
         true,
         std::nullopt,
         std::nullopt},
        {"positions of another account say nothing",
         closing,
         {positions("B", {})},
         Outcome::unconfirmed,
         false,
         std::nullopt,
         std::nullopt},
        {"the closing order fills",
         closing,
         {orders("A", {ours(order("2", "AAPL", "SELL", "WORKING"))}),
          orders("A", {order("2", "AAPL", "SELL", "FILLED")})},
         Outcome::closed,
         true,
         "2",
         std::nullopt},
        {"the closing order is still working",
         closing,
         {orders("A", {ours(order("2", "AAPL", "SELL", "WORKING"))})},
         Outcome::working,
         false,
         "2",
         std::nullopt},
        {"the close is rejected",
         closing,
         {rejection("", "AAPL", "another order's refusal"),
          rejection(kOurs, "AAPL", "Position is locked")},
         Outcome::rejected,
         true,
         std::nullopt,
         "Position is locked"},
    };
    for (const auto& c : cases) check(c);
}

TEST(Verdict, StatusTextsOfBothBrokers) {
    struct Case {
        Order order;
        OrderState state;
    };
    // A known quantity of 0 differs from one not given: COMPLETED without a quantity counts as
    // filled, COMPLETED with 0 filled as cancelled.
    Order completed_without_fill = order("1", "A", "BUY", "COMPLETED");
    completed_without_fill.filledQuantity = 0;
    // This status text decides nothing, so the final flag and the quantity do: final with 3 filled
    // means filled.
    Order final_flag = order("1", "A", "BUY", "SOMETHING");
    final_flag.finalStatus = true;
    final_flag.filledQuantity = 3;
    // Quantities can outweigh the text: 5 filled with 5 remaining is still working, but 10 filled
    // with 0 remaining is filled even under PARTIALLY_FILLED.
    const Case cases[] = {
        {order("1", "A", "BUY", "WORKING"), OrderState::working},
        {order("1", "A", "BUY", "PENDING"), OrderState::working},
        {order("1", "A", "BUY", "PENDINGCANCEL"), OrderState::working},
        {with_fill(order("1", "A", "BUY", "WORKING"), 5, 5), OrderState::working},
        {with_fill(order("1", "A", "BUY", "PARTIALLY_FILLED"), 10, 0), OrderState::filled},
        {order("1", "A", "BUY", "FILLED"), OrderState::filled},
        {order("1", "A", "BUY", "COMPLETED"), OrderState::filled},
        {completed_without_fill, OrderState::cancelled},
        {final_flag, OrderState::filled},
        {order("1", "A", "BUY", "REJECTED"), OrderState::rejected},
        {order("1", "A", "BUY", "CANCELED"), OrderState::cancelled},
        {order("1", "A", "BUY", "CANCELLED"), OrderState::cancelled},
        {order("1", "A", "BUY", "EXPIRED"), OrderState::cancelled},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.order), c.state) << *c.order.status;
}

TEST(Verdict, ExitStatuses) {
    struct Case {
        Action action;
        Outcome outcome;
        int status;
    };
    // The status depends on what was asked for: cancelled gives 1 for a place and 0 for a cancel,
    // while filled gives 0 and 1. Unconfirmed gives 3 for each action, which keeps an unknown
    // result apart from a refusal.
    const Case cases[] = {
        {Action::place, Outcome::working, 0},      {Action::place, Outcome::filled, 0},
        {Action::place, Outcome::rejected, 1},     {Action::place, Outcome::cancelled, 1},
        {Action::place, Outcome::unconfirmed, 3},  {Action::cancel, Outcome::cancelled, 0},
        {Action::cancel, Outcome::filled, 1},      {Action::cancel, Outcome::rejected, 1},
        {Action::cancel, Outcome::unconfirmed, 3}, {Action::close, Outcome::closed, 0},
        {Action::close, Outcome::working, 0},      {Action::close, Outcome::rejected, 1},
        {Action::close, Outcome::cancelled, 1},    {Action::close, Outcome::unconfirmed, 3},
    };
    for (const auto& c : cases) {
        Verdict verdict;
        verdict.outcome = c.outcome;
        EXPECT_EQ(exit_status(c.action, verdict), c.status) << outcome_name(c.outcome);
    }
}

}  // namespace
}  // namespace tarnwick::trading
