// tarnwick-cli probe-history as a process against the simulator: the handshake lines, the
// time range line, the ten-second listen over replayed ORDERS events, the summary, and the
// stream ending early. The scenarios share the simulator's base file and differ in what
// the platform pushes after the history request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/dxtrade/cli_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dxtest::CliRun;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

json order(int id, const std::string& instrument) {
    return {{"orderId", id},         {"type", "MARKET"}, {"instrument", instrument},
            {"status", "COMPLETED"}, {"side", "BUY"},    {"quantity", 10},
            {"orderChainId", id}};
}

json orders_frame(int delay_ms, std::vector<json> orders) {
    return {
        {"delay_ms", delay_ms},
        {"messages",
         json::array({{{"type", "ORDERS"}, {"accountId", "PR-1"}, {"body", std::move(orders)}}})}};
}

// The pretty JSON objects printed between the event headers, in order.
std::vector<json> printed_orders(const std::string& out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    std::string object;
    for (std::string line; std::getline(lines, line);) {
        if (line == "{") object.clear();
        object += line + "\n";
        if (line == "}") objects.push_back(json::parse(object));
    }
    return objects;
}

class ProbeHistory : public dxtest::CliAgainstSimulator {
protected:
    void TearDown() override {
        sim_.reset();
        dxtest::CliAgainstSimulator::TearDown();
    }

    // Runs probe-history against the base scenario with these pushes after the history
    // request and, when given, this answer to it.
    CliRun probe(const json& pushed, const json& history_answer = nullptr) {
        json scenario = json::parse(dxtest::read_file(dxtest::kScenarios / "probe_base.json"));
        scenario["push"]["POST /api/orders/historyToOrders"] = pushed;
        if (!history_answer.is_null()) {
            scenario["rest"]["POST /api/orders/historyToOrders"] = history_answer;
        }
        std::ofstream(dir_ / "scenario.json") << scenario.dump(2);
        sim_.emplace(DXTRADE_SIM, dir_ / "scenario.json", dir_);
        EXPECT_GT(sim_->port(), 0);
        write_config(sim_->url(), "id = \"PR-1\"");
        // A machine far east of New York: its local date is often already tomorrow there.
        return run_cli("probe-history", {"TZ=Asia/Tokyo"});
    }

    // The range the CLI printed must be the one it posted, start before end.
    void expect_range_line(const CliRun& run) {
        const std::regex line(
            R"(POST /api/orders/historyToOrders from=(-?\d+) to=(\d+) )"
            R"(\(\d{4}-\d{2}-\d{2} 00:00:00 E[SD]T -> )"
            R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.(\d{3}|\d{6}|\d{9}) \+09:00\)\n)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.err, match, line)) << run.err;
        const long long from = std::stoll(match[1]);
        const long long to = std::stoll(match[2]);
        EXPECT_LE(from, to);
        EXPECT_LT(to - from, 25LL * 3600 * 1000);
        const auto posted = sim_->requests_to("/api/orders/historyToOrders");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].at("target"),
                  "/api/orders/historyToOrders?from=" + std::string(match[1]) +
                      "&to=" + std::string(match[2]));
        EXPECT_EQ(posted[0].at("body"), "");
    }

    std::optional<dxtest::Simulator> sim_;
};

TEST_F(ProbeHistory, TwoOrdersEventsAreAllPrintedAndCounted) {
    const json quote = {
        {"delay_ms", 50},
        {"messages",
         json::array({{{"type", "QUOTE"},
                       {"body", json::array({{{"symbol", "MSFT"}, {"bid", 400.0}}})}}})}};
    // The second event comes seconds after the first: the listen goes on past it.
    const CliRun run = probe(json::array(
        {quote, orders_frame(50, {order(1, "AAPL"), order(2, "MSFT"), order(3, "TSLA")}),
         orders_frame(3000, {order(4, "NVDA"), order(5, "AMD")})}));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    EXPECT_THAT(run.err, HasSubstr("Orders from WS handshake: 2\n"
                                   "  [handshake] MSFT WORKING chain=9001\n"
                                   "  [handshake] ? ? chain=?\n"));
    expect_range_line(run);
    EXPECT_THAT(run.err, HasSubstr(")\nPOST sent, listening for WS response...\n"));
    EXPECT_THAT(run.err, HasSubstr("[ws] other event: Discriminant(6)\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("[ws] disconnected")));

    const std::vector<json> printed = printed_orders(run.out);
    std::vector<std::string> ids;
    for (const json& o : printed) ids.push_back(o.at("orderId"));
    EXPECT_THAT(ids, ElementsAre("1", "2", "3", "4", "5"));
    const auto first = run.out.find("=== ORDERS event: account=PR-1 count=3 ===\n{\n");
    const auto second = run.out.find("=== ORDERS event: account=PR-1 count=2 ===\n{\n");
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_LT(first, second);
    EXPECT_TRUE(run.out.ends_with("}\nTotal orders received: 5\n")) << run.out;
}

TEST_F(ProbeHistory, AnEmptyOrdersEventCountsNoOrders) {
    const CliRun run = probe(json::array({orders_frame(50, {})}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "=== ORDERS event: account=PR-1 count=0 ===\n"
              "No ORDERS events received within 10s after POST.\n");
    expect_range_line(run);
}

TEST_F(ProbeHistory, NothingArrivesAfterARefusedRequest) {
    // The platform refuses the replay: the request still counts as sent, heartbeats of the
    // silent stream print nothing.
    const CliRun run = probe(json::array(), {{"status", 500}, {"body", "history down"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "No ORDERS events received within 10s after POST.\n");
    expect_range_line(run);
    EXPECT_TRUE(run.err.ends_with("POST sent, listening for WS response...\n")) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("POST failed")));
}

TEST_F(ProbeHistory, StreamThatEndsStopsTheListen) {
    const CliRun run = probe(
        json::array({orders_frame(50, {order(11, "AAPL")}), {{"delay_ms", 300}, {"close", true}}}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.err.ends_with("POST sent, listening for WS response...\n[ws] disconnected\n"))
        << run.err;
    EXPECT_THAT(run.out, testing::StartsWith("=== ORDERS event: account=PR-1 count=1 ===\n{\n"));
    EXPECT_TRUE(run.out.ends_with("}\nTotal orders received: 1\n")) << run.out;
    EXPECT_EQ(printed_orders(run.out).size(), 1u);
}

}  // namespace
