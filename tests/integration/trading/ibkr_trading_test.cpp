// The trading, quote and watch commands of tarnwick-cli with broker_type "ibkr", run as a
// process against the TWS simulator's trading scenario (tools/tws-sim/scenarios/trading.json):
// what the user sees, the exit status, and what TWS received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/integration/trading/trading_fixture.hpp"

namespace trading_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts a TWS simulator, runs the command line client against it as a separate process,
// and compares three things: the exit status, the two output streams and the requests the
// simulator logged. The simulator comes first and its pointer is held to the end of the checks,
// because its state and log carry over from one client run to the next. Order ids, request counts
// and open orders in a test therefore depend on the runs before them in that test. The JSON
// helpers below turn one run's output or one logged order into fields to compare.
class IbkrTradingCli : public TradingCli {
protected:
    // trading.json: paper account DU111 holding 10 AAPL, working order 77 (BUY 5 MSFT LMT 300),
    // order ids from 1000; REJECT is rejected, HOLD stays working, SILENT gets no answer, any
    // other symbol fills 300 ms after it is placed.
    std::unique_ptr<tws_test::SimProcess> start_trading(
        const std::function<void(json&)>& change = {}, const std::string& account = "") {
        // `account` is configuration text such as `allow_live = false`, not an account number;
        // `change` edits the scenario's JSON for one test.
        return start_tws(tws_scenario("trading.json", change), account);
    }
};

// Checks that standard output is exactly one line of JSON and returns it parsed. The two checks do
// not stop the test, but text that is not JSON makes the parse throw, which fails it.
json parse_single_document(const std::string& out) {
    EXPECT_TRUE(out.ends_with("\n")) << out;
    // The first newline must also be the last character. Empty output passes this line, since
    // `npos` equals 0 - 1 wrapped round; the check above is the one that catches it.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line expected: " << out;
    return json::parse(out);
}

// The fields of the placeOrder TWS received, as text.
json placed_fields(const tws_test::SimProcess& sim) {
    // Usable only where the simulator has received a single order, because its log covers every
    // client run of the test. Tests that send more read the log themselves.
    const auto placed = sim.requests("place_order");
    EXPECT_EQ(placed.size(), 1u);
    // ASSERT macros cannot be used in a function that returns a value, so a wrong count returns an
    // empty object here. A caller's `at()` then throws instead of reading past the end of the
    // list.
    if (placed.size() != 1) return json::object();
    EXPECT_TRUE(placed[0].at("well_formed").get<bool>()) << placed[0].dump();
    return placed[0].at("fields");
}

// The main paths of buy and sell: a limit order is working at once, a market order is
// followed until it fills. The JSON result is read back field by field. Both go to one TWS,
// so the second is found among orders that were already working when it was sent.
TEST_F(IbkrTradingCli, OrdersAreSentAndTheirVerdictReportedAsJson) {
    // One row holds the command line, the order expected in the JSON result and the request
    // expected at TWS.
    struct Case {
        std::vector<std::string> args;
        std::string order_id;
        std::string verdict;
        std::string side;
        std::string symbol;
        double quantity;
        std::string status;
        // Known once TWS sent the order's status: a limit order is judged working on its
        // open order already.
        std::optional<double> filled;
        // An empty optional means the value is not checked for that row, not that it must be null.
        std::optional<double> average_price;
        // What TWS received.
        std::string action;
        std::string order_type;
        // Compared as text, so a market order is expected to carry an empty price rather than 0.
        std::string limit_price;
        std::string tif;
    };
    // The order of the rows matters: ids start at 1000 and go up by one per order, so the first
    // row gets 1000 and the second 1001. `--json` stands before the command in one row and after
    // it in the other, which covers both positions.
    const Case cases[] = {
        {{"--json", "sell", "HOLD", "3", "--limit", "101.5", "--tif", "gtc", "--yes"},
         "1000",
         "working",
         "SELL",
         "HOLD",
         3,
         "WORKING",
         std::nullopt,
         std::nullopt,
         "SELL",
         "LMT",
         "101.5",
         "GTC"},
        {{"buy", "AAPL", "2", "--yes", "--json"},
         "1001",
         "filled",
         "BUY",
         "AAPL",
         2,
         "FILLED",
         2,
         189.55,
         "BUY",
         "MKT",
         "",
         "DAY"},
    };
    // Started once, outside the loop. A new simulator per row would start again at id 1000 and the
    // second row would fail.
    const auto sim = start_trading();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const CliRun run = run_cli(c.args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const json result = parse_single_document(run.out);
        EXPECT_EQ(result.at("sent"), true);
        EXPECT_EQ(result.at("verdict"), c.verdict);
        EXPECT_TRUE(result.at("reason").is_null());
        const json& order = result.at("order");
        EXPECT_EQ(order.at("orderId"), c.order_id);
        EXPECT_EQ(order.at("account"), "DU111");
        EXPECT_EQ(order.at("instrument"), c.symbol);
        EXPECT_EQ(order.at("side"), c.side);
        EXPECT_EQ(order.at("quantity"), c.quantity);
        EXPECT_EQ(order.at("status"), c.status);
        // The result spells the type out where the request has TWS's short code. Anything but LMT
        // is taken as MARKET, so a row with a third type needs this line changed.
        EXPECT_EQ(order.at("type"), c.order_type == "LMT" ? "LIMIT" : "MARKET");
        EXPECT_EQ(order.at("timeInForce"), c.tif);
        if (c.filled) {
            EXPECT_EQ(order.at("filledQuantity"), *c.filled);
            // For the market order this is 2 - 2 = 0 remaining.
            EXPECT_EQ(order.at("remainingQuantity"), c.quantity - *c.filled);
        }
        if (c.average_price) {
            EXPECT_EQ(order.at("averagePrice"), *c.average_price);
        }

        // The log holds the orders of earlier rows too, so the last entry is the one this row
        // sent.
        const auto placed = sim->requests("place_order");
        ASSERT_FALSE(placed.empty());
        const json& sent = placed.back().at("fields");
        EXPECT_TRUE(placed.back().at("well_formed").get<bool>());
        EXPECT_EQ(sent.at("orderId"), c.order_id);
        EXPECT_EQ(sent.at("symbol"), c.symbol);
        EXPECT_EQ(sent.at("action"), c.action);
        // The cast gives "3" where `std::to_string(3.0)` would give "3.000000". It drops
        // fractions, so the rows must use whole quantities.
        EXPECT_EQ(sent.at("totalQuantity"), std::to_string(static_cast<int>(c.quantity)));
        EXPECT_EQ(sent.at("orderType"), c.order_type);
        EXPECT_EQ(sent.at("lmtPrice"), c.limit_price);
        EXPECT_EQ(sent.at("tif"), c.tif);
        EXPECT_EQ(sent.at("account"), "DU111");
    }
}

TEST_F(IbkrTradingCli, HumanPreviewAndVerdictLines) {
    const auto sim = start_trading();
    const CliRun run = run_cli({"buy", "HOLD", "4", "--limit", "12.25", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The preview is printed even with `--yes`, and on standard error, so standard output carries
    // the verdict alone.
    EXPECT_THAT(run.err, HasSubstr("Order:    BUY 4 HOLD limit 12.25, time in force DAY\n"
                                   "Account:  DU111 (DU111), paper account\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("Pre-check")));
    EXPECT_THAT(run.out, HasSubstr("working: order 1000, BUY 4 HOLD LIMIT 12.25, WORKING"));
}

TEST_F(IbkrTradingCli, RejectedOrderExitsOneWithTheReason) {
    const auto sim = start_trading();
    const CliRun run = run_cli({"buy", "REJECT", "1", "--yes"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("rejected"));
    EXPECT_THAT(run.out, HasSubstr("The contract is not available for trading."));
    // Counted before the second run, which adds an order of its own to the same log.
    EXPECT_EQ(sim->requests("place_order").size(), 1u);

    const CliRun json_run = run_cli({"--json", "sell", "REJECT", "2", "--limit", "5", "--yes"});
    EXPECT_EQ(json_run.exit_code, 1) << json_run.err;
    const json result = parse_single_document(json_run.out);
    // A rejected order still counts as sent: it reached TWS, and the refusal is in the verdict and
    // its reason.
    EXPECT_EQ(result.at("sent"), true);
    EXPECT_EQ(result.at("verdict"), "rejected");
    EXPECT_THAT(result.at("reason").get<std::string>(),
                HasSubstr("The contract is not available for trading."));
}

TEST_F(IbkrTradingCli, NoVerdictWithinTheWaitExitsThree) {
    const auto sim = start_trading();
    const CliRun run = run_cli({"buy", "SILENT", "1", "--yes", "--wait", "1.5"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    const json placed = placed_fields(*sim);
    EXPECT_EQ(placed.at("symbol"), "SILENT");
    // The reference differs from run to run, so it is taken from the request TWS received and then
    // expected in the message to the user. If the field is missing, the empty default fails the
    // prefix check.
    const std::string reference = placed.value("orderRef", std::string());
    EXPECT_THAT(reference, ::testing::StartsWith("tw-"));
    EXPECT_EQ(run.out,
              "unconfirmed: no answer from the broker within 1.5 s; the order may still be live "
              "(client order id " +
                  reference + ": look for it with `tarnwick-cli orders`)\n");
}

// Order types IBKR does not take and actions without --yes (and without a terminal) are
// refused before anything connects: TWS sees no connection at all.
TEST_F(IbkrTradingCli, RefusalsSendNothing) {
    // Nothing should connect to it, but it has to be running: an empty log proves something only
    // if a connection could have been made.
    const auto sim = start_trading();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string refusal = "refusing to send an order without confirmation: pass --yes";
    // Each row has one reason to be refused. The rows with a stop price or a zero quantity pass
    // `--yes`, so confirmation is not what stops them; the rows without `--yes` are otherwise
    // valid commands.
    const Case cases[] = {
        {{"buy", "AAPL", "1", "--stop", "180", "--yes"},
         "stop market orders are not supported with IBKR: use a market order or --limit"},
        {{"sell", "AAPL", "1", "--stop", "180", "--limit", "179", "--yes"},
         "stop limit orders are not supported with IBKR: use a market order or --limit"},
        {{"buy", "AAPL", "1"}, refusal},
        {{"sell", "HOLD", "1", "--limit", "10"}, refusal},
        {{"cancel", "77"}, refusal},
        {{"close", "AAPL"}, refusal},
        {{"buy", "AAPL", "0", "--yes"}, "quantity \"0\" is not a finite number greater than zero"},
    };
    for (const auto& c : cases) {
        const CliRun result = run_cli(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.message << "\n" << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_THAT(result.err, Not(HasSubstr("[ibkr] connecting")));
        EXPECT_EQ(result.out, "") << c.message;
    }
    // Checked once after the loop, since a connection made by any of the rows would still be in
    // the log.
    EXPECT_TRUE(sim->log().empty()) << sim->log().size() << " log lines";
}

TEST_F(IbkrTradingCli, LiveAccountGuardStopsTheOrder) {
    // The account number comes from TWS, so the guard can act only after connecting. That is why
    // these runs end with status 1 and a connection error, not with status 2 like the refusals
    // made beforehand.
    const auto sim =
        start_trading([](json& s) { s["managed_accounts"] = "U1234567"; }, "allow_live = false");
    struct Case {
        std::vector<std::string> args;
    };
    // Cancel and close are guarded as well as buy, although neither opens a position.
    const Case cases[] = {
        {{"buy", "AAPL", "1", "--yes"}}, {{"cancel", "77", "--yes"}}, {{"close", "AAPL", "--yes"}}};
    for (const auto& c : cases) {
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr("Connection failed: live account guard: account U1234567 "
                                       "is not a paper account (paperMoney=Some(false))."));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(sim->requests("place_order").empty());
    EXPECT_TRUE(sim->requests("cancel_order").empty());
}

TEST_F(IbkrTradingCli, CancelOpenOrderById) {
    const auto sim = start_trading();
    const CliRun run = run_cli({"cancel", "77", "--yes", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json result = parse_single_document(run.out);
    EXPECT_EQ(result.at("sent"), true);
    EXPECT_EQ(result.at("verdict"), "cancelled");
    EXPECT_TRUE(result.at("reason").is_null());
    EXPECT_EQ(result.at("order").at("orderId"), "77");
    EXPECT_EQ(result.at("order").at("instrument"), "MSFT");
    EXPECT_EQ(result.at("order").at("status"), "CANCELLED");
    // The preview shows the order as it was found before the cancel, hence WORKING here and
    // CANCELLED in the result.
    EXPECT_THAT(run.err, HasSubstr("Cancel:   order 77, BUY 5 MSFT LIMIT 300, WORKING"));
    const auto cancels = sim->requests("cancel_order");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].at("fields").at("orderId"), "77");

    // The order left TWS's book: a second cancel finds nothing to cancel.
    const CliRun again = run_cli({"cancel", "77", "--yes"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.err, HasSubstr("No pending order with id \"77\".\n"));
    // Still one request, the one from the first run: the second cancel stopped at the lookup.
    EXPECT_EQ(sim->requests("cancel_order").size(), 1u);
}

TEST_F(IbkrTradingCli, CancelOfAnUnknownOrderSendsNothing) {
    const auto sim = start_trading();
    const CliRun run = run_cli({"--json", "cancel", "999", "--yes"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("No pending order with id \"999\".\n"));
    // With `--json` a failure also yields a document on standard output, so a script can read the
    // reason there. The verdict is null because nothing was sent that could be judged.
    const json result = parse_single_document(run.out);
    EXPECT_EQ(result.at("sent"), false);
    EXPECT_TRUE(result.at("verdict").is_null());
    EXPECT_EQ(result.at("reason"), "No pending order with id \"999\".");
    EXPECT_TRUE(sim->requests("cancel_order").empty());
}

// IBKR closes with an opposite market order for the position's quantity (half of it rounded
// down with --half).
TEST_F(IbkrTradingCli, CloseSendsAnOppositeMarketOrder) {
    struct Case {
        std::string position;
        std::vector<std::string> args;
        std::string action;
        std::string quantity;
    };
    // Half of 7 is 3.5, sent as 3. The short position of -3 is bought back, and its half is
    // rounded towards zero: 1.5 becomes 1, so a close by half never exceeds half of the position.
    const Case cases[] = {
        {"10", {"--json", "close", "AAPL", "--yes"}, "SELL", "10"},
        {"7", {"--json", "close", "AAPL", "--half", "--yes"}, "SELL", "3"},
        {"-3", {"--json", "close", "AAPL", "--half", "--yes"}, "BUY", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // A new simulator per row, because the position differs and `placed_fields` accepts only
        // one order in the log.
        const auto sim =
            start_trading([&](json& s) { s["positions"][0]["position"] = c.position; });
        const CliRun run = run_cli(c.args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const json result = parse_single_document(run.out);
        EXPECT_EQ(result.at("sent"), true);
        EXPECT_EQ(result.at("verdict"), "closed");
        EXPECT_EQ(result.at("order").at("status"), "FILLED");
        const json sent = placed_fields(*sim);
        EXPECT_EQ(sent.at("symbol"), "AAPL");
        EXPECT_EQ(sent.at("action"), c.action);
        EXPECT_EQ(sent.at("totalQuantity"), c.quantity);
        EXPECT_EQ(sent.at("orderType"), "MKT");
        EXPECT_EQ(sent.at("tif"), "DAY");
    }
}

TEST_F(IbkrTradingCli, CloseWithoutAPositionToCloseSendsNothing) {
    // Half of 1 is 0.5, which rounds down to 0, and an order for 0 must not go out.
    const auto sim = start_trading([](json& s) { s["positions"][0]["position"] = "1"; });
    const CliRun none = run_cli({"close", "NVDA", "--yes"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_THAT(none.err, HasSubstr("No open position in \"NVDA\"."));
    const CliRun nothing = run_cli({"close", "AAPL", "--half", "--yes"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_THAT(nothing.err, HasSubstr("Half of the position AAPL 1 rounds down to nothing."));
    EXPECT_TRUE(sim->requests("place_order").empty());
}

TEST_F(IbkrTradingCli, QuotesAsTextAndJson) {
    // quote ends as soon as bid, ask and last are known, so ticks TWS sends after them may or
    // may not be shown; AAPL's volume and time are sent first here to make them part of it.
    const auto sim = start_trading([](json& s) {
        json& aapl = s["quotes"]["AAPL"];
        // Moves the first three entries behind the rest and keeps the order within both groups. It
        // relies on the scenario listing AAPL's bid, ask and last first; if that list is
        // reordered, the offset 3 has to follow.
        std::rotate(aapl.begin(), aapl.begin() + 3, aapl.end());
    });
    const CliRun text = run_cli({"quote", "AAPL", "MSFT"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // The whole table is compared, column widths included. A value that never arrived is shown as
    // a dash, as with MSFT's volume and time.
    EXPECT_EQ(text.out,
              "Symbol            Bid        Ask       Last       Volume Time\n"
              "AAPL           189.50     189.60     189.55       663944 1744742860000\n"
              "MSFT           410.10     410.30     410.20            - -\n");
    EXPECT_EQ(sim->requests("req_mkt_data").size(), 2u);

    const CliRun partly = run_cli({"quote", "AAPL", "ZZZZ", "--json", "--wait", "1.5"});
    // One symbol without a quote makes the status 1, but the quote that did arrive is still
    // printed.
    EXPECT_EQ(partly.exit_code, 1);
    EXPECT_THAT(partly.err, HasSubstr("No quote within 1.5 s for \"ZZZZ\".\n"));
    const json quotes = parse_single_document(partly.out);
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0], json::parse(R"({"symbol":"AAPL","bid":189.5,"ask":189.6,"last":189.55,)"
                                     R"("time":1744742860000,"volume":663944})"));
}

TEST_F(IbkrTradingCli, WatchPrintsJsonLinesUntilInterrupted) {
    const auto sim = start_trading();
    const pid_t cli = start({"watch", "AAPL", "--json"});
    ASSERT_TRUE(wait_for_stderr("Watching the event stream", std::chrono::seconds(60)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The client writes to a file while it runs, so the test polls that file until the volume tick
    // shows up. Interrupting earlier could end the watch before that tick. Running into the
    // deadline fails nothing here; the volume check further down does, and prints the output.
    while (dxtest::read_file(dir_ / "cli.out").find("\"volume\":663944") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<json> quotes;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        json event = json::parse(line);
        // Other kinds of event may appear in the stream and are skipped, but each line still has
        // to be valid JSON with an `event` field.
        if (event.at("event") == "PriceUpdate") quotes.push_back(std::move(event));
    }
    // One event per tick: the first is the bid, a later one the volume.
    ASSERT_FALSE(quotes.empty()) << run.out;
    // Fields with no tick so far are present as null, not left out. The scenario is not reordered
    // in this test, so the bid comes first.
    EXPECT_EQ(quotes.front(), json::parse(R"({"event":"PriceUpdate","quote":{"symbol":"AAPL",)"
                                          R"("bid":189.5,"ask":null,"last":null,"time":null,)"
                                          R"("volume":null}})"));
    EXPECT_TRUE(std::any_of(quotes.begin(), quotes.end(), [](const json& event) {
        return event.at("quote").at("volume") == 663944;
    })) << run.out;
    // The connection was closed by the client, not left to time out.
    EXPECT_TRUE(sim->wait_for([](const std::vector<json>& log) {
        for (const auto& line : log) {
            if (line.value("event", "") == "disconnected") return true;
        }
        return false;
    }));
}

// Scripts keep their contract: without reconnects the first loss ends watch with status 1.
TEST_F(IbkrTradingCli, WatchEndsWithStatusOneWhenTwsGoesAway) {
    const auto sim = start_trading([](json& s) {
        // Added at the end of AAPL's list, so the quotes go out first and the connection closes
        // after them. The client ends by itself, which is why `run_cli` is enough here and no
        // signal is needed.
        s["quotes"]["AAPL"].push_back(json{{"delay_ms", 300}, {"type", "close"}});
    });
    const CliRun run = run_cli({"watch", "AAPL", "--no-reconnect"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.out, HasSubstr("QUOTE AAPL"));
    EXPECT_THAT(run.err, HasSubstr("The event stream closed: the broker connection ended.\n"));
}

}  // namespace
}  // namespace trading_test
