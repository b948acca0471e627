// The trading commands of tarnwick-cli against a DXtrade platform that misbehaves on purpose
// (the simulator's fault switches): what the platform received (how many requests, for which
// account, under which client order id), the exit status and the words of the verdict. Each
// row is its own test, so ctest runs them in parallel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/integration/trading/trading_fixture.hpp"
#include "tests/support/case_name.hpp"

namespace trading_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kOrderPath = "/api/orders/single";
constexpr const char* kClosePath = "/api/positions/close";
constexpr const char* kCancelPath = "/api/orders/cancel";

struct FaultRow {
    std::string name;
    json faults;
    std::vector<std::string> args;
    int exit_code;
    // Parts of standard output and standard error; URL stands for the platform's base URL,
    // RID for the client order id the preview showed.
    std::vector<std::string> out;
    std::vector<std::string> err = {};
    // The requests the platform must have received exactly this many of.
    std::string counted = kOrderPath;
    std::size_t received = 1;
    // Lines of the [account] table.
    std::string account = "";
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

std::string filled_in(std::string text, const std::string& url, const std::string& rid) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"URL", url}, {"RID", rid}}) {
        for (auto at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// The client order id the preview showed; empty when there was none.
std::string previewed_client_order_id(const std::string& err) {
    std::smatch found;
    static const std::regex shown("Client order id: (\\S+)\n");
    return std::regex_search(err, found, shown) ? found[1].str() : std::string();
}

// The account a recorded order, close or cancel request names.
std::string named_account(const json& request) {
    const std::string target = request.at("target");
    if (target.starts_with(kCancelPath)) {
        const auto from = target.find("accountId=") + 10;
        return target.substr(from, target.find('&', from) - from);
    }
    const json body = json::parse(request.at("body").get<std::string>());
    return target == kClosePath ? body.at("positionKey").at("accountId") : body.at("accountId");
}

class DxTradeFaults : public TradingCli, public ::testing::WithParamInterface<FaultRow> {
protected:
    // The desk's platform, where LIVE-9 is a second paper account of the login with a stream
    // of its own, and the row's faults.
    json faulty_platform(const json& faults) {
        return scenario("desk.json", [&](json& s) {
            json& accounts = s["websocket"]["*"][0]["messages"][0]["body"];
            json live = accounts["currentAccount"];
            live["id"] = "LIVE-9";
            live["accountCode"] = "LC9";
            accounts["availableAccounts"].push_back(live);
            s["websocket"]["LIVE-9"] = s["websocket"]["*"];
            s["websocket"]["LIVE-9"][0]["messages"][0]["body"]["currentAccount"] = live;
            s["faults"] = faults;
        });
    }
};

TEST_P(DxTradeFaults, TheVerdictTellsTheTruthAndNothingIsSentTwice) {
    const FaultRow& row = GetParam();
    const auto sim = start_dxtrade(faulty_platform(row.faults));
    dxtrade_account_ = row.account;
    const CliRun run = run_cli(row.args);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;

    const std::string rid = previewed_client_order_id(run.err);
    for (const std::string& part : row.out) {
        EXPECT_THAT(run.out, HasSubstr(filled_in(part, sim->url(), rid))) << run.err;
    }
    for (const std::string& part : row.err) {
        EXPECT_THAT(run.err, HasSubstr(filled_in(part, sim->url(), rid)));
    }
    if (!row.faults.empty()) {
        EXPECT_FALSE(sim->records_of("fault").empty()) << "the fault never struck";
    }
    const auto requests = sim->requests_to(row.counted);
    ASSERT_EQ(requests.size(), row.received) << row.counted;
    if (row.received == 0) {
        EXPECT_TRUE(sim->requests_to(kOrderPath).empty());
        EXPECT_TRUE(sim->requests_to("/api/prospectiveMetrics").empty());
        return;
    }
    // Whatever became of it, the request left: never "Not sent".
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("Not sent")));
    EXPECT_EQ(named_account(requests[0]), "PAPER-1");
    if (row.counted != kCancelPath) {
        ASSERT_FALSE(rid.empty()) << run.err;
        EXPECT_EQ(json::parse(requests[0].at("body").get<std::string>()).at("requestId"), rid);
    }
}

const json kErrorObject = {{"errorCode", "ORDER_REJECTED"},
                           {"description", "Quantity above the \x1b[31m limit"}};

auto row_name() {
    return tarnwick::testing_support::named_by([](const FaultRow& row) { return row.name; });
}

// The order's own answer goes missing, fails or misleads after the platform took it (or
// not): one order at the platform, and a verdict from the stream or "unknown".
INSTANTIATE_TEST_SUITE_P(
    OrderAnswers, DxTradeFaults,
    ::testing::Values(
        FaultRow{"closed without an answer on a kept-alive connection",
                 {{"POST /api/orders/single",
                   {{"carried_out", true}, {"close_after_bytes", 0}, {"times", 1}}}},
                 {"buy", "AAPL", "1", "--yes"},
                 0,
                 {"filled: order 9001, BUY 1 AAPL MARKET, FILLED, filled 1, remaining 0, average "
                  "price 190.11 (client order id RID)\n"}},
        FaultRow{"500 after the order was taken",
                 {{"POST /api/orders/single", {{"carried_out", true}, {"status", 500}}}},
                 {"buy", "AAPL", "1", "--yes"},
                 0,
                 {"filled: order 9001, BUY 1 AAPL MARKET, FILLED"}},
        // The answer never comes within the wait, but the stream shows what became of it.
        FaultRow{"no answer within the wait, the order filled on the stream",
                 {{"POST /api/orders/single", {{"carried_out", true}, {"answer_after_ms", 30000}}}},
                 {"buy", "AAPL", "1", "--yes", "--wait", "2"},
                 0,
                 {"filled: order 9001, BUY 1 AAPL MARKET, FILLED"}},
        FaultRow{
            "no answer within the wait and nothing on the stream",
            {{"POST /api/orders/single", {{"carried_out", false}, {"answer_after_ms", 30000}}}},
            {"buy", "AAPL", "1", "--yes", "--wait", "2"},
            3,
            {"unknown: HTTP error: request to URL/api/orders/single failed: no complete "
             "answer within 2 s; the order may be live (client order id RID: look for it "
             "with `tarnwick-cli orders`)\n"}},
        FaultRow{
            "a redirect within the origin",
            {{"POST /api/orders/single", {{"redirect_to", "/api/orders/single"}, {"times", 1}}}},
            {"buy", "AAPL", "1", "--yes", "--wait", "1"},
            3,
            {"unknown: HTTP error: HTTP 307 from URL/api/orders/single: a redirect to "
             "URL/api/orders/single not followed: the request is sent only once; the order "
             "may be live (client order id RID"}},
        FaultRow{"a 200 holding the platform's error object",
                 {{"POST /api/orders/single",
                   {{"garbage", kErrorObject.dump()}, {"carried_out", false}}}},
                 {"buy", "AAPL", "1", "--yes", "--wait", "1"},
                 3,
                 {"unknown: HTTP error: request to URL/api/orders/single failed: the platform "
                  "answered with its error ORDER_REJECTED: Quantity above the \\x1b[31m limit; "
                  "the order may be live (client order id RID"}},
        FaultRow{"a 422 holding the platform's error object",
                 {{"POST /api/orders/single", {{"garbage", kErrorObject.dump()}, {"status", 422}}}},
                 {"buy", "AAPL", "1", "--yes"},
                 1,
                 {"rejected: HTTP 422 from URL/api/orders/single: "
                  "{\"description\":\"Quantity above the \\u001b[31m limit\","
                  "\"errorCode\":\"ORDER_REJECTED\"} (client order id RID)\n"}}),
    row_name());

// The configured account is not the platform's current one after the connect: reports show
// the current account's data, trading is refused with nothing sent.
INSTANTIATE_TEST_SUITE_P(
    Accounts, DxTradeFaults,
    ::testing::Values(
        FaultRow{"the switch answered but not carried out",
                 {{"POST /api/accounts/switch", {{"carried_out", false}}}},
                 {"buy", "AAPL", "1", "--yes"},
                 2,
                 {},
                 {"the configured account LIVE-9 is not available to this login (available: "
                  "PAPER-1, LIVE-9); nothing sent\n"},
                 kOrderPath,
                 0,
                 "id = \"LIVE-9\""},
        FaultRow{"an account the platform does not have",
                 json::object(),
                 {"sell", "AAPL", "1", "--yes"},
                 2,
                 {},
                 {"the configured account NOPE is not available to this login (available: "
                  "PAPER-1, LIVE-9); nothing sent\n"},
                 kOrderPath,
                 0,
                 "id = \"NOPE\""},
        FaultRow{"the report after a switch not carried out",
                 {{"POST /api/accounts/switch", {{"carried_out", false}}}},
                 {"status"},
                 0,
                 {"Account:  PAPER-1 (PC1)\n", "Positions: 2\n"},
                 {"[connect] Account switch: target=LIVE-9, current=Some(\"PAPER-1\"), "
                  "needs_new_ws=true\n"},
                 kOrderPath,
                 0,
                 "id = \"LIVE-9\""}),
    row_name());

// Another order in the same symbol is rejected and filled just before ours is answered: our
// verdict follows our order only.
INSTANTIATE_TEST_SUITE_P(
    OtherOrders, DxTradeFaults,
    ::testing::Values(
        FaultRow{"market order",
                 {{"POST /api/orders/single", {{"other_rejection", true}, {"other_fill", true}}}},
                 {"buy", "AAPL", "2", "--yes"},
                 0,
                 {"filled: order 9001, BUY 2 AAPL MARKET, FILLED, filled 2, remaining 0"}},
        FaultRow{"limit order",
                 {{"POST /api/orders/single", {{"other_rejection", true}, {"other_fill", true}}}},
                 {"buy", "AAPL", "2", "--limit", "150", "--yes"},
                 0,
                 {"working: order 9001, BUY 2 AAPL LIMIT 150, WORKING, filled 0, remaining 2"}}),
    row_name());

// Cancels and closes the platform carries out without a proper answer: sent once, judged
// by the stream.
INSTANTIATE_TEST_SUITE_P(
    CancelsAndCloses, DxTradeFaults,
    ::testing::Values(
        FaultRow{"cancel carried out, answered 500",
                 {{"DELETE /api/orders/cancel", {{"carried_out", true}, {"status", 500}}}},
                 {"cancel", "501", "--yes"},
                 0,
                 {"cancelled: order 501, BUY 5 MSFT LIMIT 390.5, CANCELED"},
                 {},
                 kCancelPath},
        FaultRow{"cancel carried out, closed without an answer",
                 {{"DELETE /api/orders/cancel",
                   {{"carried_out", true}, {"close_after_bytes", 0}, {"times", 1}}}},
                 {"cancel", "501", "--yes"},
                 0,
                 {"cancelled: order 501"},
                 {},
                 kCancelPath},
        FaultRow{"cancel answered 200 with the platform's error object",
                 {{"DELETE /api/orders/cancel",
                   {{"garbage", kErrorObject.dump()}, {"carried_out", false}}}},
                 {"cancel", "501", "--yes", "--wait", "1"},
                 3,
                 {"unknown: HTTP error: request to URL/api/orders/cancel?accountId=PAPER-1&"
                  "orderChainId=501 failed: the platform answered with its error ORDER_REJECTED: "
                  "Quantity above the \\x1b[31m limit; the cancel may have been carried out "
                  "(look with `tarnwick-cli orders`)\n"},
                 {},
                 kCancelPath},
        FaultRow{"close carried out, answered 500",
                 {{"POST /api/positions/close", {{"carried_out", true}, {"status", 500}}}},
                 {"close", "AAPL", "--yes"},
                 0,
                 {"closed: order 9001, SELL 10 AAPL MARKET, FILLED"},
                 {},
                 kClosePath},
        FaultRow{
            "close carried out, closed without an answer",
            {{"POST /api/positions/close",
              {{"carried_out", true}, {"close_after_bytes", 0}, {"times", 1}}}},
            {"close", "AAPL", "--yes"},
            0,
            {"closed: order 9001, SELL 10 AAPL MARKET, FILLED, filled 10, remaining 0, average "
             "price 190.11 (client order id RID)\n"},
            {},
            kClosePath}),
    row_name());

}  // namespace
}  // namespace trading_test
