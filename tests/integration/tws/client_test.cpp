// Our TWS API client against the TWS simulator over loopback: the handshake at several server
// versions, every request with its decoded reply, connection loss, concurrent position
// requests, and the ways a connection can be refused.
#include "tws/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "sim_process.hpp"

namespace {

using nlohmann::json;
using tws_test::SimProcess;
namespace tws = tarnwick::tws;
using namespace std::chrono_literals;

constexpr int kClientId = 2001;

json basic_scenario(int server_version) {
    json s = tws_test::load_shipped_scenario("basic.json");
    s["server_version"] = server_version;
    return s;
}

std::shared_ptr<tws::Client> connect_ok(const SimProcess& sim, int client_id = kClientId) {
    auto client = tws::Client::connect(sim.address(), client_id);
    EXPECT_TRUE(client.has_value()) << client.error().display();
    return client ? *client : nullptr;
}

// Reads a subscription until it ends or `limit` updates arrived, waiting at most 5 s each.
template <class T>
std::vector<T> drain(tws::Subscription<T>& sub, std::size_t limit = 100) {
    std::vector<T> out;
    while (out.size() < limit) {
        auto update = sub.next_for(5s);
        if (!update) break;
        out.push_back(std::move(*update));
    }
    return out;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char* n) { return text.find(n) != std::string::npos; });
}

// ---- Handshake ----

struct HandshakeCase {
    int server_version;
    const char* connect_order;
};

class Handshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, NegotiatesTheVersionAndWaitsForAccountsAndNextId) {
    json scenario = basic_scenario(GetParam().server_version);
    scenario["connect_order"] = GetParam().connect_order;
    scenario["connection_time"] = "20261215 09:30:00 EST";
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->server_version(), GetParam().server_version);
    EXPECT_EQ(client->connection_time(), "20261215 09:30:00 EST");
    EXPECT_EQ(client->client_id(), kClientId);
    EXPECT_TRUE(client->is_connected());
    EXPECT_EQ(client->initial_managed_accounts(), (std::vector<std::string>{"DU111", "DU222"}));
    EXPECT_EQ(client->next_order_id(), 100);
    EXPECT_EQ(client->next_order_id(), 101);

    auto log = sim.log();
    auto handshake = std::find_if(
        log.begin(), log.end(), [](const json& l) { return l.value("event", "") == "handshake"; });
    ASSERT_NE(handshake, log.end());
    EXPECT_EQ((*handshake)["versions"], "v100..200");
    auto start = sim.requests("start_api");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_TRUE(start[0]["well_formed"].get<bool>()) << start[0].dump();
    EXPECT_EQ(start[0]["fields"]["version"], "2");
    EXPECT_EQ(start[0]["fields"]["clientId"], std::to_string(kClientId));
    EXPECT_EQ(start[0]["fields"]["optionalCapabilities"], "");
}

INSTANTIATE_TEST_SUITE_P(
    ServerVersions, Handshake,
    testing::Values(HandshakeCase{151, "accounts_first"}, HandshakeCase{176, "next_id_first"},
                    HandshakeCase{200, "accounts_first"}, HandshakeCase{200, "next_id_first"}),
    [](const auto& info) {
        return std::to_string(info.param.server_version) + "_" + info.param.connect_order;
    });

TEST(HandshakeAccounts, TrailingCommaInTheAccountListAddsNoAccount) {
    json scenario = basic_scenario(176);
    scenario["managed_accounts"] = "DU111,DU222,";
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->initial_managed_accounts(), (std::vector<std::string>{"DU111", "DU222"}));
    auto accounts = client->managed_accounts(5000ms);
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "DU222"}));
    ASSERT_EQ(sim.requests("req_managed_accts").size(), 1u);
}

// ---- Requests and their decoded replies, at several server versions ----

class Requests : public testing::TestWithParam<int> {
protected:
    int sv() const { return GetParam(); }
};

TEST_P(Requests, PositionsDeliverEveryRowThenTheEndAndCancelOnRequest) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value()) << sub.error().display();
    auto updates = drain(*sub, 4);
    ASSERT_EQ(updates.size(), 4u);
    const auto& aapl = std::get<tws::Position>(updates[0]);
    EXPECT_EQ(aapl.account, "DU111");
    EXPECT_EQ(aapl.contract.conId, 265598);
    EXPECT_EQ(aapl.contract.symbol, "AAPL");
    EXPECT_EQ(aapl.contract.secType, "STK");
    EXPECT_EQ(aapl.position, -3.0);
    EXPECT_EQ(aapl.avgCost, 100.0);
    const auto& es = std::get<tws::Position>(updates[1]);
    EXPECT_EQ(es.account, "DU222");
    EXPECT_EQ(es.contract.multiplier, "50");
    EXPECT_EQ(es.avgCost, 315114.75);
    EXPECT_EQ(std::get<tws::Position>(updates[2]).position, 0.0);
    EXPECT_TRUE(std::holds_alternative<tws::PositionEnd>(updates[3]));
    sub->cancel();
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(), [](const json& l) {
            return l.value("request", "") == "cancel_positions";
        });
    }));
    ASSERT_EQ(sim.requests("req_positions").size(), 1u);
}

TEST_P(Requests, AllOpenOrdersPairOrdersWithStatusesAndEndAtTheMarker) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto sub = client->all_open_orders();
    ASSERT_TRUE(sub.has_value()) << sub.error().display();
    auto updates = drain(*sub);
    // The subscription ends by itself at the end marker: exactly the four messages arrive.
    ASSERT_EQ(updates.size(), 4u);
    const auto& tsla = std::get<tws::OpenOrder>(updates[0]);
    EXPECT_EQ(tsla.order.orderId, 13);
    EXPECT_EQ(tsla.contract.symbol, "TSLA");
    EXPECT_EQ(tsla.order.action, "BUY");
    EXPECT_EQ(tsla.order.totalQuantity, 100.0);
    EXPECT_EQ(tsla.order.orderType, "LMT");
    EXPECT_EQ(tsla.order.lmtPrice, 190.5);
    EXPECT_EQ(tsla.order.tif, "GTC");
    EXPECT_EQ(tsla.order.account, "DU111");
    EXPECT_EQ(tsla.orderState.status, "PreSubmitted");
    const auto& tsla_status = std::get<tws::OrderStatus>(updates[1]);
    EXPECT_EQ(tsla_status.orderId, 13);
    EXPECT_EQ(tsla_status.status, "Submitted");
    EXPECT_EQ(tsla_status.filled, 40.0);
    EXPECT_EQ(tsla_status.remaining, 60.0);
    EXPECT_EQ(tsla_status.avgFillPrice, 190.25);
    const auto& aapl_status = std::get<tws::OrderStatus>(updates[2]);
    EXPECT_EQ(aapl_status.orderId, 14);
    EXPECT_EQ(aapl_status.status, "PreSubmitted");
    const auto& aapl = std::get<tws::OpenOrder>(updates[3]);
    EXPECT_EQ(aapl.order.action, "SSHORT");
    EXPECT_EQ(aapl.order.orderType, "STP LMT");
    EXPECT_EQ(aapl.order.auxPrice, 181.0);
    EXPECT_EQ(aapl.order.account, "DU222");
    ASSERT_EQ(sim.requests("req_all_open_orders").size(), 1u);
}

TEST_P(Requests, AccountSummaryCarriesGroupTagsAndRequestId) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto sub = client->account_summary("All", "NetLiquidation,AvailableFunds,$LEDGER:ALL");
    ASSERT_TRUE(sub.has_value()) << sub.error().display();
    auto updates = drain(*sub, 5);
    ASSERT_EQ(updates.size(), 5u);
    const auto& first = std::get<tws::AccountSummaryRow>(updates[0]);
    EXPECT_EQ(first.reqId, sub->request_id());
    EXPECT_EQ(first.account, "DU111");
    EXPECT_EQ(first.tag, "NetLiquidation");
    EXPECT_EQ(first.value, "100000.50");
    EXPECT_EQ(first.currency, "USD");
    EXPECT_EQ(std::get<tws::AccountSummaryRow>(updates[3]).account, "DU222");
    EXPECT_EQ(std::get<tws::AccountSummaryEnd>(updates[4]).reqId, sub->request_id());
    sub->cancel();
    auto requests = sim.requests("req_account_summary");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>());
    EXPECT_EQ(requests[0]["fields"]["group"], "All");
    EXPECT_EQ(requests[0]["fields"]["tags"], "NetLiquidation,AvailableFunds,$LEDGER:ALL");
    EXPECT_EQ(requests[0]["fields"]["reqId"], std::to_string(sub->request_id()));
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(), [](const json& l) {
            return l.value("request", "") == "cancel_account_summary";
        });
    }));
}

TEST_P(Requests, PnlUpdatesReportUnsetFiguresAsAbsent) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto sub = client->pnl("DU111", "");
    ASSERT_TRUE(sub.has_value()) << sub.error().display();
    auto updates = drain(*sub, 2);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].reqId, sub->request_id());
    EXPECT_EQ(updates[0].dailyPnL, 12.5);
    EXPECT_EQ(updates[0].unrealizedPnL, 100.25);
    EXPECT_EQ(updates[0].realizedPnL, 3.0);
    EXPECT_EQ(updates[1].dailyPnL, -4.0);
    EXPECT_FALSE(updates[1].unrealizedPnL.has_value());
    EXPECT_FALSE(updates[1].realizedPnL.has_value());
    auto requests = sim.requests("req_pnl");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["fields"]["account"], "DU111");
    EXPECT_EQ(requests[0]["fields"]["modelCode"], "");
    EXPECT_EQ(requests[0]["field_count"], 4);
    sub->cancel();
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(),
                           [](const json& l) { return l.value("request", "") == "cancel_pnl"; });
    }));
}

TEST_P(Requests, PlacedOrderIsWellFormedAndItsRepliesReachTheOrderStream) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto stream = client->order_updates();
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    tws::Order order;
    order.action = "SELL";
    order.totalQuantity = 25;
    order.orderType = "LMT";
    order.lmtPrice = 150.25;
    order.tif = "GTC";
    order.account = "DU222";
    int id = client->next_order_id();
    auto placed = client->place_order(id, tws::Contract::stock("AAPL"), order);
    ASSERT_TRUE(placed.has_value()) << placed.error().display();

    auto updates = drain(*stream, 2);
    ASSERT_EQ(updates.size(), 2u);
    const auto& open = std::get<tws::OpenOrder>(updates[0]);
    EXPECT_EQ(open.order.orderId, id);
    EXPECT_EQ(open.contract.symbol, "AAPL");
    EXPECT_EQ(open.order.action, "SELL");
    EXPECT_EQ(open.order.totalQuantity, 25.0);
    EXPECT_EQ(open.order.lmtPrice, 150.25);
    EXPECT_EQ(open.order.account, "DU222");
    const auto& status = std::get<tws::OrderStatus>(updates[1]);
    EXPECT_EQ(status.orderId, id);
    EXPECT_EQ(status.remaining, 25.0);

    auto requests = sim.requests("place_order");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_TRUE(r["well_formed"].get<bool>()) << r.dump();
    EXPECT_EQ(r["fields"]["orderId"], std::to_string(id));
    EXPECT_EQ(r["fields"]["symbol"], "AAPL");
    EXPECT_EQ(r["fields"]["exchange"], "SMART");
    EXPECT_EQ(r["fields"]["action"], "SELL");
    EXPECT_EQ(r["fields"]["orderType"], "LMT");
    EXPECT_EQ(r["fields"]["tif"], "GTC");
    EXPECT_EQ(r["fields"]["account"], "DU222");
}

TEST_P(Requests, CancelRepliesEndAtTheCancelledStatus) {
    json scenario = basic_scenario(sv());
    // A notice before the confirmation, and a cancel nobody confirms.
    scenario["on_cancel_order"] = json::parse(R"({
        "42": [{"type": "error", "id": "$orderId", "errorCode": 202,
                "errorString": "Order Canceled - reason:"},
               {"type": "order_status", "orderId": "$orderId", "status": "PendingCancel"},
               {"type": "order_status", "orderId": "$orderId", "status": "Cancelled",
                "delay_ms": 50}],
        "*": []})");
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto replies = client->cancel_order(42);
    ASSERT_TRUE(replies.has_value()) << replies.error().display();
    auto updates = drain(*replies, 3);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(std::get<tws::ErrorNotice>(updates[0]).errorCode, 202);
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).status, "PendingCancel");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[2]).status, "Cancelled");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[2]).orderId, 42);

    auto requests = sim.requests("cancel_order");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>()) << requests[0].dump();
    EXPECT_EQ(requests[0]["fields"]["orderId"], "42");
    EXPECT_EQ(requests[0]["fields"].contains("manualOrderCancelTime"), sv() >= 169);
}

TEST_P(Requests, MatchingSymbolsAndContractDetailsDecodeTheirReplies) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto symbols = client->matching_symbols("AAP", 5000ms);
    ASSERT_TRUE(symbols.has_value()) << symbols.error().display();
    ASSERT_EQ(symbols->size(), 2u);
    EXPECT_EQ((*symbols)[0].contract.conId, 265598);
    EXPECT_EQ((*symbols)[0].contract.symbol, "AAPL");
    EXPECT_EQ((*symbols)[0].contract.primaryExchange, "NASDAQ");
    EXPECT_EQ((*symbols)[0].derivativeSecTypes, (std::vector<std::string>{"OPT", "WAR"}));
    // Descriptions travel only from server version 176 on.
    EXPECT_EQ((*symbols)[0].contract.description, sv() >= 176 ? "APPLE INC" : "");
    EXPECT_EQ((*symbols)[1].contract.description, "");
    auto none = client->matching_symbols("ZZZZ", 5000ms);
    ASSERT_TRUE(none.has_value()) << none.error().display();
    EXPECT_TRUE(none->empty());

    auto details = client->contract_details(tws::Contract::stock("AAPL"), 5000ms);
    ASSERT_TRUE(details.has_value()) << details.error().display();
    ASSERT_EQ(details->size(), 1u);
    const auto& d = (*details)[0];
    EXPECT_EQ(d.contract.conId, 265598);
    EXPECT_EQ(d.contract.symbol, "AAPL");
    EXPECT_EQ(d.longName, "APPLE INC");
    EXPECT_EQ(d.minTick, 0.01);
    EXPECT_EQ(d.contract.multiplier, "");
    EXPECT_EQ(d.tradingSessions(), (std::vector<std::string>{"20250324:0400-20250324:2000",
                                                             "20250325:0400-20250325:2000"}));
    auto unknown = client->contract_details(tws::Contract::stock("ZZZZ"), 5000ms);
    ASSERT_TRUE(unknown.has_value()) << unknown.error().display();
    EXPECT_TRUE(unknown->empty());

    auto requests = sim.requests("req_contract_details");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>()) << requests[0].dump();
    EXPECT_EQ(requests[0]["fields"]["symbol"], "AAPL");
    ASSERT_EQ(sim.requests("req_matching_symbols").size(), 2u);
}

TEST_P(Requests, NextOrderIdRequestReseedsTheCounter) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->next_order_id(), 100);
    auto id = client->request_next_order_id(5000ms);
    ASSERT_TRUE(id.has_value()) << id.error().display();
    EXPECT_EQ(*id, 100);
    EXPECT_EQ(client->next_order_id(), 100);
    EXPECT_EQ(sim.requests("req_ids").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ServerVersions, Requests, testing::Values(151, 176, 200),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- Connection loss ----

TEST(ConnectionLoss, DroppedConnectionEndsEverySubscription) {
    json scenario = basic_scenario(176);
    scenario["pnl"] = json::array();
    scenario["after_connect"] = json::parse(R"([{"delay_ms": 800, "type": "close"}])");
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto orders = client->order_updates();
    auto pnl = client->pnl("DU111", "");
    auto positions = client->positions();
    ASSERT_TRUE(orders && pnl && positions);
    // The position snapshot arrives before the drop; the subscription then stays open for
    // changes until the connection ends.
    auto rows = drain(*positions);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(orders->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(pnl->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(positions->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->managed_accounts(2000ms).has_value());
}

TEST(ConnectionLoss, ReleasingTheLastClientReferenceClosesTheSocketAndEndsSubscriptions) {
    json scenario = basic_scenario(176);
    scenario["pnl"] = json::array();
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU111", "");
    auto orders = client->order_updates();
    ASSERT_TRUE(pnl && orders);
    client.reset();
    EXPECT_EQ(pnl->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(orders->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(),
                           [](const json& l) { return l.value("event", "") == "disconnected"; });
    }));
}

// ---- Volume ----

TEST(Volume, ThousandsOfRowsAndAHugeMessageArriveWholeAndInOrder) {
    json scenario = basic_scenario(200);
    json rows = json::array();
    for (int i = 0; i < 3000; ++i) {
        rows.push_back({{"account", "DU111"},
                        {"conId", i},
                        {"symbol", "S" + std::to_string(i)},
                        {"position", "1"},
                        {"avgCost", 1.5}});
    }
    scenario["positions"] = rows;
    // One message far larger than any socket buffer.
    std::string hours;
    while (hours.size() < 400'000) hours += "20250324:0400-20250324:2000;";
    scenario["contract_details"]["AAPL"][0]["tradingHours"] = hours;
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);

    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value());
    int expected = 0;
    while (auto update = sub->next_for(5s)) {
        if (std::holds_alternative<tws::PositionEnd>(*update)) break;
        ASSERT_EQ(std::get<tws::Position>(*update).contract.conId, expected);
        ++expected;
    }
    EXPECT_EQ(expected, 3000);

    auto details = client->contract_details(tws::Contract::stock("AAPL"), 10'000ms);
    ASSERT_TRUE(details.has_value()) << details.error().display();
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ((*details)[0].tradingHours, hours);
    EXPECT_TRUE(client->is_connected());
}

// ---- Concurrency ----

TEST(Concurrency, ConcurrentPositionRequestsEachGetCompleteUnmixedRows) {
    json scenario = basic_scenario(176);
    json rows = json::array();
    for (int i = 0; i < 6; ++i) {
        rows.push_back({{"account", "DU111"},
                        {"conId", 1000 + i},
                        {"symbol", "SYM" + std::to_string(i)},
                        {"position", std::to_string(i + 1)},
                        {"avgCost", 10.5}});
    }
    scenario["positions"] = rows;
    scenario["position_row_delay_ms"] = 10;
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);

    constexpr int kRounds = 3;
    auto worker = [&client](std::vector<std::vector<std::string>>& rounds) {
        for (int round = 0; round < kRounds; ++round) {
            auto sub = client->positions();
            if (!sub) return;
            std::vector<std::string> symbols;
            while (auto update = sub->next_for(5s)) {
                if (std::holds_alternative<tws::PositionEnd>(*update)) break;
                symbols.push_back(std::get<tws::Position>(*update).contract.symbol);
            }
            rounds.push_back(std::move(symbols));
        }
    };
    std::vector<std::vector<std::string>> a, b;
    std::thread first(worker, std::ref(a));
    std::thread second(worker, std::ref(b));
    first.join();
    second.join();

    const std::vector<std::string> expected{"SYM0", "SYM1", "SYM2", "SYM3", "SYM4", "SYM5"};
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(b.size(), static_cast<std::size_t>(kRounds));
    for (const auto& round : a) EXPECT_EQ(round, expected);
    for (const auto& round : b) EXPECT_EQ(round, expected);
    EXPECT_EQ(sim.requests("req_positions").size(), 2u * kRounds);
}

// ---- Refused connections ----

TEST(Refusal, RejectedClientIdFailsTheConnectAndAnotherIdStillConnects) {
    json scenario = basic_scenario(176);
    scenario["reject_client_ids"] = {kClientId};
    SimProcess sim(scenario);
    auto rejected = tws::Client::connect(sim.address(), kClientId);
    ASSERT_FALSE(rejected.has_value());
    const std::string text = rejected.error().display();
    EXPECT_TRUE(contains_any(text, {"fill whole buffer", "connection reset"})) << text;
    EXPECT_NE(text.find("326"), std::string::npos) << text;
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(), [](const json& l) {
            return l.value("event", "") == "rejected_client_id" && l["client_id"] == kClientId;
        });
    }));
    auto other = connect_ok(sim, kClientId + 1);
    EXPECT_TRUE(other);
}

class CloseDuringHandshake : public testing::TestWithParam<const char*> {};

TEST_P(CloseDuringHandshake, FailsWithTheClosedByPeerText) {
    json scenario = basic_scenario(176);
    scenario["handshake_close"] = GetParam();
    SimProcess sim(scenario);
    auto client = tws::Client::connect(sim.address(), kClientId);
    ASSERT_FALSE(client.has_value());
    const std::string text = client.error().display();
    EXPECT_TRUE(contains_any(text, {"fill whole buffer", "connection reset"})) << text;
}

INSTANTIATE_TEST_SUITE_P(Stages, CloseDuringHandshake,
                         testing::Values("after_hello", "after_start_api"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Refusal, NothingListeningReportsConnectionRefused) {
    // Take a free loopback port and release it, so nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    auto client =
        tws::Client::connect("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), kClientId);
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().display().find("Connection refused"), std::string::npos)
        << client.error().display();
}

}  // namespace
