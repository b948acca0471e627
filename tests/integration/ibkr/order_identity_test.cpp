// An IBKR order is known by its client order id (the orderRef it goes out with) and its order
// id, never by its symbol: TWS's answers about it carry both, answers about other orders in
// the same symbol (a rejection, a fill) never carry ours, and an order TWS took just before
// the connection dropped is found again by its client order id.
#include <gtest/gtest.h>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::Received;
using ibkr_test::Session;
using nlohmann::json;
using tws_test::SimProcess;

// What the stream said while an order was answered.
struct Heard {
    std::vector<Order> ours;    // events about the order placed
    std::vector<Order> others;  // events about any other order
    std::vector<event::OrderRejection> rejections;
};

// Reads the stream until the placed order has been heard of and every expected other order
// and rejection arrived (or the read limit passed).
Heard listen(Receiver<BrokerEvent>& events, const std::string& our_id,
             const std::vector<std::string>& other_ids, std::size_t rejections) {
    Heard heard;
    const auto seen = [&](const std::string& id) {
        return std::ranges::any_of(heard.others, [&](const Order& o) { return o.orderId == id; });
    };
    ibkr_test::read_until(events, [&](const BrokerEvent& event) {
        if (const auto* rejection = std::get_if<event::OrderRejection>(&event)) {
            heard.rejections.push_back(*rejection);
        } else if (const Order* order = ibkr_test::order_in(event)) {
            (order->orderId == our_id ? heard.ours : heard.others).push_back(*order);
        }
        return !heard.ours.empty() && heard.rejections.size() >= rejections &&
               std::ranges::all_of(other_ids, seen);
    });
    return heard;
}

struct IdentityCase {
    const char* name;
    json faults;
    std::string client_order_id;  // empty: the handle makes one
    std::vector<std::string> other_orders;
    std::vector<std::string> rejected;  // codes of the rejections on the stream
};

TEST(IbkrOrderIdentity, AnswersNameTheirOwnOrder) {
    const IdentityCase cases[] = {
        {"a client order id given", json::object(), "tw-given-1", {}, {}},
        {"a fresh client order id", json::object(), "", {}, {}},
        {"another order is rejected in the same symbol",
         {{"reject_other_order", 900}},
         "tw-r",
         {"900"},
         {"900"}},
        {"another order fills in the same symbol",
         {{"fill_other_order", 901}},
         "tw-f",
         {"901"},
         {}},
        {"both",
         {{"reject_other_order", 900}, {"fill_other_order", 901}},
         "",
         {"900", "901"},
         {"900"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = tws_test::load_shipped_scenario("two-accounts.json");
        scenario["faults"] = c.faults;
        SimProcess sim(scenario, 30.0);
        Session session(sim);
        auto events = session.start();
        OrderRequest request = ibkr_test::buy_one();
        request.client_order_id = c.client_order_id;
        auto ack = session.handle->place(request);
        ASSERT_TRUE(ack) << ack.error().display();
        if (c.client_order_id.empty()) {
            EXPECT_TRUE(ack->client_order_id.starts_with("tw-")) << ack->client_order_id;
        } else {
            EXPECT_EQ(ack->client_order_id, c.client_order_id);
        }
        EXPECT_EQ(ibkr_test::received_orders(sim, 1),
                  std::vector<Received>{ibkr_test::received_for(*ack, "DU111")});

        const Heard heard = listen(events, *ack->order_id, c.other_orders, c.rejected.size());
        ASSERT_FALSE(heard.ours.empty());
        for (const Order& order : heard.ours) {
            EXPECT_EQ(order.clientOrderId, ack->client_order_id);
            EXPECT_EQ(order.account, "DU111");
        }
        for (const Order& order : heard.others) {
            EXPECT_NE(order.clientOrderId, ack->client_order_id) << *order.orderId;
        }
        std::vector<std::string> rejected;
        for (const auto& rejection : heard.rejections) {
            rejected.push_back(rejection.code);
            EXPECT_EQ(rejection.symbol, "AAPL");  // the same symbol as ours, yet not ours
        }
        EXPECT_EQ(rejected, c.rejected);
    }
}

TEST(IbkrOrderIdentity, AnOrderTakenAsTheConnectionDroppedIsFoundByItsClientOrderId) {
    json scenario = tws_test::load_shipped_scenario("two-accounts.json");
    scenario["faults"] = {{"drop_after_place_order", true}};
    SimProcess sim(scenario, 30.0);
    Session session(sim);
    OrderRequest request = ibkr_test::buy_one();
    request.client_order_id = "tw-dropped-1";
    // The order was written before the connection ended: the handle cannot tell it apart
    // from one TWS answers later.
    auto ack = session.handle->place(request);
    ASSERT_TRUE(ack) << ack.error().display();
    ASSERT_TRUE(session.ended_within(5s));

    Session again(sim);
    const auto& orders = again.session->state.orders;
    auto found = std::ranges::find(orders, std::optional<std::string>("tw-dropped-1"),
                                   &Order::clientOrderId);
    ASSERT_NE(found, orders.end());
    EXPECT_EQ(found->orderId, ack->order_id);
    EXPECT_EQ(found->account, "DU111");
    EXPECT_EQ(found->status, "WORKING");
    // Orders of earlier runs keep theirs too.
    EXPECT_EQ(orders.front().clientOrderId, "tw-earlier-77");
    EXPECT_EQ(ibkr_test::received_orders(sim, 1),
              std::vector<Received>{ibkr_test::received_for(*ack, "DU111")});
}

}  // namespace
