// JSON output: each record's keys in data-model order with nulls for absent values, numbers
// as numbers (non-finite ones null), the report documents, the action result and one JSON
// Lines record per event.
#include "cli/json_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

namespace tarnwick::cli {
namespace {

using nlohmann::ordered_json;

std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/golden/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The blocks of a golden file by name; each starts with a line "== name".
std::map<std::string, std::string> golden_blocks(const std::string& text) {
    std::map<std::string, std::string> blocks;
    std::string* current = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("== ")) {
            current = &blocks[line.substr(3)];
        } else if (current) {
            *current += line + "\n";
        }
    }
    return blocks;
}

// Samples of every record: filled (every field set), sparse (nothing set) and edges (what the
// writer rewrites: non-finite numbers, text that needs escapes or is not UTF-8, raw JSON that
// is spaced, unsorted or not JSON at all). Filled and sparse ones read back as they were.
template <class Record>
struct Sample {
    std::string_view name;
    Record record;
    bool reads_back = true;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

Order filled_order() {
    return {
        .account = "D1001",
        .orderId = "5000123",
        .orderCode = "C-1",
        .version = 3,
        .clientOrderId = "cl-\"7\"",
        .actionCode = "NEW",
        .legCount = 1,
        .type = "LIMIT",
        .instrument = "AAPL",
        .status = "WORKING",
        .finalStatus = false,
        .side = "BUY",
        .tif = "DAY",
        .legs =
            std::vector<OrderLeg>{{"AAPL", "OPENING", 190.25, 1.0, 100.0, 40.0, 60.0, 190.2}, {}},
        .issueTime = "2025-03-10T14:05:09Z",
        .transactionTime = "2025-03-10T14:05:10Z",
        .orderChainId = "9",
        .quantity = 100.0,
        .limitPrice = 190.25,
        .averagePrice = 190.2,
        .filledQuantity = 40.0,
        .remainingQuantity = 60.0,
        .rejectReason = "Größe\tzu klein",
        .timeInForce = "GTC",
        .instruments = R"([{"symbol":"AAPL"}])",
        .createdTime = 1741615509123,
        .modifiedTime = 1741615510000,
        .lastFillTime = -1};
}

Order edge_order() {
    Order order;
    order.orderId = "bad \xff byte";
    order.legs = std::vector<OrderLeg>{};
    order.quantity = kNaN;
    order.limitPrice = -kInf;
    order.averagePrice = -0.0;
    order.filledQuantity = 1e-7;
    order.remainingQuantity = 1e21;
    order.version = std::numeric_limits<std::int64_t>::min();
    order.rejectReason = std::string("nul \0 and \x1f", 11);
    return order;
}

Account filled_account() {
    return {"PAPER-1", "PC1", true, "CASH", std::vector<std::string>{"STOCK", "OPTION"}, "USD"};
}

AccountMetrics filled_metrics() {
    return {100.5, -20.25, 5000.0, 1000.0, 750.0, 5100.0, 90.0, 200.0, 80.0, 1.5, -2.5, 3.0};
}

AccountMetrics edge_metrics() {
    return {kNaN,
            kInf,
            -kInf,
            -0.0,
            1e-5,
            1e15,
            123456789012345.6,
            0.1 + 0.2,
            5e-324,
            1.7976931348623157e308,
            std::nullopt,
            1e16};
}

Position filled_position() {
    return {"u1",           "D1001",  PositionKey{"42", "P-AAPL"},
            -3.0,           570.75,   190.25,
            571.0,          0.25,     1765800000000,
            1765800000500,  "trader", R"({"price":200.5})",
            R"([1,"two"])", "AAPL"};
}

Position edge_position() {
    Position position;
    position.positionKey = PositionKey{};
    position.takeProfit = "{ \"price\" :\n 200.5, \"a\": [ 1 , 2 ] }";
    position.stopLoss = "not json";
    position.symbol = "\xe2\x82";  // a cut UTF-8 sequence
    return position;
}

Instrument filled_instrument() {
    return {"42",
            "AAPL",
            "Apple \"Inc\"",
            "STOCK",
            "COMMON",
            "USD",
            2,
            4,
            0.01,
            1.0,
            0,
            0.01,
            100.0,
            1.0,
            true,
            "09:30-16:00",
            std::map<std::string, std::string>{{"isin", "US0378331005"}, {"k\"", "v\n"}}};
}

Instrument edge_instrument() {
    Instrument instrument;
    instrument.currencyPrecision = std::numeric_limits<std::int32_t>::min();
    instrument.precision = std::numeric_limits<std::int32_t>::max();
    instrument.pipsSize = kNaN;
    instrument.open = false;
    instrument.additionalFields = std::map<std::string, std::string>{};
    return instrument;
}

ShortLocateRequest filled_locate() {
    return {"L1",
            "GME",
            "LOC1",
            "2025-03-10T14:05:09Z",
            ShortLocateQuote{"2025-03-10T14:10:00Z", 100, 0.05, 5.0},
            100,
            ShortLocateStatus::Accepted};
}

ShortLocateRequest edge_locate() {
    ShortLocateRequest request;
    request.quote = ShortLocateQuote{"", -1, kNaN, kInf};
    request.status = ShortLocateStatus::Failed;
    return request;
}

const auto kSamples = std::tuple{
    std::vector<Sample<Order>>{{"Order filled", filled_order()},
                               {"Order sparse", {}},
                               {"Order edges", edge_order(), false}},
    std::vector<Sample<Account>>{
        {"Account filled", filled_account()},
        {"Account sparse", {}},
        {"Account edges", {"", {}, {}, {}, std::vector<std::string>{}, {}}}},
    std::vector<Sample<AccountMetrics>>{{"AccountMetrics filled", filled_metrics()},
                                        {"AccountMetrics sparse", {}},
                                        {"AccountMetrics edges", edge_metrics(), false}},
    std::vector<Sample<Position>>{{"Position filled", filled_position()},
                                  {"Position sparse", {}},
                                  {"Position edges", edge_position(), false}},
    std::vector<Sample<Instrument>>{{"Instrument filled", filled_instrument()},
                                    {"Instrument sparse", {}},
                                    {"Instrument edges", edge_instrument(), false}},
    std::vector<Sample<PriceQuote>>{
        {"PriceQuote filled", {"AAPL", 190.1, 190.12, 190.11, 1765800000000, 1200}},
        {"PriceQuote sparse", {}},
        {"PriceQuote edges", {"A\\B", kInf, -0.0, kNaN, -1, 0}, false}},
    std::vector<Sample<SymbolSuggest>>{
        {"SymbolSuggest filled", {0.01, "42", "BRK B", "Berkshire", "STOCK", "NYSE"}},
        {"SymbolSuggest sparse", {}}},
    std::vector<Sample<ShortLocateRequest>>{{"ShortLocateRequest filled", filled_locate()},
                                            {"ShortLocateRequest sparse", {}},
                                            {"ShortLocateRequest edges", edge_locate(), false}},
};

// One filled event of every kind, as watch --json writes it.
std::vector<BrokerEvent> filled_events() {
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
    position.takeProfit = R"({ "b": 1, "a": 2 })";
    Instrument instrument;
    instrument.id = "42";
    instrument.additionalFields = std::map<std::string, std::string>{{"k", "v"}};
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
    metrics.openPl = std::numeric_limits<double>::quiet_NaN();
    metrics.availableFunds = 100.0;
    state.metrics = metrics;
    state.positions.resize(2);

    EXPECT_EQ(
        status_json(state, "dxtrade"),
        R"({"broker":"dxtrade","account":{"id":"PAPER-1","accountCode":"PC1","paperMoney":true,)"
        R"("cashType":null,"tradeAssetTypes":["STOCK"],"currency":null},"metrics":{)"
        R"("availableFunds":100.0,"openPl":null,"equity":5000.5,"initialMargin":null,)"
        R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
        R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
        R"("dayOpenPl":null},"positions":2,"orders":0})"
        "\n");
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
    const auto parsed = ordered_json::parse(positions_json([&] {
        AppState s;
        s.positions = {position, Position{}};
        return s;
    }()));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(keys_of(parsed[0]), (std::vector<std::string>{
                                      "uid", "accountId", "positionKey", "quantity", "cost",
                                      "costBasis", "openCost", "marginRate", "time", "modifiedTime",
                                      "userLogin", "takeProfit", "stopLoss", "symbol"}));
    EXPECT_EQ(parsed[0]["positionKey"],
              ordered_json::parse(R"({"instrumentId":"11","positionCode":"P-AAPL"})"));
    EXPECT_TRUE(parsed[0]["quantity"].is_number_float());
    EXPECT_EQ(parsed[0]["quantity"], -3.0);
    EXPECT_TRUE(parsed[0]["time"].is_number_integer());
    EXPECT_EQ(parsed[0]["takeProfit"], ordered_json::parse(R"({"price":200.5})"));
    EXPECT_TRUE(parsed[0]["stopLoss"].is_null());
    EXPECT_TRUE(parsed[1]["positionKey"].is_null());
    EXPECT_EQ(positions_json(AppState{}), "[]\n");

    Instrument instrument;
    instrument.symbol = "A&B";
    instrument.precision = 2;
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
    EXPECT_EQ(parsed[0]["quantity"], 5.0);
    EXPECT_TRUE(parsed[0]["limitPrice"].is_null());
}

TEST(JsonOutput, ActionResult) {
    Order order;
    order.orderId = "7";
    order.status = "WORKING";
    const auto sent = ordered_json::parse(action_json(true, "working", order, std::nullopt));
    EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"sent", "verdict", "order", "reason"}));
    EXPECT_EQ(sent["sent"], true);
    EXPECT_EQ(sent["verdict"], "working");
    EXPECT_EQ(sent["order"]["orderId"], "7");
    EXPECT_TRUE(sent["reason"].is_null());
    EXPECT_EQ(action_json(false, std::nullopt, std::nullopt, "not confirmed"),
              R"({"sent":false,"verdict":null,"order":null,"reason":"not confirmed"})"
              "\n");
}

TEST(JsonOutput, OneLinePerEvent) {
    ShortLocateRequest locate;
    locate.id = "L1";
    locate.symbol = "GME";
    locate.quote = ShortLocateQuote{"", 100, 0.05, 5.0};
    locate.requestedQuantity = 100;
    locate.status = ShortLocateStatus::Quoted;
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
        std::string line;
        append_event_line(line, event);
        EXPECT_EQ(line, expected + "\n");
        lines += line;
    }
    // Appending: one record per line, each a JSON text of its own.
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_NO_THROW(std::ignore = ordered_json::parse(lines.substr(start, end - start)));
        ++count;
    }
    EXPECT_EQ(count, std::size(cases));
}

// Each sample written compactly and pretty, as the writers wrote them before their field
// lists became tables.
template <class Record>
std::string written(const Record& record) {
    std::string text;
    json_out::Writer compact(text);
    write_json(compact, record);
    text += "\n";
    json_out::Writer pretty(text, 2);
    write_json(pretty, record);
    return text + "\n";
}

TEST(JsonOutput, EveryRecordWritesItsGoldenText) {
    const auto golden = golden_blocks(read_golden("records.txt"));
    std::vector<std::string> names;
    std::apply(
        [&](const auto&... lists) {
            const auto check = [&](const auto& sample) {
                names.emplace_back(sample.name);
                const auto expected = golden.find(names.back());
                ASSERT_NE(expected, golden.end()) << sample.name;
                EXPECT_EQ(written(sample.record), expected->second) << sample.name;
            };
            (std::ranges::for_each(lists, check), ...);
        },
        kSamples);
    std::vector<std::string> golden_names;
    for (const auto& [name, text] : golden) golden_names.push_back(name);
    std::ranges::sort(names);
    EXPECT_EQ(names, golden_names);
}

TEST(JsonOutput, EveryEventWritesItsGoldenLine) {
    std::string lines;
    for (const auto& event : filled_events()) append_event_line(lines, event);
    EXPECT_EQ(lines, read_golden("event_lines.jsonl"));
}

}  // namespace
}  // namespace tarnwick::cli
