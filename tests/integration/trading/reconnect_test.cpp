// watch on a session that stays connected: what it prints when the platform goes away and
// comes back, and how a stop ends it at once, also in the middle of a wait between attempts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "tests/integration/trading/trading_fixture.hpp"

namespace trading_test {
namespace {

using ::testing::HasSubstr;

class Reconnect : public TradingCli {
protected:
    // Waits (bounded) until the CLI's standard output holds `text` `times` times.
    bool wait_for_stdout(const std::string& text, int times, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = dxtest::read_file(dir_ / "cli.out");
            int seen = 0;
            for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
                ++seen;
            }
            if (seen >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// The platform closes the stream after the quotes: watch says it is reconnecting, connects
// again, and the quotes it subscribed to come again on the new connection.
TEST_F(Reconnect, AClosedStreamIsReconnectedAndTheQuotesResume) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        s["push"]["PUT /api/marketdata"] = json::parse(R"([{"delay_ms": 300, "close": true}])");
    }));
    dxtrade_account_ = "[connection]\nreconnect_max_ms = 500";
    const pid_t cli = start({"watch", "AAPL"});
    ASSERT_TRUE(wait_for_stdout("CONNECTION connected", 1, std::chrono::seconds(60)));
    ASSERT_TRUE(wait_for_stdout("QUOTE AAPL bid=190.1 ask=190.12", 2, std::chrono::seconds(30)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string& out = run.out;
    const auto reconnecting = out.find("CONNECTION reconnecting, attempt 1");
    const auto connected = out.find("CONNECTION connected");
    ASSERT_NE(reconnecting, std::string::npos) << out;
    EXPECT_LT(reconnecting, connected);
    // The reconnect's picture of the account, then the quotes again.
    EXPECT_THAT(out.substr(reconnecting), HasSubstr("POSITIONS PAPER-1 (2): AAPL 10, TSLA -3"));
    EXPECT_NE(out.find("QUOTE AAPL bid=190.1 ask=190.12", connected), std::string::npos);
}

// The platform is gone for good: watch keeps trying, and Ctrl-C ends it at once, whatever
// wait between attempts it is in, with status 0.
TEST_F(Reconnect, AStopEndsTheWaitBetweenAttempts) {
    auto sim = start_dxtrade(scenario("desk.json"));
    dxtrade_account_ = "[connection]\nreconnect_max_ms = 60000";
    const pid_t cli = start({"watch", "AAPL", "--json"});
    ASSERT_TRUE(wait_for_stderr("Watching the event stream", std::chrono::seconds(60)));
    sim.reset();  // the simulator ends: every reconnect is refused
    ASSERT_TRUE(wait_for_stdout("\"state\":\"reconnecting\"", 3, std::chrono::seconds(30)));
    kill(cli, SIGINT);
    // Far less than the next wait could be (up to a minute).
    EXPECT_EQ(wait_exit(cli, std::chrono::seconds(5)), 0);
}

// The network goes away and comes back: watch reconnects reusing the session (one login),
// the quotes resume, and the order that filled while it was away is reported.
TEST_F(Reconnect, AnOrderFilledDuringTheGapIsReported) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        s["faults"]["websocket"] = {{"drop_after_ms", 8000}, {"times", 1}, {"drop_all", true}};
        s["trading"]["fill_while_away"] = json::array({501});
    }));
    dxtrade_account_ = "[connection]\nreconnect_max_ms = 500";
    const pid_t cli = start({"watch", "AAPL"});
    ASSERT_TRUE(wait_for_stdout("CONNECTION connected", 1, std::chrono::seconds(60)));
    ASSERT_TRUE(wait_for_stdout("QUOTE AAPL bid=190.1 ask=190.12", 2, std::chrono::seconds(30)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto connected = run.out.find("CONNECTION connected");
    // The fill is its own event after the reconnect.
    EXPECT_NE(run.out.find("#501 MSFT BUY 5 FILLED", run.out.find("CONNECTION reconnecting")),
              std::string::npos)
        << run.out;
    EXPECT_LT(run.out.find("#501 MSFT BUY 5 FILLED"), connected);
    EXPECT_EQ(sim->requests_to("/api/auth/login").size(), 1u);
    EXPECT_THAT(run.err, HasSubstr("[connect] Reusing the session of the previous connection"));
}

// The platform goes silent with the connection open: the probe goes unanswered, the stream
// is declared stalled within ping_after + stall_limit, and watch connects again.
TEST_F(Reconnect, ASilentStreamIsNoticedAndReconnected) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        s["faults"]["websocket"] = {{"silent_after_ms", 500}, {"times", 1}};
    }));
    dxtrade_account_ =
        "[connection]\nping_after_ms = 300\nstall_limit_ms = 300\nreconnect_max_ms = 500";
    const pid_t cli = start({"watch", "AAPL", "--json"});
    ASSERT_TRUE(wait_for_stdout("\"state\":\"connected\"", 1, std::chrono::seconds(60)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(R"({"event":"ConnectionState","state":"stalled","attempt":null,)"
                                   R"("retry_in_ms":null,"reason":"no answer from the platform )"
                                   R"(within 300 ms"})"));
    EXPECT_THAT(run.out, HasSubstr(R"("state":"reconnecting","attempt":1)"));
}

// The session expired with the connection: the reconnect's reuse is refused, and a fresh
// login follows.
TEST_F(Reconnect, ARefusedSessionLogsInAgain) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        s["faults"]["websocket"] = {{"drop_after_ms", 1500}, {"times", 1}, {"refuse_session", 401}};
    }));
    dxtrade_account_ = "[connection]\nreconnect_max_ms = 500";
    const pid_t cli = start({"watch", "AAPL"});
    ASSERT_TRUE(wait_for_stdout("CONNECTION connected", 1, std::chrono::seconds(60)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(sim->requests_to("/api/auth/login").size(), 2u);
    EXPECT_THAT(run.err, HasSubstr("The platform refused the session"));
}

// TWS loses its servers and regains them with the market data lost: orders are gated
// meanwhile and the quotes come again; a farm notice is shown and changes nothing.
TEST_F(Reconnect, TwsLosingItsServersIsNotADisconnection) {
    const auto sim = start_tws(tws_scenario("trading.json", [](json& s) {
        s["faults"]["system_notices"] = json::parse(R"([
            {"delay_ms": 500, "errorCode": 2103},
            {"delay_ms": 200, "errorCode": 1100},
            {"delay_ms": 500, "errorCode": 1101}])");
    }));
    const pid_t cli = start({"watch", "AAPL"});
    ASSERT_TRUE(wait_for_stdout("CONNECTION connected", 1, std::chrono::seconds(30)));
    ASSERT_TRUE(wait_for_stdout("QUOTE AAPL", 2, std::chrono::seconds(30)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string& out = run.out;
    const auto farm = out.find("LINK farm_broken 2103");
    const auto lost = out.find("CONNECTION broker_disconnected");
    const auto back = out.find("CONNECTION connected");
    ASSERT_NE(farm, std::string::npos) << out;
    ASSERT_NE(lost, std::string::npos) << out;
    EXPECT_LT(farm, lost);
    EXPECT_LT(lost, back);
    EXPECT_EQ(out.find("CONNECTION reconnecting"), std::string::npos) << out;
    EXPECT_NE(out.find("QUOTE AAPL", back), std::string::npos) << out;
    EXPECT_EQ(sim->requests("req_market_data_type").size() >= 1u, true);
}

// TWS drops the connection and, not having noticed yet, refuses the same client id once:
// watch says why it waits, and gets in on the next attempt with that same id.
TEST_F(Reconnect, ClientIdInUseRightAfterADropIsRetried) {
    const auto sim = start_tws(tws_scenario("trading.json", [](json& s) {
        s["faults"]["drop_connection"] = {{"after_ms", 1500}};
        s["faults"]["in_use_after_drop"] = 1;
    }));
    const pid_t cli = start({"watch", "AAPL"});
    ASSERT_TRUE(wait_for_stdout("CONNECTION connected", 1, std::chrono::seconds(60)));
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("is still in use at TWS (the previous connection may not have "
                                   "been noticed as gone yet); retrying"));
    std::set<std::string> ids;
    for (const json& start : sim->requests("start_api")) {
        ids.insert(start.at("fields").value("clientId", std::string()));
    }
    EXPECT_EQ(ids.size(), 1u) << "every attempt with the same client id";
}

}  // namespace
}  // namespace trading_test
