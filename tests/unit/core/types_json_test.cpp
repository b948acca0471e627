// Reading the JSON-read records with their own field rules, and every record's field table
// driving both its JSON output (byte for byte as before the tables) and its reading.
#include "records/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "records/writer.hpp"
#include "records/reader_tables.hpp"

namespace tarnwick {
namespace {

// An id may arrive as a JSON number or as a string, and both end up as the same text: 7 and "7"
// compare equal afterwards.
TEST(OrderJson, IdsReadTheSameFromNumbersAndStrings) {
    const auto order = read_order(R"({"orderId":7,"orderChainId":"7","version":3,"legCount":1})");
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->orderId, "7");
    EXPECT_EQ(order->orderChainId, "7");
    EXPECT_EQ(order->version, 3);
}

// The number fields here take a JSON number or nothing. A string is not parsed even when it spells
// a number, so "12.5" reads as absent just like "NaN" and true, while the integer 3 becomes 3.0.
// The same holds inside a leg, and the key other is skipped together with its array.
TEST(OrderJson, LenientNumbersAreAbsentInsteadOfFailing) {
    const auto order = read_order(
        R"({"quantity":"NaN","limitPrice":"12.5","averagePrice":true,"filledQuantity":3,)"
        R"("legs":[{"price":"x","quantity":2,"instrument":"AAPL"}],"other":[1,2]})");
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->quantity, std::nullopt);
    EXPECT_EQ(order->limitPrice, std::nullopt);
    EXPECT_EQ(order->averagePrice, std::nullopt);
    EXPECT_EQ(order->filledQuantity, 3.0);
    ASSERT_TRUE(order->legs);
    EXPECT_EQ(order->legs->at(0).price, std::nullopt);
    EXPECT_EQ(order->legs->at(0).quantity, 2.0);
    EXPECT_EQ(order->legs->at(0).instrument, "AAPL");
}

TEST(OrderJson, KeepsInstrumentsAsRawText) {
    const auto order = read_order(R"({"instruments":{"MSFT":1,"AAPL":{"x":[]}}})");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->instruments, R"({"MSFT":1,"AAPL":{"x":[]}})");
}

TEST(RecordJson, StrictFieldsReject) {
    // Apart from the lenient numbers, a wrong type fails the whole read: a fraction for an
    // integer, a key given twice, a string for a time or a boolean, an object for a list. The last
    // case shows that an error inside a leg fails the order too.
    const char* orders[] = {
        R"({"version":1.5})",     R"({"status":"A","status":"B"})",
        R"({"createdTime":"1"})", R"({"finalStatus":"true"})",
        R"({"legs":{}})",         R"({"legs":[{"instrument":1}]})",
    };
    for (const char* text : orders) EXPECT_FALSE(read_order(text)) << text;

    // The number 3000000000 is an integer but exceeds 2147483647, the largest 32-bit value, so it
    // is refused rather than wrapped. The values of additionalFields must be strings, and a quoted
    // lotSize is not converted.
    const char* instruments[] = {R"({"open":1})", R"({"precision":3000000000})",
                                 R"({"additionalFields":{"a":1}})", R"({"lotSize":"1"})"};
    for (const char* text : instruments) EXPECT_FALSE(read_instrument(text)) << text;

    // The same "NaN" that an order reads as absent fails a position: leniency belongs to the
    // record's own rules, not to reading in general. Likewise positionCode refuses a number,
    // although instrumentId in the same key takes one.
    EXPECT_FALSE(read_position(R"({"quantity":"NaN"})"));
    EXPECT_FALSE(read_position(R"({"positionKey":{"positionCode":5}})"));
    EXPECT_FALSE(read_account_metrics(R"({"equity":"100"})"));
}

TEST(RecordJson, PositionsAndInstrumentsRead) {
    const auto positions = read_positions(
        R"([{"uid":"u1","positionKey":{"instrumentId":42,"positionCode":"P1"},"quantity":-5,)"
        R"("time":1700000000000,"takeProfit":{"price":10},"stopLoss":null,"symbol":"AAPL"}])");
    ASSERT_TRUE(positions) << positions.error().text();
    ASSERT_EQ(positions->size(), 1u);
    const Position& p = positions->front();
    EXPECT_EQ(p.positionKey, (PositionKey{"42", "P1"}));
    EXPECT_EQ(p.quantity, -5.0);
    EXPECT_EQ(p.time, 1700000000000);
    EXPECT_EQ(p.takeProfit, R"({"price":10})");
    EXPECT_EQ(p.stopLoss, std::nullopt);

    const auto instrument = read_instrument(
        R"({"id":42,"symbol":"AAPL","precision":2,"open":true,"additionalFields":{"k":"v"}})");
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, "42");
    EXPECT_EQ(instrument->precision, 2);
    EXPECT_EQ(instrument->open, true);

    const auto metrics = read_account_metrics("{}");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(*metrics, AccountMetrics{});
}

// Binary mode keeps the line endings of the file, which a byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string instead of an error; the golden test then fails at
// its lookups, because there are no blocks.
std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/golden/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The blocks of a golden file by name; each starts with a line "== name".
std::map<std::string, std::string> golden_blocks(const std::string& text) {
    std::map<std::string, std::string> blocks;
    // Points at the text of the block being filled and is null until the first header, so lines
    // before it are dropped. A std::map does not move its values when others are inserted, so the
    // pointer stays valid as blocks are added.
    std::string* current = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("== ")) {
            // Skips the three characters of the marker, so "== Order filled" opens the block
            // "Order filled". The block exists from here on even if no line follows, and a
            // repeated name would append to the earlier block.
            current = &blocks[line.substr(3)];
        } else if (current) {
            *current += line + "\n";
        }
    }
    return blocks;
}

// Samples of every record: filled (every field set; they read back as they were written),
// sparse (nothing set; they read back too) and edges (what the writer rewrites: non-finite
// numbers, text that needs escapes or is not UTF-8, raw JSON that is spaced, unsorted or not
// JSON at all).
enum class Kind { filled, sparse, edges };

template <class Record>
struct Sample {
    // Also the key of the sample's block in the golden file, so the two are renamed together. The
    // view does not own its text; the samples give it string literals, which live as long as the
    // program.
    std::string_view name;
    Record record;
    Kind kind;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so a record holding it could not pass the comparison of the
// read-back test. It therefore belongs in edge samples, which that test skips.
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
    // The magnitude of this value, 9223372036854775808, does not fit the signed type, so code that
    // drops the sign before printing the digits would overflow.
    order.version = std::numeric_limits<std::int64_t>::min();
    // The length is passed because the text holds a NUL: 4 characters, the NUL, 5 more and the
    // control byte make 11. Built from the literal alone, the string would end after "nul ".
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

// The values follow the member order of the record, so moving a member there shifts them here. The
// raw JSON is already compact, since respaced text would not compare equal after the round trip.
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

// One list per record type, held in a tuple because the element types differ. The three tests that
// walk it pick up a new sample on their own, but the sample also needs a block of its name in the
// golden file. The edge builders read kNaN, so it has to stay defined above: the globals of one
// file are initialised in order.
const auto kSamples = std::tuple{
    std::vector<Sample<Order>>{{"Order filled", filled_order(), Kind::filled},
                               {"Order sparse", {}, Kind::sparse},
                               {"Order edges", edge_order(), Kind::edges}},
    std::vector<Sample<Account>>{
        {"Account filled", filled_account(), Kind::filled},
        {"Account sparse", {}, Kind::sparse},
        {"Account edges", {"", {}, {}, {}, std::vector<std::string>{}, {}}, Kind::edges}},
    std::vector<Sample<AccountMetrics>>{{"AccountMetrics filled", filled_metrics(), Kind::filled},
                                        {"AccountMetrics sparse", {}, Kind::sparse},
                                        {"AccountMetrics edges", edge_metrics(), Kind::edges}},
    std::vector<Sample<Position>>{{"Position filled", filled_position(), Kind::filled},
                                  {"Position sparse", {}, Kind::sparse},
                                  {"Position edges", edge_position(), Kind::edges}},
    std::vector<Sample<Instrument>>{{"Instrument filled", filled_instrument(), Kind::filled},
                                    {"Instrument sparse", {}, Kind::sparse},
                                    {"Instrument edges", edge_instrument(), Kind::edges}},
    std::vector<Sample<PriceQuote>>{
        {"PriceQuote filled", {"AAPL", 190.1, 190.12, 190.11, 1765800000000, 1200}, Kind::filled},
        {"PriceQuote sparse", {}, Kind::sparse},
        {"PriceQuote edges", {"A\\B", kInf, -0.0, kNaN, -1, 0}, Kind::edges}},
    std::vector<Sample<SymbolSuggest>>{
        {"SymbolSuggest filled", {0.01, "42", "BRK B", "Berkshire", "STOCK", "NYSE"}, Kind::filled},
        {"SymbolSuggest sparse", {}, Kind::sparse}},
    std::vector<Sample<ShortLocateRequest>>{
        {"ShortLocateRequest filled", filled_locate(), Kind::filled},
        {"ShortLocateRequest sparse", {}, Kind::sparse},
        {"ShortLocateRequest edges", edge_locate(), Kind::edges}},
};

// Calls check(sample) for every sample of every record.
template <class Check>
void for_each_sample(Check&& check) {
    // The fold runs the lists from left to right. check is instantiated per record type, so it has
    // to be generic, and for_each receives it by copy, so results it gathers must be captured by
    // reference, as the names are in the golden test.
    std::apply([&](const auto&... lists) { (std::ranges::for_each(lists, check), ...); }, kSamples);
}

// Each sample written compactly and pretty, as the hand-written writers wrote them before
// the field tables drove them (the golden text was captured from those).
template <class Record>
std::string written(const Record& record) {
    // Both layouts go into one string, the compact one first, with a newline after each.
    // golden_blocks gives its blocks the same form, so the two compare directly.
    std::string text;
    json_out::Writer compact(text);
    write_json(compact, record);
    text += "\n";
    json_out::Writer pretty(text, 2);
    write_json(pretty, record);
    return text + "\n";
}

TEST(RecordJson, EveryRecordWritesItsGoldenText) {
    const auto golden = golden_blocks(read_golden("records.txt"));
    std::vector<std::string> names;
    for_each_sample([&](const auto& sample) {
        names.emplace_back(sample.name);
        const auto expected = golden.find(names.back());
        // Leaves just this call of the lambda, so a sample without a block is reported and the
        // remaining samples are still checked.
        ASSERT_NE(expected, golden.end()) << sample.name;
        EXPECT_EQ(written(sample.record), expected->second) << sample.name;
    });
    // The loop above finds samples without a block; this finds the reverse, a block whose sample
    // is gone, and also a sample name used twice. The map already yields its names in order, so
    // sorting the sample names is enough.
    std::vector<std::string> golden_names;
    for (const auto& [name, text] : golden) golden_names.push_back(name);
    std::ranges::sort(names);
    EXPECT_EQ(names, golden_names);
}

// The record as its JSON says it: the fields its table never writes are absent.
template <class Record>
Record as_written(Record record) {
    // The record is a copy, so the shared sample is not changed. index carries its value in its
    // type, which lets it serve as a template argument.
    records::for_each_field<Record>([&](auto index) {
        constexpr auto& field = records::field_at<Record, index>;
        if constexpr (field.write == records::Write::never) record.*(field.member) = {};
    });
    return record;
}

TEST(RecordJson, WrittenRecordsReadBackThroughTheirTable) {
    for_each_sample([](const auto& sample) {
        using Record = std::remove_cvref_t<decltype(sample.record)>;
        // Edges do not come back: a non-finite number is written as null, which a number
        // that is not optional does not read.
        if (sample.kind == Kind::edges) return;
        for (const int indent : {-1, 2}) {
            std::string text;
            json_out::Writer out(text, indent);
            write_json(out, sample.record);
            const auto read = json::read_text<Record>(text);
            ASSERT_TRUE(read) << sample.name << ": " << read.error().text() << "\n" << text;
            EXPECT_TRUE(*read == as_written(sample.record)) << sample.name << "\n" << text;
        }
    });
}

// A filled sample sets every field of its table, so the round trip covers every field.
TEST(RecordJson, FilledSamplesSetEveryField) {
    for_each_sample([](const auto& sample) {
        using Record = std::remove_cvref_t<decltype(sample.record)>;
        if (sample.kind != Kind::filled) return;
        records::for_each_field<Record>([&](auto index) {
            constexpr auto& field = records::field_at<Record, index>;
            const auto& value = sample.record.*(field.member);
            // A field without has_value holds some value in any case, so the check is compiled
            // just for fields that can be absent.
            if constexpr (requires { value.has_value(); }) {
                EXPECT_TRUE(value.has_value()) << sample.name << ": " << field.key;
            }
        });
    });
}

TEST(RecordJson, RecordsBuiltFromOtherMessagesReadStrictlyToo) {
    const auto locate = json::read_text<ShortLocateRequest>(
        R"({"id":"L1","quote":{"expiresAt":"e","quantity":5,"ratePerShare":0.5,"totalCost":2.5},)"
        R"("status":"Quoted"})");
    ASSERT_TRUE(locate) << locate.error().text();
    EXPECT_EQ(locate->status, ShortLocateStatus::Quoted);
    EXPECT_EQ(locate->quote, (ShortLocateQuote{"e", 5, 0.5, 2.5}));

    // The second text is a part of the expected error, so a rejection for the wrong reason fails
    // as well. The last case shows that the duplicate check reaches into the nested quote.
    const std::pair<const char*, const char*> rejected[] = {
        {R"({"status":"Gone"})", "unknown name \"Gone\""},
        {R"({"status":2})", "expected a string"},
        {R"({"requestedQuantity":1.5})", "expected an integer"},
        {R"({"id":"a","id":"b"})", "duplicate field \"id\""},
        {R"({"quote":{"quantity":1,"quantity":2}})", "duplicate field \"quantity\""},
    };
    for (const auto& [text, reason] : rejected) {
        const auto read = json::read_text<ShortLocateRequest>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().text().find(reason), std::string::npos)
            << text << ": " << read.error().text();
    }
    // Here a number is not turned into an id: 7 is refused, while the instrument reader accepts 42
    // for its id. Whether an id may be a number is a rule of the single record.
    EXPECT_FALSE(json::read_text<Account>(R"({"paperMoney":"true"})"));
    EXPECT_FALSE(json::read_text<PriceQuote>(R"({"bid":"NaN"})"));
    EXPECT_FALSE(json::read_text<SymbolSuggest>(R"({"id":7})"));
}

}  // namespace
}  // namespace tarnwick
