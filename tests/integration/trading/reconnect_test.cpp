// watch on a session that stays connected: what it prints when the platform goes away and
// comes back, and how a stop ends it at once, also in the middle of a wait between attempts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace trading_test
