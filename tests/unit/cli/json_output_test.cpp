// JSON output: each record's keys in data-model order with nulls for absent values, numbers
// as numbers (non-finite ones null), the report documents, the action result and one JSON
// Lines record per event.
#include "cli/json_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarnwick::cli {
namespace {

using nlohmann::ordered_json;

// Feeds hand-built records to the JSON writers and checks the text that comes back. Where exact
// bytes matter the text is compared whole; elsewhere it is parsed into ordered_json, so that key
// order, number types and nulls can be checked one at a time. Single-event lines are checked
// against a table, and a fuller set of events is written into one string and compared with a
// golden file. A golden file that cannot be opened reads as an empty string, so that comparison
// then fails as a mismatch.
std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/golden/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One filled event of every kind, as watch --json writes it.
std::vector<BrokerEvent> filled_events() {
    // Filled by position: id, accountCode, paperMoney, cashType, tradeAssetTypes, currency.
    // Several of these are text, so swapping two such members in the struct would still compile
    // here but put values under the wrong keys.
    Account account{"PAPER-1", "PC1", true, "CASH", std::vector<std::string>{"STOCK"}, "USD"};
    OrderLeg leg;
    leg.instrument = "AAPL";
    leg.price = 1.5;
    Order order;
    order.orderId = "7";
    order.legs = std::vector<OrderLeg>{leg};
    order.createdTime = 1;
    Position position;
    position.positionKey = PositionKey{"42", "P1"};
    // Raw JSON with b before a and loose spacing, so copying it, compacting it and sorting its
    // keys would each give a different line.
    position.takeProfit = R"({ "b": 1, "a": 2 })";
    Instrument instrument;
    instrument.id = "42";
    instrument.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
    // By position: id, symbol, destination, createdTime, quote, requestedQuantity, status. The NaN
    // is the quote's totalCost, a non-finite number two levels below the event.
    ShortLocateRequest locate{"L1",
                              "GME",
                              "LOC1",
                              "t",
                              ShortLocateQuote{"e", 1, 0.5, kNaN},
                              2,
                              ShortLocateStatus::Declined};
    AccountMetrics metrics;
    metrics.equity = 5.5;
    metrics.dayOpenPl = -kInf;
    // The order here is the order of lines in the golden file, so adding, moving or changing an
    // event means updating that file too. Blank records next to filled ones cover absent values.
    // The \xff byte can never occur in valid UTF-8, so that entry shows how the writer treats
    // broker text that is not properly encoded.
    return {
        event::Accounts{{account, Account{}}, account},
        event::AccountSwitched{"A\"2"},
        event::AccountMetricsUpdate{"A1", metrics},
        event::Orders{"A1", {order, Order{}}},
        event::Positions{"A1", {position, Position{}}},
        event::Instruments{{instrument, Instrument{}}},
        event::PriceUpdate{PriceQuote{"AAPL", 190.1, 190.12, kNaN, 1765800000000, 1200}},
        event::ShortLocateDestinations{{"LOC1", "LÖC\xff"}},
        event::ShortLocateUpdate{locate},
        event::OrderRejection{"C1", "AAPL", "No \"funds\"\n"},
        event::DepthUpdate{"AAPL",
                           {{190.1, 5, {{"NSDQ", 3}, {"ARCA", 2}}}, {190.0, 1, {}}},
                           {{190.2, -1, {{"", 0}}}}},
        event::TimeAndSale{"AAPL", "NSDQ", 1765800000000, 190.11, 0.5},
        event::DefaultRoutes{{{"A1", {{"STOCK", "ARCA"}, {"OPTION", "CBOE"}}}, {"A2", {}}}},
        event::UserSettings{{{"k", "v"}, {"theme", "dark"}}},
        event::Heartbeat{},
    };
}

// ordered_json keeps keys as they stood in the parsed text, so the result shows the order the
// writer used. The plain json type would sort them and hide a change of order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(JsonOutput, StatusDocument) {
    AppState state;
    Account account;
    account.id = "PAPER-1";
    account.accountCode = "PC1";
    account.paperMoney = true;
    account.tradeAssetTypes = std::vector<std::string>{"STOCK"};
    state.current_account = account;
    AccountMetrics metrics;
    metrics.equity = 5000.5;
    // A NaN that was set must come out as null, just like metrics that were never set, such as
    // initialMargin.
    metrics.openPl = std::numeric_limits<double>::quiet_NaN();
    metrics.availableFunds = 100.0;
    state.metrics = metrics;
    // Only the number of positions reaches the document, so two blank ones are enough to give
    // "positions":2.
    state.positions.resize(2);

    // Compared as text rather than parsed, which also fixes key order, the closing newline and the
    // form of whole doubles: 100.0 must not shrink to 100.
    EXPECT_EQ(
        status_json(state, "dxtrade"),
        R"({"broker":"dxtrade","account":{"id":"PAPER-1","accountCode":"PC1","paperMoney":true,)"
        R"("cashType":null,"tradeAssetTypes":["STOCK"],"currency":null},"metrics":{)"
        R"("availableFunds":100.0,"openPl":null,"equity":5000.5,"initialMargin":null,)"
        R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
        R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
        R"("dayOpenPl":null},"positions":2,"orders":0})"
        "\n");
    // With no account or metrics the keys stay but hold null themselves, not an object full of
    // nulls.
    EXPECT_EQ(status_json(AppState{}, "ibkr"),
              R"({"broker":"ibkr","account":null,"metrics":null,"positions":0,"orders":0})"
              "\n");
}

TEST(JsonOutput, RecordsKeepDataModelOrderAndNulls) {
    Position position;
    position.symbol = "AAPL";
    position.positionKey = PositionKey{"11", "P-AAPL"};
    position.quantity = -3;
    position.time = 1765800000000;
    position.takeProfit = "{ \"price\" :\n 200.5 }";  // raw JSON as the platform spaced it
    // The lambda is called on the spot to build a state with one filled and one blank position.
    const auto parsed = ordered_json::parse(positions_json([&] {
        AppState s;
        s.positions = {position, Position{}};
        return s;
    }()));
    // ASSERT ends the test here on a wrong size, because the lines below index parsed[0] and
    // parsed[1], and a const JSON array has no bounds check.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(keys_of(parsed[0]), (std::vector<std::string>{
                                      "uid", "accountId", "positionKey", "quantity", "cost",
                                      "costBasis", "openCost", "marginRate", "time", "modifiedTime",
                                      "userLogin", "takeProfit", "stopLoss", "symbol"}));
    EXPECT_EQ(parsed[0]["positionKey"],
              ordered_json::parse(R"({"instrumentId":"11","positionCode":"P-AAPL"})"));
    // The type needs its own check: the JSON library compares numbers by value, so an integer -3
    // would also equal -3.0 on the next line.
    EXPECT_TRUE(parsed[0]["quantity"].is_number_float());
    EXPECT_EQ(parsed[0]["quantity"], -3.0);
    EXPECT_TRUE(parsed[0]["time"].is_number_integer());
    // The raw text must be embedded as an object. Written as a quoted string it would not equal
    // the parsed object, while its spacing makes no difference.
    EXPECT_EQ(parsed[0]["takeProfit"], ordered_json::parse(R"({"price":200.5})"));
    EXPECT_TRUE(parsed[0]["stopLoss"].is_null());
    EXPECT_TRUE(parsed[1]["positionKey"].is_null());
    EXPECT_EQ(positions_json(AppState{}), "[]\n");

    Instrument instrument;
    instrument.symbol = "A&B";
    instrument.precision = 2;
    // A set false must be written as false and not be taken for an absent value, which would be
    // null.
    instrument.open = false;
    instrument.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
    const auto one = ordered_json::parse(record_json(instrument));
    EXPECT_EQ(keys_of(one), (std::vector<std::string>{
                                "id", "symbol", "description", "type", "subtype", "currency",
                                "currencyPrecision", "precision", "pipsSize", "quantityIncrement",
                                "quantityPrecision", "priceIncrement", "lotSize", "multiplier",
                                "open", "tradingHours", "additionalFields"}));
    EXPECT_EQ(one["precision"], 2);
    EXPECT_EQ(one["open"], false);
    EXPECT_EQ(one["additionalFields"]["k"], "v");

    EXPECT_EQ(
        array_json(
            std::vector<SymbolSuggest>{{0.01, "42", "BRK B", std::nullopt, "STOCK", "NYSE"}}),
        R"([{"tickSize":0.01,"id":"42","name":"BRK B","description":null,"type":"STOCK","exchange":"NYSE"}])"
        "\n");
    // An ask that is absent and a last price that is infinite both end up as null.
    EXPECT_EQ(
        record_json(PriceQuote{"AAPL", 190.1, std::nullopt, std::numeric_limits<double>::infinity(),
                               1765800000000, 1200}),
        R"({"symbol":"AAPL","bid":190.1,"ask":null,"last":null,"time":1765800000000,"volume":1200})"
        "\n");
}

TEST(JsonOutput, OrdersUseTheOrderWriter) {
    AppState state;
    Order order;
    order.orderId = "501";
    order.quantity = 5;
    order.limitPrice = std::nan("");
    state.orders = {order};
    const auto parsed = ordered_json::parse(orders_json(state));
    ASSERT_EQ(parsed.size(), 1u);
    // The same object the history probe prints, compact.
    EXPECT_EQ(parsed[0], ordered_json::parse(order_to_pretty_json(order)));
    // The comparison above puts the order writer on both sides, so it cannot notice a wrong value
    // they share. These two lines check actual values: 5 written as a number and the NaN limit as
    // null.
    EXPECT_EQ(parsed[0]["quantity"], 5.0);
    EXPECT_TRUE(parsed[0]["limitPrice"].is_null());
}

TEST(JsonOutput, ActionResult) {
    Order order;
    order.orderId = "7";
    order.status = "WORKING";
    // The arguments are sent, verdict, order, reason and client order id; the keys must come out
    // in that same order.
    const auto sent =
        ordered_json::parse(action_json(true, "working", order, std::nullopt, "gwt-uid-1234-T"));
    EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"sent", "verdict", "order", "reason",
                                                       "client_order_id"}));
    EXPECT_EQ(sent["sent"], true);
    EXPECT_EQ(sent["verdict"], "working");
    EXPECT_EQ(sent["order"]["orderId"], "7");
    EXPECT_TRUE(sent["reason"].is_null());
    EXPECT_EQ(sent["client_order_id"], "gwt-uid-1234-T");
    // Absent parts are kept as null keys, so a reader finds the same five keys whether or not
    // anything was sent.
    EXPECT_EQ(action_json(false, std::nullopt, std::nullopt, "not confirmed", std::nullopt),
              R"({"sent":false,"verdict":null,"order":null,"reason":"not confirmed",)"
              R"("client_order_id":null})"
              "\n");
    // A request whose answer failed may still have been carried out: "sent" is null.
    EXPECT_EQ(ordered_json::parse(action_json(std::nullopt, "unknown", std::nullopt,
                                              "HTTP 500", "C1"))["sent"],
              nullptr);
}

TEST(JsonOutput, OneLinePerEvent) {
    // destination and createdTime are left alone and are expected as "" rather than null.
    ShortLocateRequest locate;
    locate.id = "L1";
    locate.symbol = "GME";
    locate.quote = ShortLocateQuote{"", 100, 0.05, 5.0};
    locate.requestedQuantity = 100;
    locate.status = ShortLocateStatus::Quoted;
    // Expected texts leave out the newline, which the loop adds. Number forms differ by field: a
    // trade size of 100 is written 100.0, while a depth size of 5 stays 5.
    const std::pair<BrokerEvent, std::string> cases[] = {
        {event::AccountSwitched{"A2"}, R"({"event":"AccountSwitched","account_id":"A2"})"},
        {event::Orders{"A1", {}}, R"({"event":"Orders","account_id":"A1","orders":[]})"},
        {event::Positions{"A1", {}}, R"({"event":"Positions","account_id":"A1","positions":[]})"},
        {event::Accounts{{}, std::nullopt}, R"({"event":"Accounts","accounts":[],"current":null})"},
        {event::PriceUpdate{
             PriceQuote{"AAPL", std::nullopt, 190.12, std::nullopt, std::nullopt, std::nullopt}},
         R"({"event":"PriceUpdate","quote":{"symbol":"AAPL","bid":null,"ask":190.12,"last":null,"time":null,"volume":null}})"},
        {event::ShortLocateDestinations{{"LOC1", "LOC2"}},
         R"({"event":"ShortLocateDestinations","destinations":["LOC1","LOC2"]})"},
        {event::ShortLocateUpdate{locate},
         R"({"event":"ShortLocateUpdate","request":{"id":"L1","symbol":"GME","destination":"","createdTime":"",)"
         R"("quote":{"expiresAt":"","quantity":100,"ratePerShare":0.05,"totalCost":5.0},"requestedQuantity":100,"status":"Quoted"}})"},
        {event::OrderRejection{"C1", "AAPL", "No \"funds\"\n"},
         R"({"event":"OrderRejection","code":"C1","symbol":"AAPL","reason":"No \"funds\"\n"})"},
        {event::DepthUpdate{"AAPL", {{190.1, 5, {{"NSDQ", 3}}}}, {}},
         R"({"event":"DepthUpdate","symbol":"AAPL","bids":[{"price":190.1,"size":5,"exchange_sizes":[{"exchange_code":"NSDQ","size":3}]}],"asks":[]})"},
        {event::TimeAndSale{"AAPL", "", 1765800000000, 190.11, 100},
         R"({"event":"TimeAndSale","symbol":"AAPL","exchange_code":"","time":1765800000000,"price":190.11,"size":100.0})"},
        {event::DefaultRoutes{{{"A1", {{"STOCK", "ARCA"}}}}},
         R"({"event":"DefaultRoutes","routes":{"A1":{"STOCK":"ARCA"}}})"},
        {event::UserSettings{{{"k", "v"}}}, R"({"event":"UserSettings","settings":{"k":"v"}})"},
        {event::Instruments{{}}, R"({"event":"Instruments","instruments":[]})"},
        {event::AccountMetricsUpdate{"A1", {}},
         R"({"event":"AccountMetricsUpdate","account_id":"A1","metrics":{"availableFunds":null,"openPl":null,)"
         R"("equity":null,"initialMargin":null,"maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
         R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,"dayOpenPl":null}})"},
        {event::Heartbeat{}, R"({"event":"Heartbeat"})"},
    };
    std::string lines;
    for (const auto& [event, expected] : cases) {
        // append_event_line adds to the string it is given, so each case starts with a fresh one
        // and the records are joined in lines afterwards.
        std::string line;
        append_event_line(line, event);
        EXPECT_EQ(line, expected + "\n");
        lines += line;
    }
    // Appending: one record per line, each a JSON text of its own.
    std::size_t count = 0;
    std::size_t start = 0;
    // Cuts the joined text at every newline, moving start just past each one. The rejection reason
    // contains a newline of its own; left unescaped it would split that record, so a piece would
    // fail to parse and count would exceed the number of cases.
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_NO_THROW(std::ignore = ordered_json::parse(lines.substr(start, end - start)));
        ++count;
    }
    EXPECT_EQ(count, std::size(cases));
}

TEST(JsonOutput, EveryEventWritesItsGoldenLine) {
    std::string lines;
    // All events go into the same string, so the comparison covers their order and line ends as
    // well as each record.
    for (const auto& event : filled_events()) append_event_line(lines, event);
    EXPECT_EQ(lines, read_golden("event_lines.jsonl"));
}

}  // namespace
}  // namespace tarnwick::cli
