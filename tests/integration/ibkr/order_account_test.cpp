// The account of an IBKR order: the one the caller chose, else the current one; and the
// state shows the current account's orders only, from the connect snapshot and the stream,
// while TWS reports every managed account's orders.
#include <gtest/gtest.h>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using ibkr_test::Received;
using ibkr_test::Session;
using tws_test::SimProcess;

std::vector<std::string> ids_of(const std::vector<Order>& orders) {
    std::vector<std::string> ids;
    for (const auto& order : orders) ids.push_back(order.orderId.value_or("?"));
    return ids;
}

struct AccountCase {
    const char* name;
    std::optional<std::string> configured;
    std::optional<std::string> chosen;  // OrderRequest::account_id
    std::string current;
    std::string placed_to;
    std::vector<std::string> orders;  // the state's, at connect
};

TEST(IbkrOrderAccount, OrdersGoToTheChosenAccountAndTheStateShowsTheCurrentOnes) {
    // two-accounts.json: working order 77 on DU111, 88 on DU222.
    const AccountCase cases[] = {
        {"nothing configured", std::nullopt, std::nullopt, "DU111", "DU111", {"77"}},
        {"DU222 configured", "DU222", std::nullopt, "DU222", "DU222", {"88"}},
        {"DU222 chosen while DU111 is current", "DU111", "DU222", "DU111", "DU222", {"77"}},
        {"DU111 chosen while DU222 is current", "DU222", "DU111", "DU222", "DU111", {"88"}},
        // The documented rule: the first managed account, silently.
        {"an account TWS does not manage configured",
         "DU999",
         std::nullopt,
         "DU111",
         "DU111",
         {"77"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(tws_test::load_shipped_scenario("two-accounts.json"), 30.0);
        Session session(ibkr_test::config_for(sim, c.configured));
        AppState& state = session.session->state;
        EXPECT_EQ(state.current_account_id(), c.current);
        EXPECT_EQ(ids_of(state.orders), c.orders);
        for (const auto& order : state.orders) {
            EXPECT_EQ(order.account, c.current);
            EXPECT_EQ(order.clientOrderId, "tw-earlier-" + *order.orderId);
        }

        auto events = session.start();
        OrderRequest request = ibkr_test::buy_one();
        request.account_id = c.chosen;
        auto ack = session.handle->place(request);
        ASSERT_TRUE(ack) << ack.error().display();
        EXPECT_EQ(ibkr_test::received_orders(sim, 1),
                  std::vector<Received>{ibkr_test::received_for(*ack, c.placed_to)});

        // The order's events name the account it went to; the state takes them only when
        // that is the current account.
        std::optional<std::string> event_account;
        ibkr_test::read_until(events, [&](const BrokerEvent& event) {
            const Order* order = ibkr_test::order_in(event);
            if (order && order->orderId == ack->order_id) {
                event_account = std::get<event::Orders>(event).account_id;
            }
            state.apply(event);
            return event_account.has_value();
        });
        EXPECT_EQ(event_account, c.placed_to);
        std::vector<std::string> expected = c.orders;
        if (c.placed_to == c.current) expected.push_back(*ack->order_id);
        EXPECT_EQ(ids_of(state.orders), expected);
    }
}

}  // namespace
