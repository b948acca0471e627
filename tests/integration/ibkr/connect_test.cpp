// ibkr::connect against the TWS simulator: the state built from the snapshots, the account
// choice, the live-account guard, client ids and the ways a connection fails.
#include "ibkr/connect.hpp"

#include <gtest/gtest.h>

#include "ibkr/mappings.hpp"
#include "tests/integration/ibkr/ibkr_test_support.hpp"
#include "tests/support/refusing_port.hpp"

namespace {

using namespace tarnwick;
using ibkr_test::config_for;
using nlohmann::json;
using tws_test::SimProcess;

std::vector<std::string> ids(const std::vector<Account>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.id);
    return out;
}

TEST(IbkrConnect, BuildsTheStateFromTheSnapshots) {
    SimProcess sim(tws_test::load_shipped_scenario("ibkr_reports.json"));
    auto session = ibkr::connect(config_for(sim));
    ASSERT_TRUE(session) << session.error().display();
    const AppState& state = session->state;

    // "DU111,DU222," has a trailing comma: two accounts, the first one current.
    EXPECT_EQ(ids(state.accounts), (std::vector<std::string>{"DU111", "DU222"}));
    ASSERT_TRUE(state.current_account);
    EXPECT_EQ(*state.current_account, ibkr::account_from_ibkr("DU111"));

    // Only DU111's rows, zero positions dropped, in arrival order.
    ASSERT_EQ(state.positions.size(), 2u);
    EXPECT_EQ(state.positions[0].uid, "DU111-265598");
    EXPECT_EQ(state.positions[0].quantity, -3.0);
    EXPECT_EQ(state.positions[0].cost, 300.0);
    EXPECT_EQ(state.positions[1].symbol, "NVDA");
    EXPECT_EQ(state.positions[1].cost, 500.0);

    // Only DU111's open orders; DU222's order 14 is not the current account's. Order 13's
    // status arrives after it, so it is built from the order state.
    ASSERT_EQ(state.orders.size(), 1u);
    const Order& first = state.orders[0];
    EXPECT_EQ(first.orderId, "13");
    EXPECT_EQ(first.account, "DU111");
    EXPECT_EQ(first.status, "PENDING");
    EXPECT_EQ(first.type, "LIMIT");
    EXPECT_EQ(first.limitPrice, 190.5);
    EXPECT_FALSE(first.filledQuantity);
    EXPECT_FALSE(first.averagePrice);
    // Every account's orders on demand, each naming its account; order 14's status came
    // first and is used.
    auto every_order = session->handle->get_orders();
    ASSERT_TRUE(every_order) << every_order.error().display();
    ASSERT_EQ(every_order->size(), 2u);
    EXPECT_EQ((*every_order)[0], first);
    const Order& second = (*every_order)[1];
    EXPECT_EQ(second.orderId, "14");
    EXPECT_EQ(second.account, "DU222");
    EXPECT_EQ(second.side, "SELL");
    EXPECT_EQ(second.type, "STOP_LIMIT");
    EXPECT_EQ(second.tif, "DAY");
    EXPECT_EQ(second.status, "PENDING");
    EXPECT_EQ(second.filledQuantity, 0.0);
    EXPECT_EQ(second.remainingQuantity, 5.0);
    EXPECT_FALSE(second.averagePrice);

    ASSERT_TRUE(state.metrics);
    AccountMetrics want;
    want.netLiquidation = 100000.5;
    want.equity = 99000.0;
    want.cashWithoutLoan = 50000.75;
    want.availableFunds = 80000.25;
    want.initialMargin = 1500.0;
    want.openPl = -25.5;  // the last row of a repeated tag wins
    EXPECT_EQ(*state.metrics, want);

    // The simulator logs requests as it reads them; the P&L request is the last one sent.
    ASSERT_TRUE(
        sim.wait_for([&](const std::vector<json>&) { return !sim.requests("req_pnl").empty(); }));
    auto summary = sim.requests("req_account_summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["fields"]["group"], "All");
    EXPECT_EQ(summary[0]["fields"]["tags"],
              "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
              "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,"
              "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,"
              "Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
              "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,"
              "LookAheadMaintMarginReq,LookAheadAvailableFunds,LookAheadExcessLiquidity,"
              "HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL");
    auto pnl = sim.requests("req_pnl");
    ASSERT_EQ(pnl.size(), 1u);
    EXPECT_EQ(pnl[0]["fields"]["account"], "DU111");
    EXPECT_EQ(pnl[0]["fields"]["modelCode"], "");
    // The positions request keeps streaming after its end marker unless cancelled.
    EXPECT_EQ(sim.requests("cancel_positions").size(), 1u);
}

TEST(IbkrConnect, ChoosesTheConfiguredAccountWhenManaged) {
    SimProcess sim(tws_test::load_shipped_scenario("ibkr_reports.json"));
    struct Case {
        std::optional<std::string> configured;
        std::string current;
    } cases[] = {
        {"DU222", "DU222"}, {"DU999", "DU111"}, {"du222", "DU111"}, {std::nullopt, "DU111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.value_or("(none)"));
        auto session = ibkr::connect(config_for(sim, c.configured));
        ASSERT_TRUE(session) << session.error().display();
        EXPECT_EQ(session->state.current_account_id(), c.current);
        EXPECT_EQ(ids(session->state.accounts), (std::vector<std::string>{"DU111", "DU222"}));
        for (const auto& p : session->state.positions) EXPECT_EQ(p.accountId, c.current);
        // Each account sees its own order only: 13 is DU111's, 14 is DU222's.
        ASSERT_EQ(session->state.orders.size(), 1u);
        EXPECT_EQ(session->state.orders[0].account, c.current);
        EXPECT_EQ(session->state.orders[0].orderId, c.current == "DU222" ? "14" : "13");
        ASSERT_TRUE(session->state.metrics);
        EXPECT_EQ(session->state.metrics->netLiquidation, c.current == "DU222" ? 5000.0 : 100000.5);
    }
}

TEST(IbkrConnect, LiveAccountGuard) {
    SimProcess sim(json{{"managed_accounts", "U777,DU111"}});
    auto refused = ibkr::connect(config_for(sim));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::LiveAccountGuard);
    EXPECT_EQ(refused.error().display(),
              "live account guard: account U777 is not a paper account (paperMoney=Some(false)). "
              "Set allow_live = true to trade on live accounts.");
    // The guard stops before any snapshot.
    EXPECT_TRUE(sim.requests("req_positions").empty());

    auto allowed = ibkr::connect(config_for(sim, std::nullopt, true));
    ASSERT_TRUE(allowed) << allowed.error().display();
    EXPECT_EQ(allowed->state.current_account_id(), "U777");
}

TEST(IbkrConnect, EmptyAccountAppliesOnlyTheAccounts) {
    SimProcess sim(json{{"managed_accounts", "DU555"}});
    auto session = ibkr::connect(config_for(sim));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(ids(session->state.accounts), std::vector<std::string>{"DU555"});
    EXPECT_TRUE(session->state.positions.empty());
    EXPECT_TRUE(session->state.orders.empty());
    EXPECT_FALSE(session->state.metrics);
}

TEST(IbkrConnect, EveryConnectTakesTheNextClientId) {
    SimProcess sim(json{{"managed_accounts", "DU111"}, {"reject_client_ids", {7}}});
    auto config = config_for(sim);
    config.broker.client_id = 6;
    const int offset = ibkr::CLIENT_ID_OFFSET.load();
    // With offset k the ids are 6+k, 7+k, 8+k; whichever one is 7 is refused, and the
    // refused attempt still uses up its id.
    std::vector<bool> connected;
    for (int i = 0; i < 3; ++i) connected.push_back(ibkr::connect(config).has_value());
    std::vector<std::string> seen;
    for (const auto& r : sim.requests("start_api")) seen.push_back(r["fields"]["clientId"]);
    EXPECT_EQ(seen,
              (std::vector<std::string>{std::to_string(6 + offset), std::to_string(7 + offset),
                                        std::to_string(8 + offset)}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(connected[i], 6 + offset + i != 7) << i;
}

TEST(IbkrConnect, ConnectionFailuresCarryAHint) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
        "handshake failed). Check that TWS is running and API connections are enabled.";
    const std::string not_listening =
        " \u2014 is TWS/Gateway running and accepting API connections?";
    // Run alone (as ctest runs it) the ids start at 31; after other connects in this process
    // they start higher.
    const int first_id = 31 + ibkr::CLIENT_ID_OFFSET.load();
    SimProcess rejecting(json{{"reject_client_ids", {first_id, first_id + 1, first_id + 2}}});
    SimProcess closing(json{{"handshake_close", "after_hello"}});
    test_support::RefusingPort refusing;
    struct Case {
        const char* name;
        std::string address;
        std::string hint;
    } cases[] = {
        {"nothing listening", refusing.address(), not_listening},
        {"client id in use", rejecting.address(), rejected},
        {"closed during handshake", closing.address(), rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.broker.broker_type = BrokerType::ibkr;
        config.broker.gateway_address = c.address;
        config.broker.client_id = 31;
        const int client_id = 31 + ibkr::CLIENT_ID_OFFSET.load();
        auto session = ibkr::connect(config);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind(), Error::Kind::Config);
        const std::string text = session.error().display();
        const std::string prefix = "config error: Failed to connect to TWS/Gateway at " +
                                   c.address + " (client_id=" + std::to_string(client_id) + "): ";
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_TRUE(text.ends_with(c.hint)) << text;
        EXPECT_GT(text.size(), prefix.size() + c.hint.size()) << "the client's error is missing";
    }
}

TEST(IbkrConnect, FirstLineNamesTheAddressAndTheClientId) {
    // Without a configured client id the default 2001 is used (plus this process's offset);
    // the default address itself is checked without dialling it (unit test ConnectTarget).
    test_support::RefusingPort refusing;
    Config config;
    config.broker.broker_type = BrokerType::ibkr;
    config.broker.gateway_address = refusing.address();
    const std::string id = std::to_string(2001 + ibkr::CLIENT_ID_OFFSET.load());
    testing::internal::CaptureStderr();
    auto session = ibkr::connect(config);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with("[ibkr] connecting to " + refusing.address() +
                                " with client_id=" + id + "\n"))
        << log;
    ASSERT_FALSE(session);
}

}  // namespace
