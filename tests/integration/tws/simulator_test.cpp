// The simulator's own promises that other tests rely on: scenario files are checked strictly,
// scripted traffic arrives as written, and the process ends by itself when left idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "scenario.hpp"
#include "sim_process.hpp"
#include "tws/client.hpp"

namespace {

using nlohmann::json;
using tws_test::SimProcess;
namespace tws = tarnwick::tws;
using namespace std::chrono_literals;

TEST(SimulatorScenario, RejectsMistakesWithAPointedMessage) {
    struct Case {
        const char* scenario;
        const char* message_part;
    };
    const Case cases[] = {
        {R"({"server_versoin": 176})", "unknown scenario key \"server_versoin\""},
        {R"({"server_version": 201})", "server_version must lie in 100..200"},
        {R"({"positions": [{"acount": "DU1"}]})", "positions[0]: \"acount\" is not a field"},
        {R"({"after_connect": [{"type": "open_ordr"}]})", "unknown step type \"open_ordr\""},
        {R"({"after_connect": [{"type": "order_status", "delay_ms": -5}]})", "delay_ms"},
        {R"({"open_orders": [{"status": {}}]})", "needs \"order\""},
        {R"({"symbol_samples": {"A": [{"conid": 1}]}})", "\"conid\" is not a field"},
        {R"({"handshake_close": "sometimes"})", "handshake_close"},
        {R"({"connect_order": "random"})", "connect_order"},
        {R"({"on_request": {"req_positoins": []}})", "unknown request \"req_positoins\""},
        {"{", "parse error"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(tws_sim::parse_scenario(c.scenario, error), nullptr) << c.scenario;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.scenario << " -> " << error;
    }
}

TEST(SimulatorScenario, EveryShippedScenarioLoads) {
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TWS_SIM_SCENARIOS)) {
        if (entry.path().extension() != ".json") continue;
        std::string error;
        EXPECT_NE(tws_sim::load_scenario(entry.path().string(), error), nullptr)
            << entry.path() << ": " << error;
        ++loaded;
    }
    EXPECT_GT(loaded, 0);
}

TEST(SimulatorProcess, ExitsByItselfAfterTheIdleTimeout) {
    SimProcess sim(json::object(), 0.5);
    EXPECT_TRUE(sim.exits_within(5s));
}

// Traffic the scenario scripts after connect reaches the order stream in order; a message the
// client cannot decode is skipped and the connection carries on.
TEST(SimulatorScript, ScriptedOrderTrafficReachesTheOrderStream) {
    json scenario = tws_test::load_shipped_scenario("basic.json");
    scenario["after_connect"] = json::parse(R"([
        {"delay_ms": 300, "type": "open_order", "orderId": 55, "symbol": "IBM",
         "action": "BUY", "totalQuantity": "10", "orderType": "MKT", "account": "DU111"},
        {"type": "raw", "fields": ["5", "not", "an", "open", "order"]},
        {"type": "order_status", "orderId": 55, "status": "Filled", "filled": "10",
         "remaining": "0", "avgFillPrice": 120.5},
        {"type": "error", "id": -1, "errorCode": 2104, "errorString": "farm OK"},
        {"type": "exec_details", "orderId": 55, "symbol": "IBM", "execId": "e.01",
         "acctNumber": "DU111", "shares": "10", "price": 120.5},
        {"type": "commission_report", "execId": "e.01", "commission": 1.0}
    ])");
    SimProcess sim(scenario);
    auto client = tws::Client::connect(sim.address(), 2001);
    ASSERT_TRUE(client.has_value()) << client.error().display();
    auto stream = (*client)->order_updates();
    ASSERT_TRUE(stream.has_value());
    std::vector<tws::OrderUpdate> updates;
    while (updates.size() < 4) {
        auto update = stream->next_for(5s);
        if (!update) break;
        updates.push_back(std::move(*update));
    }
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(std::get<tws::OpenOrder>(updates[0]).contract.symbol, "IBM");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).status, "Filled");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).avgFillPrice, 120.5);
    EXPECT_EQ(std::get<tws::ExecDetails>(updates[2]).execution.execId, "e.01");
    EXPECT_EQ(std::get<tws::CommissionReport>(updates[3]).commission, 1.0);
    // The connection-level notice is not an order update.
    EXPECT_EQ(stream->next_for(300ms).error(), tarnwick::RecvError::Timeout);
    EXPECT_TRUE((*client)->is_connected());
}

// A scripted reply replaces the built-in one: a request can fail, or its reply break off.
TEST(SimulatorScript, ScriptedRepliesReplaceTheBuiltInOnes) {
    json scenario = tws_test::load_shipped_scenario("basic.json");
    scenario["on_request"] = json::parse(R"({
        "req_account_summary": [{"type": "error", "id": "$reqId", "errorCode": 321,
                                 "errorString": "Error validating request"}],
        "req_positions": [{"type": "position", "account": "DU111", "symbol": "AAPL",
                           "conId": 265598, "position": "5", "avgCost": 10.0},
                          {"delay_ms": 100, "type": "close"}]
    })");
    SimProcess sim(scenario);
    auto client = tws::Client::connect(sim.address(), 2001);
    ASSERT_TRUE(client.has_value()) << client.error().display();

    auto summary = (*client)->account_summary("All", "NetLiquidation");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    ASSERT_TRUE(summary->failure().has_value());
    EXPECT_EQ(summary->failure()->errorCode, 321);

    auto positions = (*client)->positions();
    ASSERT_TRUE(positions.has_value());
    auto row = positions->next_for(5s);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(std::get<tws::Position>(*row).contract.symbol, "AAPL");
    EXPECT_EQ(positions->next_for(5s).error(), tarnwick::RecvError::Disconnected);
}

}  // namespace
