// The simulator's own promises that other tests rely on: scenario files are checked strictly,
// scripted traffic arrives as written, and the process ends by itself when left idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/integration/tws/sim_process.hpp"
#include "tools/tws-sim/scenario.hpp"
#include "tws/client.hpp"

namespace {

using nlohmann::json;
using tws_test::SimProcess;
namespace tws = tarnwick::tws;
using namespace std::chrono_literals;

// Each case holds one mistake. The parser must return null and put a message in error that
// contains the given part, so the rest of the wording may change without touching this table.
TEST(SimulatorScenario, RejectsMistakesWithAPointedMessage) {
    struct Case {
        const char* scenario;
        const char* message_part;
    };
    // The mistakes cover misspelled keys at several depths, values of the wrong kind, numbers out
    // of range, settings that exclude each other, and text that is not JSON. For example, 201 is
    // one past the top of 100..200, and 4294967296 is 2^32, one more than 32 unsigned bits can
    // hold.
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
        {R"({"market_data": "sometimes"})", "market_data"},
        {R"({"quotes": {"AAPL": [{"type": "tick_price", "tickTyp": 1}]}})", "\"tickTyp\""},
        {R"({"quotes": []})", "quotes: expected an object"},
        {R"({"on_place_order": {"*": [{"type": "fill_position", "qty": "1"}]}})",
         "unknown fill_position key \"qty\""},
        {R"({"faults": {"reject_other_order": 0}})", "is an order id (1..2147483647)"},
        {R"({"faults": {"fill_other_order": "900"}})", "must be a non-negative integer"},
        {R"({"faults": {"unconfirmed_cancels": 1}})", "unconfirmed_cancels is true or false"},
        {R"({"faults": {"next_valid_id_behind": 4294967296}})",
         "next_valid_id_behind is too large"},
        {R"({"faults": {"drop_connection": {"after_ms": 5, "after_messages": 2}}})",
         "takes one of after_ms and after_messages"},
        {R"({"faults": {"drop_connection": {"after_ms": 5, "connections": 0}}})",
         "drop_connection.connections is a whole number from 1"},
        {R"({"faults": {"go_silent": {"after": 5}}})", "go_silent: unknown key \"after\""},
        {R"({"faults": {"system_notices": [{"errorCode": 2119}]}})",
         "no text known for code 2119; give errorString"},
        {R"({"faults": {"fill_while_away": {"order_id": 77}}})", "needs order_id and price"},
        {R"({"faults": {"in_use_after_drop": -1}})", "in_use_after_drop is a whole number"},
        {"{", "parse error"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the scenario
    // text in the output tells which one failed.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(tws_sim::parse_scenario(c.scenario, error), nullptr) << c.scenario;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.scenario << " -> " << error;
    }
}

TEST(SimulatorScenario, EveryShippedScenarioLoads) {
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TWS_SIM_SCENARIOS)) {
        // Other files in the folder are passed over and not counted.
        if (entry.path().extension() != ".json") continue;
        std::string error;
        EXPECT_NE(tws_sim::load_scenario(entry.path().string(), error), nullptr)
            << entry.path() << ": " << error;
        ++loaded;
    }
    // Without this check, a folder with no scenarios would pass, as the loop would test nothing.
    EXPECT_GT(loaded, 0);
}

TEST(SimulatorProcess, ExitsByItselfAfterTheIdleTimeout) {
    // No client connects, so the 0.5 second idle timeout runs undisturbed. The 5 seconds are only
    // an upper limit, since exits_within returns as soon as the process has ended.
    SimProcess sim(json::object(), 0.5);
    EXPECT_TRUE(sim.exits_within(5s));
}

// Traffic the scenario scripts after connect reaches the order stream in order; a message the
// client cannot decode is skipped and the connection carries on.
TEST(SimulatorScript, ScriptedOrderTrafficReachesTheOrderStream) {
    // The shipped scenario supplies everything else; only the steps after connect are replaced.
    json scenario = tws_test::load_shipped_scenario("basic.json");
    // Six steps are scripted but four updates are expected: the raw message cannot be decoded, and
    // the error with id -1 belongs to the connection. The 300 ms delay on the first step leaves
    // time for the order stream to be opened below.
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
    // Stops at the fourth update or at the first 5 second wait that brings none, so a missing
    // message fails the size check instead of hanging the test.
    while (updates.size() < 4) {
        auto update = stream->next_for(5s);
        if (!update) break;
        updates.push_back(std::move(*update));
    }
    ASSERT_EQ(updates.size(), 4u);
    // std::get throws if the update holds another type, so these lines check the order of arrival
    // as well as the values.
    EXPECT_EQ(std::get<tws::OpenOrder>(updates[0]).contract.symbol, "IBM");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).status, "Filled");
    EXPECT_EQ(std::get<tws::OrderStatus>(updates[1]).avgFillPrice, 120.5);
    EXPECT_EQ(std::get<tws::ExecDetails>(updates[2]).execution.execId, "e.01");
    EXPECT_EQ(std::get<tws::CommissionReport>(updates[3]).commission, 1.0);
    // The connection-level notice is not an order update.
    EXPECT_EQ(stream->next_for(300ms).error(), tarnwick::RecvError::Timeout);
    // The undecodable raw message came before three of the updates read above, and the link is
    // still up after it.
    EXPECT_TRUE((*client)->is_connected());
}

// A scripted reply replaces the built-in one: a request can fail, or its reply break off.
TEST(SimulatorScript, ScriptedRepliesReplaceTheBuiltInOnes) {
    json scenario = tws_test::load_shipped_scenario("basic.json");
    // Two ways for a reply to go wrong. The summary gets an error carrying "$reqId", which ties it
    // to the request being answered; the positions get one row and then a closed connection, with
    // no end marker.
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
    // A refused request ends its own stream with Disconnected, and failure() holds the reason. The
    // connection itself lives on, as the positions request below uses the same client.
    EXPECT_EQ(summary->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    ASSERT_TRUE(summary->failure().has_value());
    EXPECT_EQ(summary->failure()->errorCode, 321);

    auto positions = (*client)->positions();
    ASSERT_TRUE(positions.has_value());
    // The row sent before the close must still be delivered; only the next read finds the stream
    // ended.
    auto row = positions->next_for(5s);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(std::get<tws::Position>(*row).contract.symbol, "AAPL");
    EXPECT_EQ(positions->next_for(5s).error(), tarnwick::RecvError::Disconnected);
}

// Market data follow the account's subscription and the type the client asked for: live data
// as scripted; delayed data only after asking for them, with delayed tick types; none at all.
TEST(SimulatorMarketData, ServesTheTypeTheAccountAllows) {
    // One row for each pairing of account setting and client wish. When refusal is not 0, the two
    // fields after it are never read, hence their zeros.
    struct Case {
        const char* market_data;
        bool ask_delayed;
        int refusal;        // 0: served
        int served_type;    // marketDataType reported when served
        int bid_tick_type;  // tick type of the scripted bid as served
    } cases[] = {
        {"live", false, 0, 1, 1},    {"live", true, 0, 1, 1},    {"delayed", false, 354, 0, 0},
        {"delayed", true, 0, 3, 66}, {"none", false, 354, 0, 0}, {"none", true, 10168, 0, 0},
    };
    // Every case gets its own simulator and client, so a data type asked for in one case cannot
    // affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.market_data) + (c.ask_delayed ? " asking delayed" : ""));
        json scenario = tws_test::load_shipped_scenario("trading.json");
        scenario["market_data"] = c.market_data;
        SimProcess sim(scenario);
        auto client = tws::Client::connect(sim.address(), 2001);
        ASSERT_TRUE(client.has_value()) << client.error().display();
        // The wish for delayed data goes out before the subscription, which is then served or
        // refused accordingly.
        if (c.ask_delayed) {
            ASSERT_TRUE((*client)->request_market_data_type(tws::MarketDataKind::Delayed));
        }
        auto ticks = (*client)->market_data(tws::Contract::stock("AAPL"));
        // The call succeeds even in the refused cases; the refusal arrives later, through the
        // stream.
        ASSERT_TRUE(ticks.has_value());
        // A refused stream ends by itself, so 5 seconds is just a limit there. A served stream
        // stays open, so 300 ms without a tick is taken as the end of the scripted data.
        std::vector<tws::MarketDataUpdate> updates;
        while (auto update = ticks->next_for(c.refusal ? 5s : 300ms)) updates.push_back(*update);
        if (c.refusal) {
            EXPECT_TRUE(updates.empty());
            ASSERT_TRUE(ticks->failure().has_value());
            EXPECT_EQ(ticks->failure()->errorCode, c.refusal);
            continue;
        }
        // Covers indexes 0 and 1, which are read before the next size check.
        ASSERT_GE(updates.size(), 2u);
        EXPECT_EQ(std::get<tws::MarketDataType>(updates[0]).marketDataType, c.served_type);
        // Delayed data (type 3) put the data type at index 0, the notice at 1 and the first tick
        // at 2, for 2 + 5 = 7 updates in total. Live data have no notice, so ticks start at 1 and
        // the total is 6.
        const std::size_t first_tick = c.served_type == 3 ? 2 : 1;  // after the 10167 notice
        if (c.served_type == 3) {
            EXPECT_EQ(std::get<tws::ErrorNotice>(updates[1]).errorCode, 10167);
        }
        // With delayed data the bid sits at index 2, which the earlier check for two updates does
        // not cover.
        ASSERT_GT(updates.size(), first_tick);
        const auto& bid = std::get<tws::TickPrice>(updates[first_tick]);
        // Only the tick type depends on how the data are served: the scripted bid arrives as type
        // 1 live and as 66 delayed, at the same price.
        EXPECT_EQ(bid.tickType, c.bid_tick_type);
        EXPECT_EQ(bid.price, 189.5);
        EXPECT_EQ(updates.size(), first_tick + 5) << "every scripted tick";
    }
}

// One client makes three requests in turn: one that is refused, a snapshot that completes, and a
// stream that is cancelled. The log checks at the end depend on this order.
TEST(SimulatorMarketData, UnknownSymbolsSnapshotsAndCancels) {
    SimProcess sim(tws_test::load_shipped_scenario("trading.json"));
    auto client = tws::Client::connect(sim.address(), 2001);
    ASSERT_TRUE(client.has_value()) << client.error().display();
    auto unknown = (*client)->market_data(tws::Contract::stock("NOPE"));
    ASSERT_TRUE(unknown.has_value());
    // An unknown symbol is reported in the same way as a refused subscription: the stream ends,
    // and failure() holds the code.
    EXPECT_EQ(unknown->next_for(5s).error(), tarnwick::RecvError::Disconnected);
    ASSERT_TRUE(unknown->failure().has_value());
    EXPECT_EQ(unknown->failure()->errorCode, 200);

    // The last argument asks for a snapshot, which ends by itself after its data, so the loop
    // below finishes without a cancel.
    auto snapshot = (*client)->market_data(tws::Contract::stock("MSFT"), "", true);
    ASSERT_TRUE(snapshot.has_value());
    std::size_t count = 0;
    while (auto update = snapshot->next_for(5s)) ++count;
    EXPECT_EQ(count, 5u) << "data type, three ticks, snapshot end";
    // An empty failure() is what tells a completed snapshot from a refused request, since both
    // streams end.
    EXPECT_FALSE(snapshot->failure().has_value());
    // TWS forgets a finished snapshot: cancelling it sends nothing (TWS would answer 300).
    snapshot->cancel();

    auto stream = (*client)->market_data(tws::Contract::stock("AAPL"));
    ASSERT_TRUE(stream.has_value());
    stream->cancel();
    // The cancel reaches the simulator's log some time after the call returns, so the log is
    // polled rather than read once.
    ASSERT_TRUE(sim.wait_for([](const std::vector<json>& log) {
        return std::count_if(log.begin(), log.end(), [](const json& l) {
                   return l.value("request", "") == "cancel_mkt_data";
               }) == 1;
    }));
    // Checks all the market data requests logged so far, including the refused one and the
    // snapshot.
    for (const auto& r : sim.requests("req_mkt_data")) EXPECT_TRUE(r["well_formed"].get<bool>());
    // Requests are logged as they arrive, so back() is the AAPL stream, the last one made. Had the
    // snapshot's cancel been sent, it would have come first and its id would stand at index 0.
    EXPECT_EQ(sim.requests("cancel_mkt_data")[0]["fields"]["reqId"],
              sim.requests("req_mkt_data").back()["fields"]["reqId"])
        << "only the streaming request was cancelled";
}

// The book: what one connection does to orders and positions, the next request sees.
TEST(SimulatorBook, FillsMovePositionsAndCancelsEmptyTheOrderBook) {
    // The scenario starts with 10 AAPL and a working MSFT order with id 77; the figures below
    // build on both.
    SimProcess sim(tws_test::load_shipped_scenario("trading.json"));
    auto client = tws::Client::connect(sim.address(), 2001);
    ASSERT_TRUE(client.has_value()) << client.error().display();
    // Both streams are opened before any order is placed, so that they are there to receive what
    // the order causes.
    auto stream = (*client)->order_updates();
    auto positions = (*client)->positions();
    ASSERT_TRUE(stream && positions);
    // The last AAPL row wins if there are several. With no such row the result is empty, which
    // compares unequal to any number, so a missing position fails the check.
    auto aapl_position = [](const std::vector<tws::PositionUpdate>& rows) {
        std::optional<double> found;
        for (const auto& row : rows) {
            const auto* p = std::get_if<tws::Position>(&row);
            if (p && p->contract.symbol == "AAPL") found = p->position;
        }
        return found;
    };
    std::vector<tws::PositionUpdate> rows;
    // PositionEnd closes the initial listing but not the subscription. The loop leaves the stream
    // open, because the change after the fill is read from it further down.
    while (auto row = positions->next_for(5s)) {
        rows.push_back(*row);
        if (std::holds_alternative<tws::PositionEnd>(*row)) break;
    }
    EXPECT_EQ(aapl_position(rows), 10.0);

    tws::Order sell;
    sell.action = "SELL";
    sell.totalQuantity = 4;
    sell.orderType = "MKT";
    sell.tif = "DAY";
    sell.account = "DU111";
    const int id = *(*client)->next_order_id();
    ASSERT_TRUE((*client)->place_order(id, tws::Contract::stock("AAPL"), sell));
    std::vector<std::string> statuses;
    // Updates of other types are read and dropped until the order is filled. A 5 second silence
    // ends the test, so a fill that never comes cannot loop forever.
    while (statuses.empty() || statuses.back() != "Filled") {
        auto update = stream->next_for(5s);
        ASSERT_TRUE(update.has_value());
        if (auto* status = std::get_if<tws::OrderStatus>(&*update))
            statuses.push_back(status->status);
    }
    // Compares the whole sequence, so a repeated or additional status before the fill fails too.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Submitted", "Filled"}));
    // The open position subscription hears of the change.
    auto changed = positions->next_for(5s);
    // Selling 4 of the 10 shares must leave 6, sent without a new positions request.
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(std::get<tws::Position>(*changed).position, 6.0);

    // Cancelling the working order reports it cancelled; it leaves the book.
    auto replies = (*client)->cancel_order(77);
    ASSERT_TRUE(replies.has_value());
    // Only the arrival of a reply is checked here; the outcome of the cancel is read from the
    // order stream below.
    auto first = replies->next_for(5s);
    ASSERT_TRUE(first.has_value());
    // (after the fill's execution and commission report)
    std::optional<tws::OpenOrder> cancelled;
    // The order stream still holds what followed the fill, so other types are skipped and the
    // first open order is taken as the cancelled one. Its symbol then confirms that it is the MSFT
    // order and not the AAPL sale.
    while (!cancelled) {
        auto update = stream->next_for(5s);
        ASSERT_TRUE(update.has_value());
        if (auto* open = std::get_if<tws::OpenOrder>(&*update)) cancelled = *open;
    }
    EXPECT_EQ(cancelled->orderState.status, "Cancelled");
    EXPECT_EQ(cancelled->contract.symbol, "MSFT");

    // A second connection sees the new position and no open order.
    auto other = tws::Client::connect(sim.address(), 2002);
    ASSERT_TRUE(other.has_value()) << other.error().display();
    // The new client has seen none of the earlier traffic, so the 6 shares it is told of must come
    // from state the simulator keeps across connections.
    auto later = (*other)->positions();
    ASSERT_TRUE(later.has_value());
    std::vector<tws::PositionUpdate> later_rows;
    while (auto row = later->next_for(5s)) {
        later_rows.push_back(*row);
        if (std::holds_alternative<tws::PositionEnd>(*row)) break;
    }
    EXPECT_EQ(aapl_position(later_rows), 6.0);
    auto orders = (*other)->all_open_orders();
    ASSERT_TRUE(orders.has_value());
    // Adds 1 for an open order and 0 for any other update, such as an end marker. The loop runs
    // until the stream yields nothing more.
    std::size_t open = 0;
    while (auto update = orders->next_for(5s))
        open += std::holds_alternative<tws::OpenOrder>(*update);
    EXPECT_EQ(open, 0u);
}

// The connection faults of a long-lived link hit the first connections only, so that a
// client can come back; the version reply counts as a message.
TEST(SimulatorLinkFaults, DropOnlyTheFirstConnections) {
    // With the connect notices emptied, exactly three messages precede the drop. Any notice left
    // in would count towards after_messages and move the point where the link breaks.
    json scenario = tws_test::load_shipped_scenario("basic.json");
    scenario["connect_notices"] = json::array();
    scenario["faults"] = {{"drop_connection", {{"after_messages", 3}, {"connections", 2}}}};
    SimProcess sim(scenario);
    // Connections 1 and 2 end after the version reply, the accounts and the next id; 3 stays.
    std::vector<bool> up;
    // The client is destroyed at the end of each round, so its connection is gone before the next
    // attempt uses the same id.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto client = tws::Client::connect(sim.address(), 2001);
        // Connecting must succeed even on the rounds that are dropped, because the drop comes only
        // after the third message.
        ASSERT_TRUE(client) << client.error().display();
        auto orders = (*client)->order_updates();
        // A quiet link times out after 500 ms and counts as up. A dropped one gives another error,
        // or fails to open the stream at all, and counts as down.
        up.push_back(orders && orders->next_for(500ms).error() == tarnwick::RecvError::Timeout);
    }
    EXPECT_EQ(up, (std::vector<bool>{false, false, true}));
    std::vector<std::pair<int, std::string>> faults;
    // Fault lines stand among the other log lines and carry the number of the connection they hit,
    // counted from 1.
    for (const auto& line : sim.log()) {
        if (line.contains("fault")) faults.emplace_back(line["conn"], line["fault"]);
    }
    // Shows that the two lost links were the scripted fault and not some other failure: one entry
    // each for connections 1 and 2, and none for 3.
    EXPECT_EQ(faults, (std::vector<std::pair<int, std::string>>{{1, "drop_connection"},
                                                                {2, "drop_connection"}}));
}

}  // namespace
