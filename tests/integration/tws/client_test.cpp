// Our TWS API client against the TWS simulator over loopback: the handshake at several server
// versions, every request with its decoded reply, connection loss, concurrent position
// requests, and the ways a connection can be refused.
#include "tws/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "tests/integration/tws/sim_process.hpp"
#include "tests/support/refusing_port.hpp"

namespace {

using nlohmann::json;
using tws_test::SimProcess;
namespace tws = tarnwick::tws;
using namespace std::chrono_literals;

// The id most tests connect with. The refusal case for an id in use spells it out as "client id
// 2001" in its expected text, so changing the number here means changing it there too.
constexpr int kClientId = 2001;

// Loads the shipped scenario anew on each call, so a test can edit the returned json freely
// without affecting another test. Only the server version is replaced here.
json basic_scenario(int server_version) {
    json s = tws_test::load_shipped_scenario("basic.json");
    s["server_version"] = server_version;
    return s;
}

// A function that returns a value cannot use ASSERT, so a failed connect is recorded with EXPECT
// and comes back as null. Callers therefore check the pointer with ASSERT_TRUE before using it.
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
        // A timeout and the end of the subscription both leave the loop, so a short result does
        // not tell which happened. A caller whose subscription stays open passes the exact count
        // it expects; otherwise the last call would sit out the full 5 s.
        auto update = sub.next_for(5s);
        if (!update) break;
        out.push_back(std::move(*update));
    }
    return out;
}

// ---- Handshake ----

struct HandshakeCase {
    int server_version;
    // Goes into the scenario's "connect_order": which of the two opening messages, the account
    // list or the next order id, the simulator sends first. The client has to cope with both
    // orders.
    const char* connect_order;
};

// Carries no state of its own; it exists so that the test below can run once per HandshakeCase.
class Handshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, NegotiatesTheVersionAndWaitsForAccountsAndNextId) {
    json scenario = basic_scenario(GetParam().server_version);
    scenario["connect_order"] = GetParam().connect_order;
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->server_version(), GetParam().server_version);
    EXPECT_TRUE(client->is_connected());
    // Each call hands out an id and moves on: the simulator's first id is 100, so the second call
    // has to give 101 and no id is given out twice.
    EXPECT_EQ(client->next_order_id(), 100);
    EXPECT_EQ(client->next_order_id(), 101);

    auto log = sim.log();
    // The log mixes event lines with request lines. Reading "event" with a default of "" lets
    // lines without that key pass as no match instead of throwing.
    auto handshake = std::find_if(
        log.begin(), log.end(), [](const json& l) { return l.value("event", "") == "handshake"; });
    ASSERT_NE(handshake, log.end());
    // The client offers a range of versions and the server picks one from it. The versions in the
    // cases below, 151 to 200, all lie inside the offered range.
    EXPECT_EQ((*handshake)["versions"], "v100..200");
    // The simulator logs decoded fields as strings, which is why the numeric client id is
    // converted before it is compared. Exactly one start request may go out per connection.
    auto start = sim.requests("start_api");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_TRUE(start[0]["well_formed"].get<bool>()) << start[0].dump();
    EXPECT_EQ(start[0]["fields"]["version"], "2");
    EXPECT_EQ(start[0]["fields"]["clientId"], std::to_string(kClientId));
    EXPECT_EQ(start[0]["fields"]["optionalCapabilities"], "");
}

// Version 200 runs with both message orders, so the order is part of the test name to keep names
// unique, as in "200_accounts_first". The underscore is used because googletest allows only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    ServerVersions, Handshake,
    testing::Values(HandshakeCase{151, "accounts_first"}, HandshakeCase{176, "next_id_first"},
                    HandshakeCase{200, "accounts_first"}, HandshakeCase{200, "next_id_first"}),
    [](const auto& info) {
        return std::to_string(info.param.server_version) + "_" + info.param.connect_order;
    });

TEST(HandshakeAccounts, TrailingCommaInTheAccountListAddsNoAccount) {
    json scenario = basic_scenario(176);
    // Split at the commas this gives "DU111", "DU222" and an empty piece after the last comma; the
    // empty piece must not become an account.
    scenario["managed_accounts"] = "DU111,DU222,";
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto accounts = client->managed_accounts(5000ms);
    ASSERT_TRUE(accounts.has_value()) << accounts.error().display();
    EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "DU222"}));
    // A count of one covers the handshake and the call together: connecting sends no such request,
    // and managed_accounts() sends a single one.
    ASSERT_EQ(sim.requests("req_managed_accts").size(), 1u);
}

// ---- Requests and their decoded replies, at several server versions ----

class Requests : public testing::TestWithParam<int> {
protected:
    // The server version of the current run; tests compare it with the version from which a field
    // is sent.
    int sv() const { return GetParam(); }
};

TEST_P(Requests, PositionsDeliverEveryRowThenTheEndAndCancelOnRequest) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value()) << sub.error().display();
    // Three rows and the end marker make four. The limit is needed because a positions
    // subscription stays open for changes after the marker, and an unlimited drain would wait 5 s
    // more for a fifth update.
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
    // A row with a position of zero is passed on like the others; the client does not filter it
    // out.
    EXPECT_EQ(std::get<tws::Position>(updates[2]).position, 0.0);
    EXPECT_TRUE(std::holds_alternative<tws::PositionEnd>(updates[3]));
    sub->cancel();
    // The cancel travels on its own after cancel() is called, so the test polls the simulator's
    // log for it rather than reading the log once.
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
    // The order's own state and the separate status message may disagree: here "PreSubmitted" in
    // the one and "Submitted" in the other. Both are delivered as sent, and neither overwrites the
    // other.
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
    // The filled and remaining amounts add up to the order's total: 40 + 60 = 100.
    EXPECT_EQ(tsla_status.filled, 40.0);
    EXPECT_EQ(tsla_status.remaining, 60.0);
    EXPECT_EQ(tsla_status.avgFillPrice, 190.25);
    // For order 14 the status comes before the order itself, the reverse of order 13. Updates keep
    // the order of arrival, so a consumer must not count on seeing an order before its status.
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

// The request id a request went out with, as the simulator logged it.
int logged_request_id(const SimProcess& sim, const std::string& request) {
    // Takes the last request of the kind, so after several it is the newest one's id; -1 means
    // that none was logged. The logged field is a string, hence the conversion.
    auto requests = sim.requests(request);
    return requests.empty() ? -1 : std::stoi(requests.back()["fields"]["reqId"].get<std::string>());
}

TEST_P(Requests, AccountSummaryCarriesGroupTagsAndRequestId) {
    SimProcess sim(basic_scenario(sv()));
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    {
        // The inner scope exists to end the subscription's life before the checks below, which
        // look for the cancel its destructor sends.
        auto sub = client->account_summary("All", "NetLiquidation,AvailableFunds,$LEDGER:ALL");
        ASSERT_TRUE(sub.has_value()) << sub.error().display();
        auto updates = drain(*sub, 5);
        ASSERT_EQ(updates.size(), 5u);
        // Looked up only after the replies have arrived, since by then the simulator has surely
        // received the request. The id is then compared with the one in the first row and in the
        // end marker.
        const int id = logged_request_id(sim, "req_account_summary");
        const auto& first = std::get<tws::AccountSummaryRow>(updates[0]);
        EXPECT_EQ(first.reqId, id);
        EXPECT_EQ(first.account, "DU111");
        EXPECT_EQ(first.tag, "NetLiquidation");
        // The value stays text, exactly as sent: "100000.50" keeps its final zero, which a
        // conversion to a number would lose.
        EXPECT_EQ(first.value, "100000.50");
        EXPECT_EQ(first.currency, "USD");
        EXPECT_EQ(std::get<tws::AccountSummaryRow>(updates[3]).account, "DU222");
        EXPECT_EQ(std::get<tws::AccountSummaryEnd>(updates[4]).reqId, id);
    }  // destroying the subscription cancels the request
    auto requests = sim.requests("req_account_summary");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>());
    EXPECT_EQ(requests[0]["fields"]["group"], "All");
    EXPECT_EQ(requests[0]["fields"]["tags"], "NetLiquidation,AvailableFunds,$LEDGER:ALL");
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
    // The end of the P&L stream is not marked by a message, so the limit of 2 stops the drain
    // after the two scripted updates.
    auto updates = drain(*sub, 2);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].reqId, logged_request_id(sim, "req_pnl"));
    EXPECT_EQ(updates[0].dailyPnL, 12.5);
    EXPECT_EQ(updates[0].unrealizedPnL, 100.25);
    EXPECT_EQ(updates[0].realizedPnL, 3.0);
    EXPECT_EQ(updates[1].dailyPnL, -4.0);
    // A figure the platform leaves unset must come out as absent, not as zero or as a huge
    // placeholder number; a reader could take either for a real profit or loss.
    EXPECT_FALSE(updates[1].unrealizedPnL.has_value());
    EXPECT_FALSE(updates[1].realizedPnL.has_value());
    auto requests = sim.requests("req_pnl");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["fields"]["account"], "DU111");
    // An empty model code is still sent as a field of its own. Leaving it out would shift the
    // fields that follow in a message read by position.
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
    // Opened before the order is placed, so that the stream already exists when the first reply
    // comes in.
    auto stream = client->order_updates();
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    tws::Order order;
    order.action = "SELL";
    order.totalQuantity = 25;
    order.orderType = "LMT";
    order.lmtPrice = 150.25;
    order.tif = "GTC";
    order.account = "DU222";
    int id = *client->next_order_id();
    // place_order() only reports whether the request went out. What became of the order is read
    // from the stream opened above, matched by the order id.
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
    // Nothing has filled yet, so the whole quantity of 25 is still remaining.
    EXPECT_EQ(status.remaining, 25.0);

    auto requests = sim.requests("place_order");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // From here on the checks look at the request as the simulator decoded it, which catches an
    // encoding mistake that the echoed replies might hide.
    EXPECT_TRUE(r["well_formed"].get<bool>()) << r.dump();
    EXPECT_EQ(r["fields"]["orderId"], std::to_string(id));
    EXPECT_EQ(r["fields"]["symbol"], "AAPL");
    // The test sets no exchange; "SMART" comes from Contract::stock().
    EXPECT_EQ(r["fields"]["exchange"], "SMART");
    EXPECT_EQ(r["fields"]["action"], "SELL");
    EXPECT_EQ(r["fields"]["orderType"], "LMT");
    EXPECT_EQ(r["fields"]["tif"], "GTC");
    EXPECT_EQ(r["fields"]["account"], "DU222");
}

TEST_P(Requests, CancelRepliesEndAtTheCancelledStatus) {
    json scenario = basic_scenario(sv());
    // Another order's status (not a reply to this cancel), a notice before the confirmation,
    // and a cancel nobody confirms.
    scenario["on_cancel_order"] = json::parse(R"({
        "42": [{"type": "order_status", "orderId": 41, "status": "Cancelled"},
               {"type": "error", "id": "$orderId", "errorCode": 202,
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
    // Four messages are sent but three are expected. The first update being the 202 notice shows
    // that the status of order 41 was kept out of the replies to this cancel.
    auto updates = drain(*replies, 3);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(std::get<tws::ErrorNotice>(updates[0]).errorCode, 202);
    // "PendingCancel" is an intermediate status and must not end the replies; the "Cancelled" that
    // follows 50 ms later still has to arrive.
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).status, "PendingCancel");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[2]).status, "Cancelled");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[2]).orderId, 42);

    auto requests = sim.requests("cancel_order");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>()) << requests[0].dump();
    EXPECT_EQ(requests[0]["fields"]["orderId"], "42");
    // The field is part of the request only from server version 169 on. Of the versions run here,
    // 151 must not send it, while 176 and 200 must.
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
    // A pattern without a match is a successful, empty answer, so callers have to tell "nothing
    // found" from a failed request by looking at the list.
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
    // tradingSessions() gives the trading hours as separate sessions, one entry for each day here.
    EXPECT_EQ(d.tradingSessions(), (std::vector<std::string>{"20250324:0400-20250324:2000",
                                                             "20250325:0400-20250325:2000"}));
    // As with the symbol search, an unknown contract gives an empty list and not an error.
    auto unknown = client->contract_details(tws::Contract::stock("ZZZZ"), 5000ms);
    ASSERT_TRUE(unknown.has_value()) << unknown.error().display();
    EXPECT_TRUE(unknown->empty());

    auto requests = sim.requests("req_contract_details");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0]["well_formed"].get<bool>()) << requests[0].dump();
    EXPECT_EQ(requests[0]["fields"]["symbol"], "AAPL");
    ASSERT_EQ(sim.requests("req_matching_symbols").size(), 2u);
}

// The three versions lie on different sides of the field changes checked above: 151 is below both
// 169 and 176, 176 is exactly at the second, and 200 is beyond both.
INSTANTIATE_TEST_SUITE_P(ServerVersions, Requests, testing::Values(151, 176, 200),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- Connection loss ----

TEST(ConnectionLoss, DroppedConnectionEndsEverySubscription) {
    json scenario = basic_scenario(176);
    // Without scripted P&L rows the first thing the P&L subscription can report is the end of the
    // connection, which is what the check below needs.
    scenario["pnl"] = json::array();
    // The 800 ms leave time to open the three subscriptions and receive the position snapshot
    // before the simulator closes the connection.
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
    // The error must be Disconnected and not a timeout: a consumer has to be able to tell a dead
    // connection from a quiet one.
    EXPECT_EQ(orders->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(pnl->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(positions->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_FALSE(client->is_connected());
    // A request made after the loss has to fail as well, rather than be taken as sent.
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
    // This is the only reference to the client. The two live subscriptions must not keep the
    // connection open; they end with it, although the simulator did nothing to close it.
    client.reset();
    EXPECT_EQ(pnl->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    EXPECT_EQ(orders->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    // Confirms from the other side that the socket was really closed, and not merely that the
    // local subscriptions were ended.
    EXPECT_TRUE(sim.wait_for([](const auto& log) {
        return std::any_of(log.begin(), log.end(),
                           [](const json& l) { return l.value("event", "") == "disconnected"; });
    }));
}

// ---- Liveness ----

// With a liveness probe, any message at all is news of a live TWS; silence ends the
// connection, its subscriptions with it, and says why.
TEST(Liveness, AnyMessageAnswersTheProbeAndSilenceEndsTheConnection) {
    tws::LinkOptions link;
    // Short times keep the test quick. The second value is the limit for an answer, and it
    // reappears in the stall text checked below as "200 ms".
    link.liveness = tws::Liveness{100ms, 200ms};
    // Waits until the simulator has logged at least `count` probes. The predicate ignores the log
    // it is handed and asks for the requests by name, which gives the same information already
    // filtered.
    const auto probes = [](const SimProcess& sim, std::size_t count) {
        return sim.wait_for(
            [&](const auto&) { return sim.requests("req_current_time").size() >= count; });
    };
    {
        SCOPED_TRACE("answered by another message");
        json scenario = basic_scenario(176);
        scenario["pnl"] = json::array();
        // Every time request is answered by a raw message that carries an account figure instead
        // of the time, so the client can only stay connected if it accepts other traffic as a sign
        // of life.
        scenario["on_request"] = {
            {"req_current_time",
             {{{"type", "raw"}, {"fields", {"6", "2", "NetLiquidation", "1", "USD", "DU111"}}}}}};
        SimProcess sim(scenario);
        auto client = tws::Client::connect(sim.address(), kClientId, {}, link);
        ASSERT_TRUE(client) << client.error().display();
        // Had only a current time counted, the first probe would have ended the connection
        // before the third went out.
        ASSERT_TRUE(probes(sim, 3));
        EXPECT_TRUE((*client)->is_connected());
        EXPECT_FALSE((*client)->stall());
    }
    {
        SCOPED_TRACE("silent");
        json scenario = basic_scenario(176);
        scenario["pnl"] = json::array();
        // The silence starts after the handshake, since the connect below still has to succeed.
        // The socket stays open, so only the unanswered probe can reveal that the other side is
        // gone.
        scenario["faults"] = {{"go_silent", {{"after_ms", 0}}}};
        SimProcess sim(scenario);
        auto client = tws::Client::connect(sim.address(), kClientId, {}, link);
        ASSERT_TRUE(client) << client.error().display();
        auto orders = (*client)->order_updates();
        ASSERT_TRUE(orders);
        // The 5 s are only an upper bound; with the short liveness times above, the stream should
        // end well before that.
        EXPECT_EQ(orders->next_for(5s).error(), tarnwick::RecvError::Disconnected);
        EXPECT_FALSE((*client)->is_connected());
        EXPECT_EQ((*client)->stall(), "no answer from TWS within 200 ms");
        // The simulator still logs what it receives while silent, which proves that the connection
        // was given up after a real probe and not merely after a quiet spell.
        ASSERT_TRUE(probes(sim, 1));
        EXPECT_TRUE(sim.requests("req_current_time")[0]["well_formed"].get<bool>());
        auto after = (*client)->managed_accounts(1000ms);
        ASSERT_FALSE(after);
        EXPECT_NE(after.error().text().find("not connected"), std::string::npos)
            << after.error().text();
    }
}

// ---- Volume ----

TEST(Volume, ThousandsOfRowsAndAHugeMessageArriveWholeAndInOrder) {
    json scenario = basic_scenario(200);
    json rows = json::array();
    // The conId doubles as a sequence number, so the reading loop can detect a lost, repeated or
    // reordered row by comparing it with a counter.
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
    // The repeated session is 28 characters long, so the string stops growing after 14,286 copies,
    // at 400,008 characters. It reaches the client as a single field of one message.
    scenario["contract_details"]["AAPL"][0]["tradingHours"] = hours;
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);

    auto sub = client->positions();
    ASSERT_TRUE(sub.has_value());
    int expected = 0;
    // The loop also stops on a timeout or a lost connection. The count check after it turns such
    // an early stop into a failure.
    while (auto update = sub->next_for(5s)) {
        if (std::holds_alternative<tws::PositionEnd>(*update)) break;
        ASSERT_EQ(std::get<tws::Position>(*update).contract.conId, expected);
        ++expected;
    }
    EXPECT_EQ(expected, 3000);

    auto details = client->contract_details(tws::Contract::stock("AAPL"), 10'000ms);
    ASSERT_TRUE(details.has_value()) << details.error().display();
    ASSERT_EQ(details->size(), 1u);
    // Comparing the whole string shows that the message was put together completely from its many
    // partial reads.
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
    // Six rows at 10 ms each stretch a snapshot to about 60 ms, long enough for the two threads'
    // requests to overlap. Position rows carry no request id, so overlapping requests could not be
    // told apart by their rows.
    scenario["position_row_delay_ms"] = 10;
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);

    constexpr int kRounds = 3;
    // Runs on both threads with one shared client, each writing to its own vector. It returns
    // early instead of asserting when a request fails; the missing round then shows up in the size
    // checks after the joins.
    auto worker = [&client](std::vector<std::vector<std::string>>& rounds) {
        for (int round = 0; round < kRounds; ++round) {
            // The subscription lives for one round and cancels itself at the end of the loop body.
            // That cancel is what lets the other thread's waiting request go out.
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
    // std::thread copies its arguments, so std::ref is needed for the worker to fill the vectors
    // checked below.
    std::thread first(worker, std::ref(a));
    std::thread second(worker, std::ref(b));
    first.join();
    second.join();

    const std::vector<std::string> expected{"SYM0", "SYM1", "SYM2", "SYM3", "SYM4", "SYM5"};
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(b.size(), static_cast<std::size_t>(kRounds));
    for (const auto& round : a) EXPECT_EQ(round, expected);
    for (const auto& round : b) EXPECT_EQ(round, expected);
    // Each request waited for the one before it to be cancelled: the cancel never overtakes
    // the next request (TWS would apply it to that one).
    std::vector<std::string> order;
    // The predicate receives the whole log each time it is tried, so the list is cleared first;
    // otherwise earlier lines would be counted again.
    sim.wait_for([&](const std::vector<json>& log) {
        order.clear();
        for (const json& line : log) {
            const std::string request = line.value("request", "");
            if (request == "req_positions" || request == "cancel_positions") {
                order.push_back(request);
            }
        }
        // Two threads with three rounds each, and a request plus a cancel per round, make 12
        // lines.
        return order.size() == 4u * kRounds;  // the last cancel may still be on its way
    });
    ASSERT_EQ(order.size(), 4u * kRounds);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Strict alternation is the rule being checked: even places hold a request and odd places
        // its cancel. Two requests in a row would mean that one went out while another was still
        // running.
        EXPECT_EQ(order[i], i % 2 == 0 ? "req_positions" : "cancel_positions") << i;
    }
}

// Opens the first request of a kind and holds it: a second one waits only so long, then says
// so; once the first is released, the next one goes out.
template <class Update>
void expect_bounded_wait(const json& scenario, const std::string& request, const std::string& kind,
                         const std::function<tarnwick::Result<tws::Subscription<Update>>(
                             tws::Client&, std::chrono::milliseconds)>& open) {
    SimProcess sim(scenario);
    auto client = connect_ok(sim);
    ASSERT_TRUE(client);
    // This subscription is neither read nor cancelled until further down, so it keeps its kind of
    // request occupied.
    auto first = open(*client, 5000ms);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    // The wait is an argument of the call: 200 ms here, which the error text gives as 0.2 s. The
    // error also counts as a timeout, so callers can tell it from a lost connection.
    auto second = open(*client, 200ms);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().timed_out());
    EXPECT_EQ(second.error().text(),
              "an earlier " + kind + " request on this connection was still running after 0.2 s");
    // Cancelling frees the place, and the third request, with its longer wait, can go out on the
    // same connection.
    first->cancel();
    auto third = open(*client, 5000ms);
    EXPECT_TRUE(third.has_value());
    EXPECT_TRUE(sim.wait_for([&](const auto&) { return sim.requests(request).size() == 2; }))
        << "the first and the third went out, the second did not";
}

TEST(Concurrency, ASecondSnapshotRequestGivesUpAfterItsWait) {
    // The update type is named explicitly because it cannot be deduced from a lambda passed as a
    // std::function. Positions hold their place until they are cancelled, even once the snapshot
    // is complete.
    expect_bounded_wait<tws::PositionUpdate>(
        basic_scenario(176), "req_positions", "positions",
        [](tws::Client& c, std::chrono::milliseconds wait) { return c.positions(wait); });
    // Open orders hold their slot until the end marker, which this TWS never sends.
    json silent = basic_scenario(176);
    // An empty list of replies makes the simulator accept the request and answer nothing, so the
    // subscription cannot end by itself.
    silent["on_request"] = {{"req_all_open_orders", json::array()}};
    expect_bounded_wait<tws::OrderUpdate>(
        silent, "req_all_open_orders", "open-orders",
        [](tws::Client& c, std::chrono::milliseconds wait) { return c.all_open_orders(wait); });
}

// ---- Refused connections ----

struct RefusalCase {
    // Serves twice: connect() below picks the kind of refusal by this exact text, and the test
    // name is built from it. A new case needs a matching branch there, or it runs against an
    // unchanged scenario.
    const char* name;
    tarnwick::Error::Cause cause;
    std::vector<std::string> text_parts;  // each must appear
};

// Every way a connect is refused gives its cause and a text naming what happened.
class Refusal : public testing::TestWithParam<RefusalCase> {
protected:
    tarnwick::Result<std::shared_ptr<tws::Client>> connect(const std::string& how) {
        // Returns before any simulator is started, so sim_ stays empty in this case.
        if (how == "nothing listening") return tws::Client::connect(refusing_.address(), kClientId);
        json scenario = basic_scenario(176);
        if (how == "client id in use") scenario["reject_client_ids"] = {kClientId};
        if (how == "closed after hello") scenario["handshake_close"] = "after_hello";
        if (how == "closed after startApi") scenario["handshake_close"] = "after_start_api";
        // The simulator is kept in the fixture rather than in a local variable, so it is still
        // running when the test examines the error and, in one case, connects again.
        sim_.emplace(scenario);
        return tws::Client::connect(sim_->address(), kClientId);
    }

    test_support::RefusingPort refusing_;
    std::optional<SimProcess> sim_;
};

TEST_P(Refusal, GivesTheCauseAndSaysWhatHappened) {
    auto client = connect(GetParam().name);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().cause(), GetParam().cause);
    const std::string text = client.error().display();
    // Only fragments are compared, so the wording around them may change as long as each named
    // fact stays in the text.
    for (const auto& part : GetParam().text_parts) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // A simulator that refused one client id still serves another.
    if (std::string(GetParam().name) == "client id in use") {
        // Uses 2002 against the same simulator. sim_ is filled here, because this case went
        // through the branch that starts one.
        EXPECT_TRUE(connect_ok(*sim_, kClientId + 1));
    }
}

using Cause = tarnwick::Error::Cause;
// Both early closes are expected to give the same cause and text, since in each the stream ends
// while the client is still reading a message. A refused port differs: there is no peer at all,
// hence its own cause.
INSTANTIATE_TEST_SUITE_P(
    Ways, Refusal,
    testing::Values(
        RefusalCase{"nothing listening", Cause::ConnectionRefused, {"Connection refused"}},
        RefusalCase{
            "client id in use", Cause::PeerClosed, {"client id 2001", "326", "already in use"}},
        RefusalCase{"closed after hello", Cause::PeerClosed, {"fill whole buffer"}},
        RefusalCase{"closed after startApi", Cause::PeerClosed, {"fill whole buffer"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Spaces are not allowed in test names, so "client id in use" becomes "client_id_in_use".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
