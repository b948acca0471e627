// IBKR order ids never go backwards: a placeOrder with an id in use would modify that order,
// so every order goes out above TWS's nextValidId, above every id placed and above every order
// id TWS reported (open-order snapshots, the stream, get_orders); from many threads the ids
// reach TWS in rising order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::Received;
using ibkr_test::Session;
using nlohmann::json;
using tws_test::SimProcess;

// two-accounts.json: working orders 77 (DU111) and 88 (DU222); orders are echoed.
json two_accounts(const std::function<void(json&)>& change = {}) {
    json scenario = tws_test::load_shipped_scenario("two-accounts.json");
    if (change) change(scenario);
    return scenario;
}

// Every order is answered with its open order, then `extra`, then its status Submitted.
json answered_with(const json& extra) {
    json steps = json::parse(R"([
      {"type": "open_order", "orderId": "$orderId", "symbol": "$symbol", "action": "$action",
       "totalQuantity": "$totalQuantity", "orderType": "$orderType", "tif": "$tif",
       "account": "$account", "orderRef": "$orderRef", "status": "PreSubmitted"}])");
    steps.push_back(extra);
    steps.push_back(json::parse(R"({"type": "order_status", "orderId": "$orderId",
                                    "status": "Submitted", "remaining": "$totalQuantity"})"));
    return steps;
}

// Another client of the same TWS places order `id`; returns once TWS answered it (the
// simulator's book then holds it).
void another_client_places(const SimProcess& sim, int id) {
    auto other = tws::Client::connect(sim.address(), 4242);
    ASSERT_TRUE(other) << other.error().display();
    auto answers = (*other)->order_updates();
    ASSERT_TRUE(answers) << answers.error().display();
    tws::Order order;
    order.action = "BUY";
    order.totalQuantity = 1;
    order.orderType = "MKT";
    order.account = "DU111";
    ASSERT_TRUE((*other)->place_order(id, tws::Contract::stock("IBM"), order));
    auto answer = answers->next_for(5s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(std::get<tws::OpenOrder>(*answer).order.orderId, id);
}

// What happens between the first and the second order of a case.
struct Between {
    Session& session;
    Receiver<BrokerEvent>& events;
    const SimProcess& sim;
    std::optional<Session>& reconnected;
};

struct IdCase {
    const char* name;
    json scenario;
    std::function<void(Between&)> between;
    std::vector<std::string> ids;  // of the two orders, as placed
    std::size_t placed_by_others = 0;
};

TEST(IbkrOrderIds, NeverGoBackwards) {
    const IdCase cases[] = {
        {"nextValidId is a working order's id",
         two_accounts([](json& s) { s["next_valid_id"] = 77; }),
         {},
         {"89", "90"}},
        {"nextValidId lags behind the book",
         two_accounts([](json& s) {
             s["faults"] = {{"next_valid_id_behind", 40}};
         }),
         {},
         {"89", "90"}},
        {"a lower nextValidId arrives later",
         two_accounts([](json& s) {
             s["on_place_order"] = answered_with({{"type", "next_valid_id"}, {"orderId", 5}});
         }),
         [](Between& b) { EXPECT_TRUE(ibkr_test::await_order(b.events, "1000", "WORKING")); },
         {"1000", "1001"}},
        {"the stream reports another client's order",
         two_accounts([](json& s) {
             s["on_place_order"] = answered_with(json::parse(R"({"type": "open_order",
                 "orderId": 5000, "symbol": "IBM", "action": "BUY", "totalQuantity": "1",
                 "orderType": "MKT", "account": "DU111", "status": "Submitted"})"));
         }),
         [](Between& b) { EXPECT_TRUE(ibkr_test::await_order(b.events, "1000", "WORKING")); },
         {"1000", "5001"}},
        {"another order fills on the stream",
         two_accounts([](json& s) {
             s["faults"] = {{"fill_other_order", 3000}};
         }),
         [](Between& b) { EXPECT_TRUE(ibkr_test::await_order(b.events, "3000", "FILLED")); },
         {"1000", "3001"}},
        {"get_orders shows another client's order",
         two_accounts(),
         [](Between& b) {
             another_client_places(b.sim, 7000);
             auto orders = b.session.handle->get_orders();
             ASSERT_TRUE(orders) << orders.error().display();
         },
         {"1000", "7001"},
         1},
        {"after a reconnect TWS's nextValidId is our working order's id",
         two_accounts([](json& s) {
             s["faults"] = {{"next_valid_id_behind", 0}};
         }),
         [](Between& b) {
             // Once TWS answered, the order is in its book.
             EXPECT_TRUE(ibkr_test::await_order(b.events, "89", "PENDING"));
             b.reconnected.emplace(b.sim);
         },
         {"89", "90"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.scenario, 30.0);
        Session session(sim);
        auto events = session.start();
        std::optional<Session> reconnected;
        auto first = session.handle->place(ibkr_test::buy_one());
        ASSERT_TRUE(first) << first.error().display();
        Between between{session, events, sim, reconnected};
        if (c.between) c.between(between);
        Session& later = reconnected ? *reconnected : session;
        auto second = later.handle->place(ibkr_test::buy_one());
        ASSERT_TRUE(second) << second.error().display();

        EXPECT_EQ(first->order_id, c.ids[0]);
        EXPECT_EQ(second->order_id, c.ids[1]);
        // Exactly the two orders reached TWS (another client's comes between them), each with
        // its id, the account and the client order id as its reference.
        auto received = ibkr_test::received_orders(sim, 2 + c.placed_by_others);
        std::erase_if(received, [](const Received& r) { return r.order_id == "7000"; });
        EXPECT_EQ(received, (std::vector<Received>{ibkr_test::received_for(*first, "DU111"),
                                                   ibkr_test::received_for(*second, "DU111")}));
    }
}

TEST(IbkrOrderIds, OrdersFromManyThreadsTakeDistinctRisingIds) {
    constexpr int kThreads = 4;
    constexpr int kOrdersEach = 5;
    SimProcess sim(two_accounts([](json& s) { s["next_valid_id"] = 77; }), 30.0);
    Session session(sim);
    std::vector<std::vector<OrderAck>> acks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOrdersEach; ++i) {
                auto ack = session.handle->place(ibkr_test::buy_one());
                if (ack) acks[t].push_back(*ack);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<Received> expected;
    std::set<int> ids;
    for (const auto& of_thread : acks) {
        ASSERT_EQ(of_thread.size(), std::size_t{kOrdersEach});
        for (std::size_t i = 0; i < of_thread.size(); ++i) {
            const int id = std::stoi(of_thread[i].order_id.value_or("0"));
            EXPECT_GT(id, 88) << "at or below a working order";
            // One thread's orders rise in the order it placed them.
            if (i > 0) {
                EXPECT_GT(id, std::stoi(*of_thread[i - 1].order_id));
            }
            ids.insert(id);
            expected.push_back(ibkr_test::received_for(of_thread[i], "DU111"));
        }
    }
    EXPECT_EQ(ids.size(), std::size_t{kThreads * kOrdersEach}) << "an id was taken twice";
    // TWS expects each new id above the ones before: the ids arrive in rising order.
    auto received = ibkr_test::received_orders(sim, expected.size());
    const auto by_id = [](const Received& a, const Received& b) {
        return std::stoi(a.order_id) < std::stoi(b.order_id);
    };
    EXPECT_TRUE(std::ranges::is_sorted(received, by_id));
    std::ranges::sort(expected, by_id);
    EXPECT_EQ(received, expected);
}

}  // namespace
