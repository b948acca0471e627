// The IBKR streaming threads against the TWS simulator: order events built from open orders
// and statuses, P&L events, position polling, the effect of switch_account, and how the
// threads end after disconnect.
#include <gtest/gtest.h>

#include "ibkr/connect.hpp"
#include "tests/integration/ibkr/ibkr_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using nlohmann::json;
using tws_test::SimProcess;

// Every placed order is answered with: a status for order 900 (not yet seen as an open
// order), an execution and a commission report for it, the new order's open order and
// status, and then order 900's open order.
json stream_scenario() {
    return json::parse(R"({
      "managed_accounts": "DU111,DU222",
      "next_valid_id": 500,
      "positions": [{"account": "DU111", "conId": 1, "symbol": "AAA", "position": "2", "avgCost": 1.0}],
      "account_summary": [{"account": "DU111", "tag": "NetLiquidation", "value": "1000", "currency": "USD"}],
      "pnl": [{"delay_ms": 200, "dailyPnL": 12.5},
              {"delay_ms": 2500, "dailyPnL": -4.0, "unrealizedPnL": 100.25, "realizedPnL": 3.0}],
      "on_place_order": [
        {"type": "order_status", "orderId": 900, "status": "Submitted", "filled": "1",
         "remaining": "2", "avgFillPrice": 5.0},
        {"type": "exec_details", "orderId": 900, "symbol": "MSFT", "execId": "e1", "side": "SLD",
         "shares": "1", "price": 5.0},
        {"type": "commission_report", "execId": "e1", "commission": 1.0},
        {"type": "open_order", "orderId": "$orderId", "symbol": "$symbol", "action": "$action",
         "totalQuantity": "$totalQuantity", "orderType": "$orderType", "lmtPrice": "$lmtPrice",
         "tif": "$tif", "account": "$account", "status": "PreSubmitted"},
        {"type": "order_status", "orderId": "$orderId", "status": "Submitted", "filled": "0",
         "remaining": "$totalQuantity"},
        {"type": "open_order", "orderId": 900, "symbol": "MSFT", "action": "SELL",
         "totalQuantity": "3", "orderType": "MKT", "tif": "DAY", "account": "DU111",
         "status": "PreSubmitted"}
      ]
    })");
}

// Reads events until `count` of kind E arrived (waiting at most `limit` in all); events of
// other kinds go to `others`.
template <class E>
std::vector<E> take(Receiver<BrokerEvent>& events, std::size_t count,
                    std::vector<BrokerEvent>& others, std::chrono::seconds limit = 5s) {
    std::vector<E> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!event) break;
        if (auto* e = std::get_if<E>(&*event)) {
            out.push_back(std::move(*e));
        } else {
            others.push_back(std::move(*event));
        }
    }
    return out;
}

TEST(IbkrStreams, OrdersPnlPositionsAndShutdown) {
    SimProcess sim(stream_scenario(), 30.0);
    Timings timings;
    timings.position_poll = 1500ms;
    auto session = ibkr::connect(ibkr_test::config_for(sim), timings);
    ASSERT_TRUE(session) << session.error().display();
    auto handle = session->handle;
    auto started = std::move(*session->streamer).start();
    ASSERT_TRUE(started);
    auto& events = started->events;
    std::vector<BrokerEvent> others;

    ASSERT_EQ(handle->place_order("AAPL", "BUY", 10, "LIMIT", 190.5, std::nullopt, "GTC",
                                  std::nullopt, std::nullopt),
              "Order 500 submitted");
    auto first = take<event::Orders>(events, 3, others);
    ASSERT_EQ(first.size(), 3u);
    for (const auto& e : first) {
        EXPECT_EQ(e.account_id, "DU111");
        ASSERT_EQ(e.orders.size(), 1u);
    }
    // The open order alone: status from the order state, no fill figures.
    const Order& opened = first[0].orders[0];
    EXPECT_EQ(opened.orderId, "500");
    EXPECT_EQ(opened.status, "PENDING");
    EXPECT_EQ(opened.limitPrice, 190.5);
    EXPECT_FALSE(opened.filledQuantity);
    // Then its status.
    const Order& working = first[1].orders[0];
    EXPECT_EQ(working.orderId, "500");
    EXPECT_EQ(working.status, "WORKING");
    EXPECT_EQ(working.filledQuantity, 0.0);
    EXPECT_EQ(working.remainingQuantity, 10.0);
    EXPECT_FALSE(working.averagePrice);
    // Order 900's status came before its open order and was kept for it; its execution and
    // commission report gave no event.
    const Order& remembered = first[2].orders[0];
    EXPECT_EQ(remembered.orderId, "900");
    EXPECT_EQ(remembered.status, "WORKING");
    EXPECT_EQ(remembered.filledQuantity, 1.0);
    EXPECT_EQ(remembered.remainingQuantity, 2.0);
    EXPECT_EQ(remembered.averagePrice, 5.0);

    // After a switch, the new order goes to DU222, and its events name DU222; order 900
    // stays DU111's. Order 900 is known now, so its status gives an event too. Its id was
    // seen, so the next order id lies above it.
    ASSERT_TRUE(handle->switch_account("DU222"));
    ASSERT_EQ(handle->place_order("MSFT", "SELL", 1, "MARKET", std::nullopt, std::nullopt, "DAY",
                                  std::nullopt, std::nullopt),
              "Order 901 submitted");
    auto second = take<event::Orders>(events, 4, others);
    ASSERT_EQ(second.size(), 4u);
    std::vector<std::pair<std::string, std::string>> order_accounts;
    for (const auto& e : second) {
        EXPECT_EQ(e.orders.at(0).account, e.account_id);
        order_accounts.emplace_back(e.orders.at(0).orderId.value_or("?"), e.account_id);
    }
    EXPECT_EQ(order_accounts,
              (std::vector<std::pair<std::string, std::string>>{
                  {"900", "DU111"}, {"901", "DU222"}, {"901", "DU222"}, {"900", "DU111"}}));

    // Position polls come every position_poll period, for the account current at the poll:
    // DU111's one position before the switch, then DU222, which has none: an empty list is
    // still sent.
    std::vector<event::Positions> polls;
    while (polls.empty() || polls.back().account_id != "DU222") {
        auto next = take<event::Positions>(events, 1, others, 10s);
        ASSERT_EQ(next.size(), 1u) << "no position poll for DU222";
        polls.push_back(std::move(next[0]));
    }
    EXPECT_TRUE(polls.back().positions.empty());
    for (std::size_t i = 0; i + 1 < polls.size(); ++i) {
        EXPECT_EQ(polls[i].account_id, "DU111");
        EXPECT_EQ(polls[i].positions.size(), 1u);
    }

    // Both P&L updates arrived by now; they stay on the account of connect.
    std::vector<event::AccountMetricsUpdate> metrics;
    for (auto& e : others) {
        if (auto* m = std::get_if<event::AccountMetricsUpdate>(&e)) metrics.push_back(*m);
    }
    auto more = take<event::AccountMetricsUpdate>(
        events, 2 - std::min<std::size_t>(2, metrics.size()), others);
    metrics.insert(metrics.end(), more.begin(), more.end());
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].account_id, "DU111");
    EXPECT_EQ(metrics[1].account_id, "DU111");
    AccountMetrics want;
    want.netLiquidation = 1000.0;
    want.dayNetPl = 12.5;
    want.dayClosedPl = 0.0;  // no realized P&L reported
    EXPECT_EQ(metrics[0].metrics, want);
    want.dayNetPl = -4.0;
    want.dayClosedPl = 3.0;
    want.openPl = 100.25;
    EXPECT_EQ(metrics[1].metrics, want);

    // disconnect: every thread ends and logs its exit line once, so the channel closes.
    testing::internal::CaptureStderr();
    handle->disconnect();
    bool closed = false;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_timeout(1s);
        closed = !event && event.error() == RecvError::Disconnected;
    }
    handle->disconnect();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed) << log;
    EXPECT_TRUE(log.starts_with("[ibkr] disconnect: setting shutdown flag\n")) << log;
    for (const char* line :
         {"[ibkr] disconnect: client dropped, subscriptions will unblock\n",
          "[ibkr] order stream thread exited\n", "[ibkr] position polling thread exited\n",
          "[ibkr] P&L stream thread exited\n", "[ibkr] disconnect: client already gone\n"}) {
        auto at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "twice: " << line;
    }
    EXPECT_EQ(handle->get_orders().error().display(), "config error: IBKR client disconnected");
}

}  // namespace
