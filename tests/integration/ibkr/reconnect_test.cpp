// Reconnecting to the TWS simulator after the connection was lost: the same client id (and a
// retryable error while TWS still holds it), order ids that never go back, the fills of the
// gap found by the executions fetch, and quotes on the new connection served as before.
#include <gtest/gtest.h>

#include "connectors/connect.hpp"
#include "tests/integration/ibkr/order_test_support.hpp"
#include "tws/encode.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::Session;
using nlohmann::json;
using tws_test::SimProcess;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// trading.json: working order 77 (BUY 5 MSFT LMT 300 on DU111); other orders fill 300 ms
// after they are placed and leave the book.
json trading(const json& faults) {
    json scenario = tws_test::load_shipped_scenario("trading.json");
    scenario["faults"] = faults;
    return scenario;
}

Session reconnected(const Config& config, const Session& previous) {
    auto again = connectors::reconnect(config, Timings{}, *previous.handle);
    if (!again) throw std::runtime_error(again.error().display());
    return Session(std::move(*again));
}

TEST(IbkrReconnect, KeepsTheClientIdWaitsOutAnIdStillInUseAndNeverReusesAnOrderId) {
    // TWS drops the first connection, then holds its client id for one more attempt; its
    // nextValidId lags behind, at the working order 77.
    SimProcess sim(trading({{"drop_connection", {{"after_ms", 1500}}},
                            {"in_use_after_drop", 1},
                            {"next_valid_id_behind", 0}}),
                   30.0);
    const Config config = ibkr_test::config_for(sim);
    Session first(config);
    const int client_id = first.ibkr().client_id();
    auto events = first.start();
    auto placed = first.handle->place(ibkr_test::buy_one());
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(placed->order_id, "78");
    EXPECT_TRUE(ibkr_test::await_order(events, "78", "FILLED"));
    ASSERT_TRUE(ibkr_test::stream_ends_within(events, 5s)) << "the dropped stream did not end";

    const int offset = ibkr::CLIENT_ID_OFFSET.load();
    auto refused = connectors::reconnect(config, Timings{}, *first.handle);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().permanent());
    EXPECT_EQ(refused.error().text(),
              "Failed to reconnect to TWS/Gateway at " + sim.address() + ": client id " +
                  std::to_string(client_id) +
                  " is still in use at TWS (the previous connection may not have been noticed "
                  "as gone yet); retrying");

    Session second = reconnected(config, first);
    EXPECT_EQ(ibkr::CLIENT_ID_OFFSET.load(), offset) << "a reconnect takes no new client id";
    EXPECT_EQ(second.ibkr().client_id(), client_id);
    EXPECT_EQ(second.session->state.current_account->id, "DU111");
    // TWS says 77 again and the snapshot shows 77 only: 78 went out on the old connection.
    auto next = second.handle->place(ibkr_test::buy_one());
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->order_id, "79");

    std::vector<std::string> ids;
    for (const auto& line : ibkr_test::logged(sim, "start_api", 3)) {
        ids.push_back(line["fields"]["clientId"]);
    }
    EXPECT_EQ(ids, std::vector<std::string>(3, std::to_string(client_id)));
}

TEST(IbkrReconnect, TheExecutionsFetchFindsWhatFilledDuringTheGap) {
    struct Case {
        const char* name;
        json fill;
        Order expected;
        bool still_open;
    };
    Order filled;
    filled.account = "DU111";
    filled.orderId = "77";
    filled.orderChainId = "77";
    filled.clientOrderId = "tw-earlier-77";
    filled.instrument = "MSFT";
    filled.side = "BUY";
    filled.status = "FILLED";
    filled.filledQuantity = 5.0;
    filled.averagePrice = 299.5;
    Order partly = filled;
    partly.status = "WORKING";
    partly.filledQuantity = 2.0;
    const Case cases[] = {
        {"filled whole", {{"order_id", 77}, {"price", 299.5}}, filled, false},
        {"filled in part", {{"order_id", 77}, {"price", 299.5}, {"quantity", 2}}, partly, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = trading({{"fill_while_away", c.fill}});
        scenario["open_orders"][0]["order"]["orderRef"] = "tw-earlier-77";
        SimProcess sim(scenario, 30.0);
        const Config config = ibkr_test::config_for(sim);
        Session first(config);
        const std::int64_t gap_start = now_ms();
        first.handle->disconnect();
        ASSERT_TRUE(sim.wait_for([](const std::vector<json>& log) {
            return std::ranges::any_of(
                log, [](const json& l) { return l.value("fault", "") == "fill_while_away"; });
        }));

        Session second = reconnected(config, first);
        const auto& open = second.session->state.orders;
        EXPECT_EQ(std::ranges::count(open, std::optional<std::string>("77"), &Order::orderId),
                  c.still_open ? 1 : 0);
        auto fills = second.handle->fills_since(gap_start);
        ASSERT_TRUE(fills) << fills.error().display();
        ASSERT_EQ(fills->size(), 1u);
        const Order& order = fills->front();
        if (c.still_open) {
            // The open order's own record (its terms, TWS's status of it) with the fills.
            EXPECT_EQ(order.status, c.expected.status);
            EXPECT_EQ(order.orderId, c.expected.orderId);
            EXPECT_EQ(order.filledQuantity, c.expected.filledQuantity);
            EXPECT_EQ(order.averagePrice, c.expected.averagePrice);
            EXPECT_EQ(order.quantity, 5.0);
            EXPECT_EQ(order.limitPrice, 300.0);
        } else {
            EXPECT_EQ(order, c.expected);
        }
        const auto requests = ibkr_test::logged(sim, "req_executions", 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0]["well_formed"].get<bool>());
        EXPECT_EQ(requests[0]["fields"]["time"], tws::encode::execution_filter_time(gap_start));

        // Nothing filled after now.
        auto later = second.handle->fills_since(now_ms() + 60'000);
        ASSERT_TRUE(later) << later.error().display();
        EXPECT_TRUE(later->empty());
    }
}

TEST(IbkrReconnect, QuotesOnTheNewConnectionAskForDelayedDataAgain) {
    json scenario = trading({{"drop_connection", {{"after_ms", 1000}}}});
    scenario["market_data"] = "delayed";
    SimProcess sim(scenario, 30.0);
    const Config config = ibkr_test::config_for(sim);
    const auto quoted = [](const BrokerEvent& e) {
        return std::holds_alternative<event::PriceUpdate>(e);
    };
    Session first(config);
    ASSERT_TRUE(first.handle->subscribe_quotes({"AAPL"}));
    auto events = first.start();
    EXPECT_TRUE(ibkr_test::read_until(events, quoted));
    ASSERT_TRUE(ibkr_test::stream_ends_within(events, 5s));

    // What a supervisor does: the registry's symbols on the new handle. Delayed quotes come
    // only once the new connection asked for delayed data itself.
    Session second = reconnected(config, first);
    ASSERT_TRUE(second.handle->subscribe_quotes({"AAPL"}));
    auto again = second.start();
    EXPECT_TRUE(ibkr_test::read_until(again, quoted));
    std::vector<std::pair<int, std::string>> requests;
    for (const auto& line : sim.log()) {
        const std::string name = line.value("request", "");
        if (name == "req_market_data_type" || name == "req_mkt_data") {
            requests.emplace_back(line["conn"].get<int>(), name);
        }
    }
    EXPECT_EQ(requests, (std::vector<std::pair<int, std::string>>{
                            {1, "req_market_data_type"},
                            {1, "req_mkt_data"},
                            {2, "req_market_data_type"},
                            {2, "req_mkt_data"},
                        }));
}

}  // namespace
