// The trading, lookup and watch commands and the JSON reports of tarnwick-cli, run as a
// process against the DXtrade simulator's trading desk (scenarios/desk.json): what the user
// sees, the exit status, and what the platform received.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/integration/trading/trading_fixture.hpp"

namespace trading_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Expects exactly one line: the first newline must also be the last character. Empty output fails
// the first check only, since find() and size() - 1 both come to npos there. The checks are
// EXPECTs because ASSERT cannot be used in a function that returns a value, so parsing goes on
// after a failure and throws if the text is not JSON.
json parse_single_document(const std::string& out) {
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line expected: " << out;
    return json::parse(out);
}

// The record keeps the HTTP body as text inside its own JSON, so the body needs a second parse
// before its fields can be compared.
json body_of(const json& request) { return json::parse(request.at("body").get<std::string>()); }

// The client order id (requestId) of the one request the platform received at `target`.
std::string request_id(const std::unique_ptr<dxtest::Simulator>& sim, const std::string& target) {
    // A wrong count is recorded as a failure, and the "?" returned for an empty list avoids
    // indexing into it. The caller's comparison then fails too, with its full text shown. Callers
    // use this inside the expected output, so checking the reported id also checks that the order
    // went out once.
    const auto requests = sim->requests_to(target);
    EXPECT_EQ(requests.size(), 1u) << target;
    return requests.empty() ? std::string("?")
                            : body_of(requests[0]).at("requestId").get<std::string>();
}

// Follows one market order through its three outputs: the JSON result on standard output, the
// preview on standard error and the request at the platform. The same client order id must appear
// in all of them.
TEST_F(TradingCli, BuyAtMarketFillsAndReportsAsJson) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun run = run_cli({"--json", "buy", "AAPL", "10", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json result = parse_single_document(run.out);
    EXPECT_EQ(result.at("sent"), true);
    EXPECT_EQ(result.at("verdict"), "filled");
    EXPECT_TRUE(result.at("reason").is_null());
    const json& order = result.at("order");
    EXPECT_EQ(order.at("orderId"), "9001");
    EXPECT_EQ(order.at("instrument"), "AAPL");
    EXPECT_EQ(order.at("side"), "BUY");
    EXPECT_EQ(order.at("status"), "FILLED");
    EXPECT_EQ(order.at("filledQuantity"), 10.0);
    EXPECT_EQ(order.at("remainingQuantity"), 0.0);
    EXPECT_EQ(order.at("averagePrice"), 190.11);
    // The client order id sent is the one the platform's order carries and the one reported.
    const std::string rid = request_id(sim, "/api/orders/single");
    EXPECT_EQ(result.at("client_order_id"), rid);
    EXPECT_EQ(order.at("clientOrderId"), rid);

    // The preview goes to standard error, so with --json standard output still holds one document.
    // The figures hang together: 10 shares at 190.11 cost 1901.10, and the desk's buying power of
    // 48000.00 less that leaves 46098.90.
    EXPECT_THAT(run.err, HasSubstr("Order:    BUY 10 AAPL at market, time in force DAY\n"
                                   "Account:  PAPER-1 (PC1), paper account\n"
                                   "Client order id: " +
                                   rid +
                                   "\nPre-check: buying power after the order 46098.90 (effect "
                                   "-1901.1000), pattern day trader: no\n"));
    // The size is asserted, not just expected, because the next line indexes the first element.
    const auto orders = sim->requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    const json sent = body_of(orders[0]);
    EXPECT_EQ(sent.at("orderType"), "MARKET");
    EXPECT_EQ(sent.at("orderSide"), "BUY");
    EXPECT_EQ(sent.at("quantity"), 10);
    EXPECT_EQ(sent.at("timeInForce"), "DAY");
    // The preview's pre-check, then the order's own.
    EXPECT_EQ(sim->requests_to("/api/prospectiveMetrics/orders/single").size(), 2u);
}

// A resting order counts as success: the command exits 0 with "working" and does not wait for a
// fill.
TEST_F(TradingCli, SellLimitOrderIsWorking) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun run = run_cli({"sell", "AAPL", "4", "--limit", "195.5", "--tif", "gtc", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "working: order 9001, SELL 4 AAPL LIMIT 195.5, WORKING, filled 0, "
              "remaining 4 (client order id " +
                  request_id(sim, "/api/orders/single") + ")\n");
    const auto orders = sim->requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    const json sent = body_of(orders[0]);
    EXPECT_EQ(sent.at("orderType"), "LIMIT");
    EXPECT_EQ(sent.at("limitPrice"), 195.5);
    // The platform takes a signed quantity: the 4 typed for a sell leaves as -4, while the 10 of
    // the buy test leaves as 10. The text shown to the user keeps the unsigned 4.
    EXPECT_EQ(sent.at("quantity"), -4);
    EXPECT_EQ(sent.at("timeInForce"), "GTC");
    // A price that does not apply to the order type must be absent as a key, not sent as null or
    // zero.
    EXPECT_FALSE(sent.contains("stopPrice"));
}

// The order reaches the platform and is turned down there, so a client order id exists and is
// reported. Exit status 1 sets this apart from 2, where nothing was sent, and 3, where the outcome
// is not known.
TEST_F(TradingCli, RejectedOrderExitsOneWithTheReason) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun run = run_cli({"buy", "HALT", "1", "--yes"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out,
              "rejected: order 9001, BUY 1 HALT MARKET, REJECTED, filled 0, remaining 1; "
              "Symbol is halted (client order id " +
                  request_id(sim, "/api/orders/single") + ")\n");
}

TEST_F(TradingCli, NoVerdictWithinTheWaitExitsThree) {
    // The scenario is changed so that the desk takes the order but gives no verdict on it, which
    // leaves the command to run into its own wait.
    const auto sim =
        start_dxtrade(scenario("desk.json", [](json& s) { s["trading"]["silent"] = true; }));
    // A fractional wait is accepted and comes back in the message as "1.5 s". The request_id call
    // below also shows that running out of time did not make the command send the order again.
    const CliRun run = run_cli({"buy", "AAPL", "1", "--yes", "--wait", "1.5"});
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.out,
              "unconfirmed: no answer from the broker within 1.5 s; the order may still be live "
              "(client order id " +
                  request_id(sim, "/api/orders/single") +
                  ": look for it with `tarnwick-cli orders`)\n");
}

TEST_F(TradingCli, LiveAccountGuardStopsTheOrder) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        // The account appears twice in the first stream message, in the list of available accounts
        // and as the current one. Both copies are changed so that they agree that it is not a
        // paper account.
        for (auto& account : s["websocket"]["*"][0]["messages"][0]["body"]["availableAccounts"]) {
            account["paperMoney"] = false;
        }
        s["websocket"]["*"][0]["messages"][0]["body"]["currentAccount"]["paperMoney"] = false;
    }));
    const CliRun run = run_cli({"buy", "AAPL", "1", "--yes"});
    // The guard acts during the connect, so this is a failed connection with status 1. When the
    // account turns live only after the connect, the refusal comes at sending time with status 2,
    // as the last test of the file shows.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("Connection failed: live account guard: account PAPER-1 is "
                                   "not a paper account (paperMoney=Some(false))."));
    EXPECT_EQ(run.out, "");
    // Not even the pre-check may leave: --yes confirms the order but does not lift the guard.
    EXPECT_TRUE(sim->requests_to("/api/orders/single").empty());
    EXPECT_TRUE(sim->requests_to("/api/prospectiveMetrics").empty());
}

// Nothing connects: without --yes (and without a terminal) every action is refused, and bad
// input is refused before that.
TEST_F(TradingCli, RefusalsAndBadInputSendNothing) {
    // The simulator runs although no case should reach it, so that the empty request log at the
    // end proves something: a command that did connect would leave a record there.
    const auto sim = start_dxtrade(scenario("desk.json"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool json_result;  // the refusal is also reported on standard output
    };
    // The bad-value rows for trading commands carry --yes, so that the message seen is about the
    // value and not about the missing confirmation. "1e999" is too large for a double, "nan" reads
    // as a number but is not finite, and "-5" must be taken as a value and not as an option.
    // Control characters must come back escaped, as in \x1b and \x0a, so that an error message
    // cannot drive the user's terminal.
    const Case cases[] = {
        {{"buy", "AAPL", "10"},
         "refusing to send an order without confirmation: pass --yes",
         false},
        {{"--json", "sell", "AAPL", "10", "--limit", "200"},
         "refusing to send an order without confirmation: pass --yes",
         true},
        {{"cancel", "501"}, "refusing to send an order without confirmation: pass --yes", false},
        {{"close", "AAPL", "--half"},
         "refusing to send an order without confirmation: pass --yes",
         false},
        {{"buy", "AAPL", "0", "--yes"},
         "error: invalid input: quantity \"0\" is not a finite number greater than zero",
         false},
        {{"buy", "AAPL", "1e999", "--yes"}, "quantity \"1e999\" is not a finite number", false},
        {{"buy", "AAPL", "ten", "--yes"}, "quantity \"ten\" is not a finite number", false},
        {{"buy", "AAPL", "-5", "--yes"}, "quantity \"-5\" is not a finite number", false},
        {{"sell", "AAPL", "1", "--limit", "-2", "--yes"},
         "limit price \"-2\" is not a finite",
         false},
        {{"sell", "AAPL", "1", "--stop", "nan", "--yes"},
         "stop price \"nan\" is not a finite",
         false},
        {{"buy", "AAPL", "1", "--tif", "fok", "--yes"},
         "time in force \"fok\" is not one of day",
         false},
        {{"buy", "AA\x1b[2JPL", "1", "--yes"},
         "symbol \"AA\\x1b[2JPL\" holds a control character",
         false},
        {{"buy", "", "1", "--yes"}, "symbol is empty", false},
        {{"buy", "AAPL", "1", "--yes", "--wait", "0"}, "wait \"0\" is not a finite number", false},
        {{"cancel", "", "--yes"}, "order id is empty", false},
        {{"close", "AAPL\n", "--yes"}, "symbol \"AAPL\\x0a\" holds a control character", false},
        {{"quote", "AAPL", "--wait", "-1"}, "wait \"-1\" is not a finite number", false},
        {{"buy", "AAPL"}, "QUANTITY is required", false},
    };
    for (const auto& c : cases) {
        const CliRun result = run_cli(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.message << "\n" << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // The refusal must come before the connect starts, not merely before the order is sent.
        EXPECT_THAT(result.err, Not(HasSubstr("Connecting to")));
        // With --json a refusal still yields a result document, so a script can read sent=false
        // without parsing the error text. The verdict is null because no order exists to judge.
        if (c.json_result) {
            const json refused = parse_single_document(result.out);
            EXPECT_EQ(refused.at("sent"), false);
            EXPECT_TRUE(refused.at("verdict").is_null());
            EXPECT_EQ(refused.at("reason"),
                      "refusing to send an order without confirmation: pass --yes");
        } else {
            EXPECT_EQ(result.out, "") << c.message;
        }
    }
    // Checked once after the loop, because a single simulator serves all the cases and its log
    // adds up over them.
    EXPECT_TRUE(sim->records_of("http").empty());
}

TEST_F(TradingCli, CancelPendingOrderByItsChainId) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // Here --json follows the command, while the buy test puts it in front; both places must work.
    const CliRun run = run_cli({"cancel", "501", "--yes", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json result = parse_single_document(run.out);
    EXPECT_EQ(result.at("sent"), true);
    EXPECT_EQ(result.at("verdict"), "cancelled");
    EXPECT_EQ(result.at("order").at("orderId"), "501");
    EXPECT_EQ(result.at("order").at("status"), "CANCELED");
    EXPECT_THAT(run.err, HasSubstr("Cancel:   order 501, BUY 5 MSFT LIMIT 390.5, WORKING"));
    const auto cancels = sim->requests_to("/api/orders/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // A cancel names its account and order in the query string and not in a body, so the whole
    // target is compared and request_id is of no use here.
    EXPECT_EQ(cancels[0].at("target"), "/api/orders/cancel?accountId=PAPER-1&orderChainId=501");
}

TEST_F(TradingCli, CancelOfAnUnknownOrFinishedOrderSendsNothing) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // Two different refusals: 777 is not in the account at all, while 502 is listed but already
    // filled. The second message shows the order's final state, so the user learns why there is
    // nothing to cancel.
    const CliRun unknown = run_cli({"cancel", "777", "--yes"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_THAT(unknown.err, HasSubstr("No pending order with id \"777\".\n"));
    const CliRun filled = run_cli({"cancel", "502", "--yes"});
    EXPECT_EQ(filled.exit_code, 1);
    EXPECT_THAT(filled.err, HasSubstr("Order \"502\" is not pending: order 502, BUY 1 NVDA LIMIT, "
                                      "FILLED, filled 1, remaining 0."));
    // Covers both runs above, since they share one simulator.
    EXPECT_TRUE(sim->requests_to("/api/orders/cancel").empty());
}

// Closing leaves nothing armed without a word: the working orders in the symbol are named
// (and left alone), or cancelled first with --cancel-orders, each with its own verdict.
TEST_F(TradingCli, CloseNamesTheOrdersItWouldLeaveArmedAndCancelsThemWhenAsked) {
    // Builds the protective stop by copying the desk's first order and changing what identifies
    // it, so the fields not named here, such as its state, stay those of a pending order. The leg
    // holds its own instrument name and must be changed along with the order's. The id 503 stays
    // clear of the desk's 501 and 502.
    const auto with_stop = [](json& s) {
        json stop = s["trading"]["orders"][0];
        stop["orderId"] = 503;
        stop["orderChainId"] = 503;
        stop["orderCode"] = "SIM-503";
        stop["type"] = "STOP";
        stop["instrument"] = "AAPL";
        stop["side"] = "SELL";
        stop["quantity"] = 10;
        stop["legs"][0]["instrument"] = "AAPL";
        s["trading"]["orders"].push_back(stop);
    };
    {
        // The inner block ends this simulator before the second one starts, so the second half
        // begins with an empty log and the stop order in place, and its counts are not mixed with
        // these.
        const auto sim = start_dxtrade(scenario("desk.json", with_stop));
        const CliRun run = run_cli({"close", "AAPL", "--yes"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr("WARNING: 1 working order in AAPL stays armed after the "
                                       "close (--cancel-orders cancels it first):\n"
                                       "          order 503, SELL 10 AAPL STOP"));
        // The warning only informs: the close goes ahead and the stop is left alone.
        EXPECT_TRUE(sim->requests_to("/api/orders/cancel").empty());
        EXPECT_EQ(sim->requests_to("/api/positions/close").size(), 1u);
    }
    const auto sim = start_dxtrade(scenario("desk.json", with_stop));
    const CliRun run = run_cli({"close", "AAPL", "--cancel-orders", "--yes"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Cancel first: the 1 working order in AAPL:\n"
                                   "          order 503, SELL 10 AAPL STOP"));
    // Both actions report a verdict on standard output. That does not prove which request left
    // first, so the order of arrival is checked separately below.
    EXPECT_THAT(run.out, HasSubstr("cancelled: order 503"));
    EXPECT_THAT(run.out, HasSubstr("closed: "));
    const auto cancels = sim->requests_to("/api/orders/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_THAT(cancels[0].at("target").get<std::string>(), HasSubstr("orderChainId=503"));
    EXPECT_EQ(sim->requests_to("/api/positions/close").size(), 1u);
    // The cancel went before the close (the log keeps the platform's order of arrival).
    std::vector<std::string> order_of_calls;
    // Asks for the common prefix to get both kinds of request in one sequence, then keeps the two
    // that matter. The query string is cut off, so "/api/orders/cancel?accountId=..." compares as
    // "/api/orders/cancel"; a target without "?" is kept whole, because substr takes npos as "to
    // the end".
    for (const json& request : sim->requests_to("/api/")) {
        const std::string target = request.at("target");
        if (target.starts_with("/api/orders/cancel") ||
            target.starts_with("/api/positions/close")) {
            order_of_calls.push_back(target.substr(0, target.find('?')));
        }
    }
    EXPECT_EQ(order_of_calls,
              (std::vector<std::string>{"/api/orders/cancel", "/api/positions/close"}));
}

// A full close goes to the platform's own close request, which names the position and leaves the
// platform to create the order: the SELL 10 in the verdict is that order. The command must not
// send an order of its own as well, or the position could be sold twice.
TEST_F(TradingCli, CloseWholePositionThroughThePlatform) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun run = run_cli({"close", "AAPL", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Close:    all of the position AAPL 10 (position P-AAPL)\n"));
    EXPECT_EQ(run.out,
              "closed: order 9001, SELL 10 AAPL MARKET, FILLED, filled 10, remaining 0, "
              "average price 190.11 (client order id " +
                  request_id(sim, "/api/positions/close") + ")\n");
    const auto closes = sim->requests_to("/api/positions/close");
    ASSERT_EQ(closes.size(), 1u);
    const json key = body_of(closes[0]).at("positionKey");
    EXPECT_EQ(key.at("positionCode"), "P-AAPL");
    EXPECT_EQ(key.at("symbol"), "AAPL");
    EXPECT_EQ(key.at("accountId"), "PAPER-1");
    EXPECT_TRUE(sim->requests_to("/api/orders/single").empty());
}

// Unlike a full close, a partial one is an ordinary market order that the command builds itself,
// in the opposite direction to the position.
TEST_F(TradingCli, CloseHalfSendsAClosingMarketOrder) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // A short position of 3: half rounds down to 1, bought back.
    const CliRun run = run_cli({"--json", "close", "TSLA", "--half", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(parse_single_document(run.out).at("verdict"), "closed");
    const auto orders = sim->requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    const json sent = body_of(orders[0]);
    EXPECT_EQ(sent.at("orderSide"), "BUY");
    EXPECT_EQ(sent.at("orderType"), "MARKET");
    EXPECT_EQ(sent.at("quantity"), 1);
    // The leg is marked as closing, so that the order reduces the short position instead of
    // opening a long one.
    EXPECT_EQ(sent.at("legs").at(0).at("positionEffect"), "CLOSING");
    EXPECT_EQ(sent.at("legs").at(0).at("instrumentId"), 12);

    // NVDA has an order on the desk, the filled 502, but no position. Only positions count for a
    // close.
    const CliRun none = run_cli({"close", "NVDA", "--yes"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_THAT(none.err, HasSubstr("No open position in \"NVDA\"."));
}

TEST_F(TradingCli, QuotesAsTextAndJson) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun text = run_cli({"quote", "AAPL", "MSFT"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out,
              "Symbol            Bid        Ask       Last       Volume Time\n"
              "AAPL           190.10     190.12     190.11      1200300 1765800000000\n"
              "MSFT           400.20     400.30     400.25       800100 1765800000500\n");
    // Read before the second run, which subscribes as well and would add to this log. One request
    // must carry both symbols, in the order typed.
    const auto subscriptions = sim->requests_to("/api/marketdata");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(body_of(subscriptions[0]).at("symbolsToAdd"), json::array({"AAPL", "MSFT"}));

    // One symbol has a quote and the other does not: the quote that arrived is still printed, the
    // missing symbol is named on standard error, and the status is 1 so that a script notices the
    // gap.
    const CliRun partly = run_cli({"quote", "MSFT", "ZZZZ", "--json", "--wait", "1"});
    EXPECT_EQ(partly.exit_code, 1);
    EXPECT_THAT(partly.err, HasSubstr("No quote within 1 s for \"ZZZZ\".\n"));
    const json quotes = parse_single_document(partly.out);
    ASSERT_EQ(quotes.size(), 1u);
    // Compares the whole object, so an added or renamed key fails the test as well as a wrong
    // value.
    EXPECT_EQ(quotes[0], json::parse(R"({"symbol":"MSFT","bid":400.2,"ask":400.3,"last":400.25,)"
                                     R"("time":1765800000500,"volume":800100})"));
}

TEST_F(TradingCli, SearchAndInstrumentLookups) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // The search text is in lower case and only part of the name; it must still find "BRK B".
    const CliRun search = run_cli({"search", "brk", "--json"});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    const json hits = parse_single_document(search.out);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], json::parse(R"({"tickSize":0.01,"id":"42","name":"BRK B",)"
                                   R"("description":"Berkshire Hathaway B","type":"STOCK",)"
                                   R"("exchange":"NYSE"})"));

    const CliRun instrument = run_cli({"instrument", "AAPL"});
    ASSERT_EQ(instrument.exit_code, 0) << instrument.err;
    EXPECT_EQ(instrument.out,
              "Symbol:             AAPL\n"
              "Description:        Apple Inc.\n"
              "Id:                 11\n"
              "Type:               STOCK\n"
              "Currency:           USD\n"
              "Precision:          2\n"
              "Price step:         0.01\n"
              "Lot size:           1\n"
              "Open:               yes\n");

    // A failed lookup leaves standard output empty and puts the platform's HTTP status into the
    // error text.
    const CliRun unknown = run_cli({"instrument", "NOPE"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_THAT(unknown.err, HasSubstr("Instrument lookup failed: HTTP error: HTTP 404 from "));
    EXPECT_EQ(unknown.out, "");
}

TEST_F(TradingCli, ReportsAsJson) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    const CliRun status = run_cli({"--json", "status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const json s = parse_single_document(status.out);
    EXPECT_EQ(s.at("broker"), "dxtrade");
    EXPECT_EQ(s.at("account").at("id"), "PAPER-1");
    EXPECT_EQ(s.at("account").at("paperMoney"), true);
    EXPECT_EQ(s.at("account").at("tradeAssetTypes"), json::array({"STOCK"}));
    // Values the platform did not give are reported as null, here and for openPl, openCost and
    // averagePrice below. A zero would read as a real amount.
    EXPECT_TRUE(s.at("account").at("cashType").is_null());
    EXPECT_EQ(s.at("metrics").at("equity"), 25000.5);
    EXPECT_EQ(s.at("metrics").at("stockBuyingPower"), 48000.0);
    EXPECT_TRUE(s.at("metrics").at("openPl").is_null());
    EXPECT_EQ(s.at("positions"), 2);
    EXPECT_EQ(s.at("orders"), 2);

    const CliRun positions = run_cli({"positions", "--json"});
    ASSERT_EQ(positions.exit_code, 0) << positions.err;
    const json p = parse_single_document(positions.out);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].at("symbol"), "TSLA");
    // A short position keeps its sign in the report: -3 means three shares sold short.
    EXPECT_EQ(p[1].at("quantity"), -3.0);
    EXPECT_EQ(p[1].at("positionKey"),
              json::parse(R"({"instrumentId":"12","positionCode":"P-TSLA"})"));
    EXPECT_TRUE(p[1].at("openCost").is_null());

    const CliRun orders = run_cli({"orders", "--json"});
    ASSERT_EQ(orders.exit_code, 0) << orders.err;
    const json o = parse_single_document(orders.out);
    // The orders report holds finished orders too: the pending 501 and the filled 502.
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].at("orderId"), "501");
    EXPECT_EQ(o[0].at("limitPrice"), 390.5);
    EXPECT_EQ(o[0].at("legs").at(0).at("price"), 390.5);
    EXPECT_TRUE(o[0].at("averagePrice").is_null());

    const CliRun accounts = run_cli({"accounts", "--json"});
    ASSERT_EQ(accounts.exit_code, 0) << accounts.err;
    EXPECT_EQ(parse_single_document(accounts.out),
              json::parse(R"([{"id":"PAPER-1","accountCode":"PC1","paperMoney":true,)"
                          R"("cashType":null,"tradeAssetTypes":["STOCK"],"currency":"USD"}])"));
}

TEST_F(TradingCli, WatchPrintsJsonLinesUntilInterrupted) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // Started without waiting for its end, because watch runs until it is interrupted.
    const pid_t cli = start({"watch", "AAPL", "--json"});
    ASSERT_TRUE(wait_for_stderr("Watching the event stream", std::chrono::seconds(60)));
    // The quote subscription is answered with a QUOTE and a TRADE message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls the output file until the trade price shows up. Running out of time is not a failure
    // here; the checks on the parsed lines below report it, together with the output.
    while (dxtest::read_file(dir_ / "cli.out").find("\"last\":190.11") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An interrupt is the normal way to end watch, hence status 0 below. It is sent only after the
    // awaited line is in the file.
    kill(cli, SIGINT);
    const CliRun run = finish(cli);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Every line is one JSON document; heartbeats may come between the quotes.
    std::vector<json> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        json event = json::parse(line);
        if (event.at("event") != "Heartbeat") lines.push_back(std::move(event));
    }
    ASSERT_GE(lines.size(), 2u) << run.out;
    // The QUOTE message carries only bid and ask, so last, time and volume are still null. The
    // TRADE message then adds the last price to the same quote, which the next check sees.
    EXPECT_EQ(lines[0],
              json::parse(R"({"event":"PriceUpdate","quote":{"symbol":"AAPL","bid":190.1,)"
                          R"("ask":190.12,"last":null,"time":null,"volume":null}})"));
    EXPECT_EQ(lines[1].at("quote").at("last"), 190.11);
}

// Scripts keep their contract: without reconnects the first loss ends watch with status 1.
TEST_F(TradingCli, WatchEndsWithStatusOneWhenTheStreamCloses) {
    // Subscribing to quotes triggers the close 200 ms later, which leaves time for the first quote
    // to be printed before the stream ends.
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        s["push"]["PUT /api/marketdata"] = json::parse(R"([{"delay_ms": 200, "close": true}])");
    }));
    const CliRun run = run_cli({"watch", "AAPL", "--no-reconnect"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.out, HasSubstr("QUOTE AAPL bid=190.1 ask=190.12\n"));
    EXPECT_THAT(run.err, HasSubstr("The event stream closed: the broker connection ended.\n"));
}

// The peak memory of a process, from /proc (kB).
long peak_kib(pid_t pid) {
    // VmHWM is the highest resident memory so far and does not fall again, so one reading after
    // the flood also catches a short peak. The label has 6 characters; stol skips the blanks after
    // it and stops before "kB".
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    // No such line, for example because the process is gone. The caller asserts that its first
    // reading is above zero.
    return -1;
}

// A flood of quotes while nobody reads standard output: the quotes of one symbol are merged
// (and counted) instead of queued, so the process does not grow; nothing else is dropped.
TEST_F(TradingCli, WatchMemoryStaysBoundedWhenTheOutputIsReadSlowly) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        json quotes = json::array();
        // 20 quotes of one symbol with bids from 100 to 119, sent 40,000 times without a pause. As
        // they are all for AAPL, each newer quote may replace an unread older one.
        for (int i = 0; i < 20; ++i) {
            quotes.push_back({{"type", "QUOTE"},
                              {"body", json::array({{{"symbol", "AAPL"}, {"bid", 100.0 + i}}})}});
        }
        s["push"]["PUT /api/marketdata"] =
            json::array({{{"delay_ms", 0}, {"repeat", 40000}, {"messages", quotes}}});
    }));
    int out[2];
    // The test makes its own pipe and child here, because standard output has to be something that
    // fills up and blocks; a file would take everything at once.
    ASSERT_EQ(pipe(out), 0);
    const std::vector<std::string> argv = prepare({"watch", "AAPL", "--json"});
    const std::vector<std::string> env = environment();
    const pid_t cli = fork();
    ASSERT_GE(cli, 0);
    if (cli == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int err = open((dir_ / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        // The child gives up its copy of the reading end, so that the test is the pipe's only
        // reader.
        close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        // Leaves at once if the program could not be started, without running the test process's
        // own exit handlers in the child.
        _exit(127);
    }
    // The parent must drop its writing end, or the draining loop below would not see the end of
    // the pipe after the child has left.
    close(out[1]);
    ASSERT_TRUE(wait_for_stderr("Watching the event stream", std::chrono::seconds(60)));
    // The baseline is taken once watch is running, so that the memory used for starting and
    // connecting does not count as growth.
    const long before = peak_kib(cli);
    // The flood (800,000 quotes) runs while standard output stays unread.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long peak = peak_kib(cli);
    // Then the output is read for a while: the merged quotes are said to be merged.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Non-blocking, so that an empty pipe returns control to the loop and the 5-second limit
    // holds.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline &&
           text.find("\"event\":\"Conflated\"") == std::string::npos) {
        char buffer[65536];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(cli, SIGINT);
    // Read to the end, so that the watch can finish its last write and leave.
    fcntl(out[0], F_SETFL, 0);
    char drain[65536];
    // Blocking again by now, so this loop ends only when the child has closed its end. Without it
    // the child could stay stuck writing into a full pipe and not get to act on the interrupt.
    while (read(out[0], drain, sizeof drain) > 0) {
    }
    close(out[0]);
    EXPECT_EQ(wait_exit(cli), 0);
    // Checked only after the child has been waited for, so that a failed assertion does not leave
    // it running.
    ASSERT_GT(before, 0);
    // Both readings are in kB, so the limit is 64 MiB of growth.
    EXPECT_LT(peak - before, 64 * 1024) << "kB grown: " << peak - before;
    EXPECT_THAT(text, HasSubstr("{\"event\":\"Conflated\",\"dropped\":"));
}

// Standard input and error on a terminal: the connect shows its progress line (erased
// afterwards) and the order is asked for; a "y" typed while connecting is no answer to a
// question not yet asked, and the "n" typed after it sends nothing.
// The CLI on a pseudo-terminal: what it shows, and what is typed at it.
class OnTerminal {
public:
    // The argument and environment arrays are built before the fork, so the child only has to call
    // execve. They point into the caller's strings, which stay alive for the length of the
    // constructor. forkpty gives the child the new terminal as standard input, output and error;
    // if it fails, pid_ is -1 and started() says so.
    OnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~OnTerminal() {
        // Closes the test's side of the terminal only; the child's exit status is collected by
        // finish().
        if (terminal_ >= 0) close(terminal_);
    }
    bool started() const { return pid_ > 0; }
    // The keys go into the terminal's input queue whether or not the program is reading yet, which
    // is what lets a test type ahead.
    void type(std::string_view keys) {
        EXPECT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads what the terminal shows until `text` appears, the CLI closes it or time runs out.
    void read_until(const std::string& text) {
        // The search covers everything shown since the start, so a text that has already appeared
        // returns at once. The method does not say whether it found the text: callers check
        // screen() afterwards.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (screen_.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{terminal_, POLLIN, 0};
            // Waits in steps of 100 ms, so that the time limit is looked at again even when the
            // program prints nothing.
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(terminal_, buffer, sizeof buffer);
            // On Linux, reading fails once the program has closed its side of the terminal, so an
            // error here is the normal end of its output.
            if (got <= 0) return;
            screen_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    int finish() { return wait_exit(pid_); }
    const std::string& screen() const { return screen_; }

private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string screen_;
};

// Standard input and error on a terminal: the connect shows its progress line (erased
// afterwards) and the order is asked for; a "y" typed while connecting is no answer to a
// question not yet asked, and the "n" typed after it sends nothing.
TEST_F(TradingCli, OnATerminalProgressIsShownAndTheOrderIsAskedFor) {
    const auto sim = start_dxtrade(scenario("desk.json"));
    // Without --yes the command needs a terminal to ask on; this is the same call that is refused
    // with status 2 when there is none.
    OnTerminal cli(prepare({"buy", "AAPL", "1"}), environment());
    ASSERT_TRUE(cli.started());
    cli.type("y\n");  // typed ahead, before any question
    cli.read_until("Send this order? [y/N] ");
    // Stops here if the question did not come, as read_until also returns when time runs out. Had
    // the early "y" been taken as the answer, the order would have gone out and the last check
    // would find it.
    ASSERT_THAT(cli.screen(), HasSubstr("Send this order? [y/N] "));
    cli.type("n\n");
    cli.read_until("Not sent: not confirmed.");
    const int status = cli.finish();

    EXPECT_EQ(status, 2) << cli.screen();
    // The sequence moves to the start of the line and erases it, so each new text replaces the
    // progress line instead of following it.
    EXPECT_THAT(cli.screen(),
                HasSubstr("\r\x1b[Kwaiting for the DXtrade login and the account data (0 s)"));
    // Connector lines pass above the indicator, which is erased before the preview.
    EXPECT_THAT(cli.screen(), HasSubstr("\r\x1b[K[connect] Account switch: target=PAPER-1"));
    EXPECT_THAT(cli.screen(),
                HasSubstr("\r\x1b[KOrder:    BUY 1 AAPL at market, time in force DAY"));
    EXPECT_THAT(cli.screen(), HasSubstr("Not sent: not confirmed."));
    EXPECT_TRUE(sim->requests_to("/api/orders/single").empty());
}

// The account turns live while the question waits for its answer (the platform says so after
// the preview's pre-check): the guard is checked again when the "y" arrives, nothing is sent.
TEST_F(TradingCli, TheGuardIsCheckedAgainWhenTheOrderWouldLeave) {
    const auto sim = start_dxtrade(scenario("desk.json", [](json& s) {
        // Works on a copy of the first account message: the connect still gets the original with a
        // paper account and passes the guard, and the changed copy is kept for the push below.
        json accounts = s["websocket"]["*"][0]["messages"][0];
        for (auto& account : accounts["body"]["availableAccounts"]) account["paperMoney"] = false;
        accounts["body"]["currentAccount"]["paperMoney"] = false;
        // The push is tied to the pre-check request, which the preview makes before the question
        // is asked. The account therefore turns live after the connect and before the answer.
        s["push"]["POST /api/prospectiveMetrics/orders/single"] =
            json::array({{{"delay_ms", 0}, {"messages", json::array({accounts})}}});
    }));
    OnTerminal cli(prepare({"buy", "AAPL", "1"}), environment());
    ASSERT_TRUE(cli.started());
    cli.read_until("Send this order? [y/N] ");
    // The preview must still say "paper account", which shows that the order was offered under the
    // old state and that the refusal comes from the later check.
    ASSERT_THAT(cli.screen(), HasSubstr("Account:  PAPER-1 (PC1), paper account"));
    // The live account data reaches the client while the question is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cli.type("y\n");
    cli.read_until("nothing sent");
    // Status 2 as for other refusals: the order was confirmed but did not leave.
    EXPECT_EQ(cli.finish(), 2) << cli.screen();
    EXPECT_THAT(cli.screen(),
                HasSubstr("live account guard: account PAPER-1 is not a paper account "
                          "(paperMoney=Some(false)). Set allow_live = true to trade on live "
                          "accounts; nothing sent"));
    EXPECT_TRUE(sim->requests_to("/api/orders/single").empty());
}

}  // namespace
}  // namespace trading_test
