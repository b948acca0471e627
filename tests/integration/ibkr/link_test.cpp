// The IBKR stream over a long-lived link, against the TWS simulator: a TWS that stops answering
// is probed and given up (LinkNotice stalled, then the stream ends), and TWS's notices about
// its own servers and data farms become LinkNotice events while the connection and the stream
// go on (quotes made again when TWS says it lost them).
#include <gtest/gtest.h>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::read_until;
using ibkr_test::Session;
using nlohmann::json;
using tws_test::SimProcess;
using Kind = event::LinkNotice::Kind;

Timings short_liveness() {
    Timings timings;
    timings.ping_after = 200ms;
    timings.stall_limit = 300ms;
    // A poll is under way when the connection is given up.
    timings.position_poll = 250ms;
    return timings;
}

// The log line's sequence number of the first line that `matches`, or -1.
long first_seq(const std::vector<json>& log, const std::function<bool(const json&)>& matches) {
    for (const json& line : log) {
        if (matches(line)) return line.value("seq", -1L);
    }
    return -1;
}

TEST(IbkrLink, ASilentTwsIsProbedThenGivenUpAndTheStreamEnds) {
    json scenario = tws_test::load_shipped_scenario("trading.json");
    scenario["faults"] = {{"go_silent", {{"after_ms", 1200}}}};
    SimProcess sim(scenario, 30.0);
    Session session(ibkr_test::config_for(sim), short_liveness());
    auto events = session.start();

    std::vector<event::LinkNotice> notices;
    std::vector<std::size_t> polled;
    ASSERT_TRUE(ibkr_test::stream_ends_within(events, 10s, [&](const BrokerEvent& e) {
        if (const auto* notice = std::get_if<event::LinkNotice>(&e)) notices.push_back(*notice);
        if (const auto* poll = std::get_if<event::Positions>(&e)) {
            polled.push_back(poll->positions.size());
        }
    })) << "the stream did not end";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              (event::LinkNotice{Kind::stalled, "", "no answer from TWS within 300 ms"}));
    EXPECT_TRUE(session.ended_within(1s));
    // The poll cut short by the end does not report the AAPL position closed.
    EXPECT_FALSE(polled.empty());
    EXPECT_EQ(polled, std::vector<std::size_t>(polled.size(), 1u));

    // Probes answered before the silence kept the connection; the probe after it ended it.
    ASSERT_TRUE(ibkr_test::all_connections_ended(sim));
    const auto log = sim.log();
    const long silent =
        first_seq(log, [](const json& l) { return l.value("fault", "") == "go_silent"; });
    ASSERT_GE(silent, 0) << "the connection ended before the simulator went silent";
    const auto probes = sim.requests("req_current_time");
    ASSERT_GE(probes.size(), 2u);
    EXPECT_LT(probes.front().value("seq", -1L), silent);
    EXPECT_GT(probes.back().value("seq", -1L), silent);
    EXPECT_GT(first_seq(log, [](const json& l) { return l.value("event", "") == "disconnected"; }),
              probes.back().value("seq", -1L));
}

TEST(IbkrLink, TwsSystemNoticesBecomeLinkNoticesAndTheStreamGoesOn) {
    json scenario = tws_test::load_shipped_scenario("trading.json");
    json notices = json::array();
    for (int code : {2103, 2104, 2105, 2106, 2157, 2158, 1100, 2110, 1102}) {
        notices.push_back({{"delay_ms", 20}, {"errorCode", code}});
    }
    // A notice with no link meaning gives no event.
    notices.push_back(
        {{"errorCode", 2119}, {"errorString", "Market data farm is connecting:usfarm"}});
    notices.push_back({{"errorCode", 2104}, {"errorString", "Market data farm \x1b[31mOK"}});
    scenario["faults"] = {{"system_notices", notices}};
    SimProcess sim(scenario, 30.0);
    Session session(sim);
    auto events = session.start();

    std::vector<event::LinkNotice> heard;
    EXPECT_TRUE(read_until(events, [&](const BrokerEvent& e) {
        if (const auto* notice = std::get_if<event::LinkNotice>(&e)) heard.push_back(*notice);
        return heard.size() == 10;
    }));
    std::vector<std::pair<Kind, std::string>> kinds;
    for (const auto& notice : heard) kinds.emplace_back(notice.kind, notice.code);
    EXPECT_EQ(kinds, (std::vector<std::pair<Kind, std::string>>{
                         {Kind::farm_broken, "2103"},
                         {Kind::farm_ok, "2104"},
                         {Kind::farm_broken, "2105"},
                         {Kind::farm_ok, "2106"},
                         {Kind::farm_broken, "2157"},
                         {Kind::farm_ok, "2158"},
                         {Kind::broker_lost, "1100"},
                         {Kind::broker_lost, "2110"},
                         {Kind::broker_restored_data_kept, "1102"},
                         {Kind::farm_ok, "2104"},
                     }));
    ASSERT_EQ(heard.size(), 10u);
    EXPECT_EQ(heard[0].text, "Market data farm connection is broken:usfarm");
    EXPECT_EQ(heard[6].text, "Connectivity between IB and Trader Workstation has been lost.");
    EXPECT_EQ(heard[9].text, "Market data farm \x1b[31mOK") << "TWS's text is kept raw";

    // Nothing ended: the connection is up and an order placed now is answered on the stream.
    auto client = session.ibkr().client();
    ASSERT_TRUE(client);
    EXPECT_TRUE((*client)->is_connected());
    auto ack = session.handle->place(ibkr_test::buy_one("HOLD"));
    ASSERT_TRUE(ack) << ack.error().display();
    EXPECT_TRUE(ibkr_test::await_order(events, *ack->order_id, "WORKING"));
    EXPECT_EQ(sim.requests("req_executions").size(), 0u);
}

TEST(IbkrLink, TwsLosingItsServersAndMarketDataKeepsTheSocketAndRenewsTheQuotes) {
    json scenario = tws_test::load_shipped_scenario("trading.json");
    scenario["market_data"] = "delayed";
    scenario["faults"] = {
        {"system_notices",
         {{{"delay_ms", 300}, {"errorCode", 1100}}, {{"delay_ms", 300}, {"errorCode", 1101}}}}};
    SimProcess sim(scenario, 30.0);
    Session session(sim);
    ASSERT_TRUE(session.handle->subscribe_quotes({"AAPL"}));
    auto events = session.start();

    std::vector<Kind> kinds;
    bool quote_after_renewal = false;
    EXPECT_TRUE(read_until(events, [&](const BrokerEvent& e) {
        if (const auto* notice = std::get_if<event::LinkNotice>(&e)) kinds.push_back(notice->kind);
        if (std::holds_alternative<event::PriceUpdate>(e) && kinds.size() == 2) {
            quote_after_renewal = true;
        }
        return quote_after_renewal;
    }));
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::broker_lost, Kind::broker_restored_data_lost}));
    EXPECT_TRUE(quote_after_renewal) << "no quote came after TWS lost its market data";

    // The same connection asked for delayed data and the quote again, after the old one was
    // stopped.
    auto client = session.ibkr().client();
    ASSERT_TRUE(client);
    EXPECT_TRUE((*client)->is_connected());
    const auto types = ibkr_test::logged(sim, "req_market_data_type", 2);
    const auto quotes = ibkr_test::logged(sim, "req_mkt_data", 2);
    ASSERT_EQ(types.size(), 2u);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(types[1]["fields"]["marketDataType"], "3");
    EXPECT_EQ(quotes[1]["fields"]["symbol"], "AAPL");
    EXPECT_LT(types[1]["seq"], quotes[1]["seq"]);
    const auto cancels = ibkr_test::logged(sim, "cancel_mkt_data", 1);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["fields"]["reqId"], quotes[0]["fields"]["reqId"]);
    for (const auto* line : {&types[1], &quotes[1], &cancels[0]}) EXPECT_EQ((*line)["conn"], 1);
}

}  // namespace
