// The trading commands against a TWS that misbehaves on purpose (tws-sim's fault switches):
// every order goes out once, with an id no working order has, to the account the user chose,
// and the verdict is about our order only. Each row checks what TWS received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/trading/trading_fixture.hpp"

namespace trading_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class IbkrFaults : public TradingCli {};

// The placeOrder requests TWS received.
std::vector<json> placed(const tws_test::SimProcess& sim) {
    std::vector<json> orders;
    for (const json& request : sim.requests("place_order")) orders.push_back(request.at("fields"));
    return orders;
}

struct OrderFault {
    const char* name;
    const char* scenario;
    std::function<void(json&)> change;
    std::vector<std::string> args;
    int exit_code;
    std::string verdict_start;  // how standard output begins
    const char* not_in_output;  // a verdict that would be about another order
};

// One order each time, with an id no working order has; another order's refusal or fill,
// and a connection that drops under the order, do not become our verdict.
TEST_F(IbkrFaults, EachOrderGoesOutOnceAndIsJudgedByItsOwnId) {
    const auto with_fault = [](const char* key, json value) {
        return [=](json& s) { s["faults"][key] = value; };
    };
    const OrderFault cases[] = {
        {"nextValidId names a working order",
         "trading.json",
         with_fault("next_valid_id_behind", 0),
         {"buy", "AAPL", "1", "--yes"},
         0,
         "filled: order ",
         "rejected"},
        {"another order in the symbol is rejected",
         "trading.json",
         with_fault("reject_other_order", 555),
         // The cases share one journal: the same order again is no duplicate here.
         {"buy", "AAPL", "1", "--yes", "--allow-duplicate"},
         0,
         "filled: order ",
         "rejected"},
        {"another order in the symbol fills",
         "trading.json",
         with_fault("fill_other_order", 556),
         {"buy", "HOLD", "1", "--limit", "5", "--yes"},
         0,
         "working: order ",
         "filled"},
        {"the connection drops as the order arrives",
         "trading.json",
         with_fault("drop_after_place_order", true),
         {"buy", "AAPL", "1", "--yes", "--wait", "2", "--allow-duplicate"},
         3,
         "unconfirmed: ",
         "filled"},
    };
    for (const OrderFault& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sim = start_tws(tws_scenario(c.scenario, c.change));
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_THAT(run.out, StartsWith(c.verdict_start));
        EXPECT_THAT(run.out, Not(HasSubstr(c.not_in_output)));
        const auto orders = placed(*sim);
        ASSERT_EQ(orders.size(), 1u);
        const int id = std::stoi(orders[0].at("orderId").get<std::string>());
        EXPECT_NE(id, 77) << "a working order's id modifies that order";
        EXPECT_GT(id, 77);
        const std::string reference = orders[0].at("orderRef");
        EXPECT_THAT(reference, StartsWith("tw-"));
        EXPECT_THAT(run.out, HasSubstr("client order id " + reference));
        if (c.exit_code == 0) {
            EXPECT_THAT(run.out, HasSubstr("order " + std::to_string(id) + ","));
        }
    }
}

// The account the user chose: orders go to it, and a configured account TWS does not manage
// stops every trading action before anything is sent; the reports still show the first one,
// with a warning.
TEST_F(IbkrFaults, TradingHappensOnTheConfiguredAccountOnly) {
    {
        const auto sim = start_tws(tws_scenario("two-accounts.json"), "id = \"DU222\"");
        const CliRun run = run_cli({"buy", "MSFT", "1", "--limit", "5", "--yes"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto orders = placed(*sim);
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].at("account"), "DU222");
        EXPECT_THAT(run.err, HasSubstr("Account:  DU222"));
    }
    const auto sim = start_tws(tws_scenario("two-accounts.json"), "id = \"DU333\"");
    const std::string refusal =
        "the configured account DU333 is not available to this login (available: DU111, "
        "DU222); nothing sent\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"buy", "MSFT", "1", "--limit", "5", "--yes"},
          {"cancel", "77", "--yes"},
          {"close", "MSFT", "--yes"}}) {
        SCOPED_TRACE(args.front());
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_THAT(run.err, HasSubstr(refusal));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(placed(*sim).empty());
    EXPECT_TRUE(sim->requests("cancel_order").empty());

    const CliRun report = run_cli({"orders"});
    EXPECT_EQ(report.exit_code, 0) << report.err;
    EXPECT_THAT(report.out, HasSubstr("MSFT"));
    EXPECT_THAT(report.err,
                HasSubstr("WARNING: the configured account DU333 is not available to this login "
                          "(available: DU111, DU222); showing DU111\n"));
}

// A cancel TWS took but never confirmed is not "not sent": it may have been carried out,
// and the command ends with the wait it was given.
TEST_F(IbkrFaults, AnUnconfirmedCancelMayHaveBeenCarriedOut) {
    const auto sim = start_tws(
        tws_scenario("trading.json", [](json& s) { s["faults"]["unconfirmed_cancels"] = true; }));
    const CliRun run = run_cli({"cancel", "77", "--yes", "--wait", "2"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.out,
              "unknown: config error: Cancel of order 77 not confirmed within 2 s; the cancel may "
              "have been carried out (look with `tarnwick-cli orders`)\n");
    EXPECT_THAT(run.err, Not(HasSubstr("Not sent")));
    EXPECT_EQ(sim->requests("cancel_order").size(), 1u);
}

}  // namespace
}  // namespace trading_test
