// What a snapshot does when its end marker never comes: it ends after its time limit with
// what it collected and says so in one line; and which account an order belongs to.
// (Everything else about snapshots is tested against the simulator.)
#include "ibkr/snapshots.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tarnwick;
using namespace tarnwick::ibkr;
using namespace std::chrono_literals;

// Stands in for the real control: cancel() is only counted, so a test can check that a collector
// stopped its request. failure() reports none, so when a test closes the channel the collector
// sees a stream that ended without an error notice.
class FakeControl : public tws::SubscriptionControl {
public:
    void cancel() override { ++cancels; }
    std::optional<tws::ErrorNotice> failure() const override { return std::nullopt; }
    int cancels = 0;
};

// A subscription fed by the test; the sender stays open unless the test drops it.
template <class T>
struct FakeReplies {
    // The receiving end moves into the subscription and the sending end stays with the test. The
    // control is shared, so the test can read the cancel count while the subscription holds the
    // same object.
    FakeReplies() {
        auto [tx, rx] = make_channel<T>();
        sender.emplace(std::move(tx));
        control = std::make_shared<FakeControl>();
        subscription.emplace(std::move(rx), control);
    }
    // Optional so that a test can close the stream with reset(). While it holds a value, a
    // collector that gets no end marker can finish only through its time limit.
    std::optional<Sender<T>> sender;
    std::shared_ptr<FakeControl> control;
    std::optional<tws::Subscription<T>> subscription;
};

// One number feeds both the contract id and the symbol, so id 1 gives symbol "S1". The account and
// the contract id come back joined in the uid, here "DU111-1".
tws::Position row(const char* account, int con_id, double position) {
    tws::Position p;
    p.account = account;
    p.contract.conId = con_id;
    p.contract.symbol = "S" + std::to_string(con_id);
    p.position = position;
    p.avgCost = 10.0;
    return p;
}

TEST(SnapshotLimit, PositionsWithoutEndMarkerEndWithWhatArrived) {
    FakeReplies<tws::PositionUpdate> replies;
    replies.sender->send(row("DU111", 1, 2.0));
    // A row of another account must count nowhere: two rows are sent, yet the result and the log
    // line below both speak of one entry.
    replies.sender->send(row("DU999", 2, 2.0));
    testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    auto positions = collect_positions(*replies.subscription, "DU111", 200ms);
    auto waited = std::chrono::steady_clock::now() - started;
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].uid, "DU111-1");
    EXPECT_GE(waited, 200ms);
    EXPECT_EQ(log,
              "[ibkr] positions snapshot timed out: no end marker within 0.2 s; using the 1 "
              "entries received\n");
    EXPECT_GE(replies.control->cancels, 1);  // the request is stopped
}

// All four rows of the loop use contract id 1, so the test also shows that rows for one contract
// are not merged. Both zeros compare equal to 0 and are dropped; NaN equals nothing, so it is kept
// like -3.0. That leaves two rows, in order of arrival.
TEST(SnapshotRows, PositionsKeepTheAccountsNonZeroRowsUpToTheEndMarker) {
    FakeReplies<tws::PositionUpdate> replies;
    for (double position : {0.0, -0.0, std::nan(""), -3.0})
        replies.sender->send(row("DU111", 1, position));
    replies.sender->send(row("DU1111", 2, 1.0));  // exact account match only
    replies.sender->send(tws::PositionEnd{});
    replies.sender->send(row("DU111", 3, 1.0));  // a later change, not part of the snapshot
    auto positions = collect_positions(*replies.subscription, "DU111", 10s);
    ASSERT_EQ(positions.size(), 2u);
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(*positions[0].quantity));
    EXPECT_EQ(positions[1].quantity, -3.0);
    EXPECT_GE(replies.control->cancels, 1);
}

// The same time limit for the two other collectors, which also turn wire values into result types:
// order id 5 becomes the text "5", and the text "5000" becomes the number 5000.0.
TEST(SnapshotLimit, OpenOrdersAndSummaryWithoutEndMarker) {
    FakeReplies<tws::OrderUpdate> orders;
    tws::OpenOrder open;
    open.order.orderId = 5;
    open.order.orderType = "LMT";
    orders.sender->send(open);
    FakeReplies<tws::AccountSummaryUpdate> summary;
    summary.sender->send(tws::AccountSummaryRow{1, "DU111", "NetLiquidation", "5000", "USD"});

    testing::internal::CaptureStderr();
    auto got_orders = collect_open_orders(*orders.subscription, 100ms);
    auto got_summary = collect_account_summary(*summary.subscription, "DU111", 100ms);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got_orders.size(), 1u);
    EXPECT_EQ(got_orders[0].orderId, "5");
    ASSERT_TRUE(got_summary);
    EXPECT_EQ(got_summary->netLiquidation, 5000.0);
    // One capture spans both calls, so each message is searched for instead of comparing the whole
    // log.
    EXPECT_NE(log.find("[ibkr] open orders snapshot timed out"), std::string::npos) << log;
    EXPECT_NE(log.find("[ibkr] account summary snapshot timed out"), std::string::npos) << log;
}

// A closed channel ends the snapshot too, but without the timeout line, and the row received
// before it is kept. The 10 s limit is far longer than the test needs, so it plays no part.
TEST(SnapshotLimit, RepliesThatEndEarlyAreNoTimeout) {
    FakeReplies<tws::PositionUpdate> replies;
    replies.sender->send(row("DU111", 1, 2.0));
    replies.sender.reset();  // the connection ended before the end marker
    testing::internal::CaptureStderr();
    auto positions = collect_positions(*replies.subscription, "DU111", 10s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(positions.size(), 1u);
}

TEST(SnapshotAccounts, AnOrderBelongsToItsOwnAccountElseTheCurrentOne) {
    const auto order = [](std::optional<std::string> account, const char* id) {
        Order o;
        o.account = std::move(account);
        o.orderId = id;
        return o;
    };
    const std::vector<Order> orders = {order("DU111", "1"), order("DU222", "2"),
                                       order(std::nullopt, "3"), order("DU1111", "4")};
    struct Case {
        const char* account;
        // The expected ids, in the order of the input list. Order 3 names no account and so turns
        // up under every account asked for, even "DU9", which has no order of its own.
        std::vector<std::string> ids;
    } cases[] = {
        {"DU111", {"1", "3"}}, {"DU222", {"2", "3"}}, {"DU1111", {"3", "4"}}, {"DU9", {"3"}}};
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& o : orders_of(c.account, orders)) ids.push_back(*o.orderId);
        EXPECT_EQ(ids, c.ids) << c.account;
        // The order without an account takes the one passed in, while order 2 stays with "DU222"
        // whichever account is asked about.
        EXPECT_EQ(account_of(orders[2], c.account), c.account);
        EXPECT_EQ(account_of(orders[1], c.account), "DU222");
    }
}

}  // namespace
