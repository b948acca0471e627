// The DXtrade handle operations through the library against the simulator: what the
// platform receives (URLs, headers, bodies byte for byte), what the operations return, and
// the WebSocket traffic that answers them on the live stream. Each test connects once and
// runs a group of operations; the credentials live in a private session keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <keyutils.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "credentials/store.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "tests/integration/dxtrade/sim_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dxtest::header;
using dxtest::header_names;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace tarnwick;

// Drives one broker handle against a simulator process and checks both directions: the requests
// the simulator recorded, and the results, log lines and stream events that come back. connect()
// starts the simulator if the test has not done so, and new_requests() moves a cursor through the
// recorded requests, so each test calls it once after connecting to drop the connect sequence's
// own traffic. Tests that start the streamer hand it to the fixture, whose TearDown stops the
// simulator and waits for the event channel to close. main must store the credentials before the
// tests run.
const fs::path kScenario = fs::path(SCENARIO_DIR) / "operations.json";
// Expected both in the X-Atmosphere-tracking-id header and at the end of an order's client id, so
// it must equal the id the client holds once connected.
const std::string kTrackingId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The REST header set as the platform sees it: the client's Host and User-Agent first,
// the body length last.
const std::vector<std::string> kRestHeaders = {"Host",
                                               "User-Agent",
                                               "Content-Type",
                                               "Accept",
                                               "Accept-Language",
                                               "Accept-Encoding",
                                               "X-Requested-With",
                                               "X-CSRF-Token",
                                               "X-Atmosphere-tracking-id",
                                               "Sec-CH-UA",
                                               "Sec-CH-UA-Mobile",
                                               "Sec-CH-UA-Platform",
                                               "Sec-Fetch-Dest",
                                               "Sec-Fetch-Mode",
                                               "Sec-Fetch-Site",
                                               "Origin",
                                               "Referer",
                                               "Cookie"};

// Takes a copy, so kRestHeaders stays as it is. The tests expect the extra header on POST and PUT,
// even with an empty body, but not on GET or DELETE.
std::vector<std::string> with_length(std::vector<std::string> names) {
    names.push_back("Content-Length");
    return names;
}

// The Cookie header's "name=value" parts (their order is not defined).
std::vector<std::string> cookie_parts(const json& request) {
    std::vector<std::string> parts;
    const std::string value = header(request, "Cookie");
    // For "a=1; b=2" the first separator is at 3, which gives "a=1" and moves on to 5. No further
    // separator is found there, so substr runs to the end, gives "b=2", and the loop stops. An
    // empty value yields one empty part.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t end = value.find("; ", at);
        parts.push_back(value.substr(at, end - at));
        at = end == std::string::npos ? end : end + 2;
    }
    return parts;
}

// The recorded headers with the Cookie value blanked, to compare the rest exactly.
json headers_without_cookie_value(const json& request) {
    json headers = request.at("headers");
    for (auto& h : headers) {
        // Each header is a [name, value] pair. Blanking the value instead of dropping the pair
        // keeps the position of Cookie in the comparison.
        if (h.at(0) == "Cookie") h.at(1) = "";
    }
    return headers;
}

// The next event of type T within a few seconds, skipping everything else.
template <class T>
std::optional<T> next_event(Receiver<BrokerEvent>& events) {
    // One deadline covers the whole search, so a steady flow of other events cannot stretch the
    // wait beyond it.
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto received = events.recv_timeout(deadline - std::chrono::steady_clock::now());
        // A timeout and a closed channel both end as nullopt, so the caller sees only that no such
        // event came.
        if (!received) return std::nullopt;
        // Events of other types are consumed and lost here. A caller that needs several types must
        // ask for them in the order they arrive.
        if (auto* wanted = std::get_if<T>(&*received)) return std::move(*wanted);
    }
    return std::nullopt;
}

class HandleOperations : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run at the same time in separate
        // directories.
        dir_ = fs::temp_directory_path() /
               ("tarnwick-dxops-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // stop_stream needs the receiver and ends the simulator itself, so the reset below matters
        // for tests without a stream. The directory goes last, after the process that was started
        // in it.
        if (stream_) stop_stream();
        sim_.reset();
        fs::remove_all(dir_);
    }

    // Starts the simulator with the operations scenario, `changes` merged into it.
    void start_simulator(const json& changes = json::object()) {
        json scenario = json::parse(dxtest::read_file(kScenario));
        // A merge patch joins objects key by key but replaces arrays whole. A new "switch" list
        // therefore takes the place of the scenario's list, while a new key under "websocket" is
        // added beside those already there.
        scenario.merge_patch(changes);
        std::ofstream(dir_ / "scenario.json") << scenario.dump(2);
        sim_.emplace(DXTRADE_SIM, dir_ / "scenario.json", dir_);
        // A failed ASSERT leaves by a plain return, so this function has to return void, and only
        // this function ends, not the test that called it.
        ASSERT_GT(sim_->port(), 0);
    }

    // Connects to the simulator as the tests' user, trading for `account`. The fixed waits
    // are short: the simulator sends its whole script within them.
    BrokerSession connect(std::optional<std::string> account = "OPS-1") {
        // A test that needs changes to the scenario must call start_simulator before this;
        // otherwise the plain scenario is used.
        if (!sim_) start_simulator();
        Config config;
        config.broker.base_url = sim_->url();
        config.account.id = std::move(account);
        Timings timings;
        timings.after_accounts = 300ms;
        timings.switch_pause = 100ms;
        timings.drain = 300ms;
        timings.settings_pause = 50ms;
        auto session = dxtrade::connect(config, timings);
        EXPECT_TRUE(session) << session.error().display();
        return std::move(*session);
    }

    // Keeps a started stream for TearDown to end.
    Receiver<BrokerEvent>& keep_stream(StreamStart started) {
        // The fixture owns the stream so that it outlives the test body, even when an ASSERT
        // returns early. The returned reference points into the fixture.
        stream_.emplace(std::move(started));
        return stream_->events;
    }

    // Ends the stream thread before the test returns: the platform goes away, the thread
    // sees its socket end and drops its sender, and the receiver reports the channel closed.
    void stop_stream() {
        sim_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            // Events still queued are taken and thrown away; only an error ends the loop.
            // Disconnected is the wanted end, while a timeout at the 15 second deadline fails the
            // check below.
            auto event = stream_->events.recv_timeout(deadline - std::chrono::steady_clock::now());
            if (!event) {
                EXPECT_EQ(event.error(), RecvError::Disconnected) << "the stream thread still runs";
                return;
            }
        }
    }

    // The requests received since the last call.
    std::vector<json> new_requests() {
        auto all = sim_->records_of("http");
        // records_of is read from the start each time and only the tail is kept. With seen_ at 12
        // and 14 records, this returns the last two and sets seen_ to 14.
        std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    fs::path dir_;
    std::optional<dxtest::Simulator> sim_;
    std::optional<StreamStart> stream_;
    // Counts records of the simulator now running. It has to go back to 0 when another one
    // replaces it, or the offset could point past the end of the new list.
    std::size_t seen_ = 0;
};

// Each accepted order makes two POSTs with the same body, first the pre-check and then the order.
// The order goes out even when the pre-check answers with plain text or a 500. Cancel and close
// make a single request each.
TEST_F(HandleOperations, PlaceOrderSendsTheOrderToPreCheckAndOrderCalls) {
    BrokerSession session = connect();
    ASSERT_TRUE(session.handle);
    const BrokerHandle& handle = *session.handle;
    new_requests();

    // Every header of the REST set with its value, byte for byte; the cookies (in no
    // defined order) are checked on their own.
    const auto expected_rest_headers = [this](std::size_t body_length) {
        const std::string base = sim_->url();
        // json::array keeps the list an array of [name, value] pairs. A bare braced list of such
        // pairs would become a JSON object, which loses the header order and would not equal the
        // recorded array.
        return json::array(
            {{"Host", base.substr(std::string("http://").size())},
             {"User-Agent",
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/133.0.0.0 Safari/537.36"},
             {"Content-Type", "application/json; charset=UTF-8"},
             {"Accept", "*/*"},
             {"Accept-Language", "en-US,en;q=0.9"},
             {"Accept-Encoding", "gzip, deflate, br, zstd"},
             {"X-Requested-With", "XMLHttpRequest"},
             {"X-CSRF-Token", "csrf-ops-7"},
             {"X-Atmosphere-tracking-id", kTrackingId},
             {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
             {"Sec-CH-UA-Mobile", "?0"},
             {"Sec-CH-UA-Platform", R"("Linux")"},
             {"Sec-Fetch-Dest", "empty"},
             {"Sec-Fetch-Mode", "cors"},
             {"Sec-Fetch-Site", "same-origin"},
             {"Origin", base},
             {"Referer", base + "/"},
             {"Cookie", ""},
             {"Content-Length", std::to_string(body_length)}});
    };
    // A side other than "BUY" or "SELL" is refused before anything goes out.
    for (const char* side : {"sell", "Buy", ""}) {
        // The match is exact and case-sensitive: "sell" and "Buy" are refused just as the empty
        // string is.
        const auto refused = handle.place_order("AAPL", side, 10, "MARKET", std::nullopt,
                                                std::nullopt, "DAY", std::nullopt, std::nullopt);
        ASSERT_FALSE(refused) << side;
        EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidInput) << side;
        EXPECT_THAT(refused.error().text(), HasSubstr("Invalid order side")) << side;
    }
    EXPECT_TRUE(new_requests().empty());

    // The pre-check answers, in turn: buying-power figures, plain text, then 500.
    struct Row {
        const char* name;
        const char* symbol;
        const char* side;
        // The sign sent comes from the side, not from this value: SELL 100 goes out as -100, BUY
        // -0.5 as 0.5 and SELL 0 as -0.0. Whole quantities other than that zero are written
        // without a decimal point, whereas prices keep theirs, as in 150.0.
        double quantity;
        const char* type;
        // The order type decides which prices are sent. LIMIT sends only the limit, STOP_MARKET
        // only the stop, STOP_LIMIT both and MARKET neither, so some rows pass a price that must
        // not show up in the payload.
        std::optional<double> limit;
        std::optional<double> stop;
        const char* tif;
        // With no value the leg is sent as OPENING.
        std::optional<std::string> effect;
        // Sent as a JSON number if the text is an integer that fits: "12345" and "-7" are sent.
        // "abc" and the twenty-digit value leave instrumentId out of the leg, and the order still
        // goes through.
        std::optional<std::string> instrument;
        // Compared as text, so the order of the keys counts; they are sorted by name at each
        // level.
        std::string payload;  // RID stands for the client order id
        std::string pre_check_line;
    };
    const std::string base = sim_->url();
    // The rows depend on their order, because the simulator gives its pre-check answers in turn
    // and numbers its order answers. Moving a row means moving its pre_check_line too.
    const Row rows[] = {
        {"sell limit with a stop price, instrument id", "AAPL", "SELL", 100, "LIMIT", 150.0, 149.0,
         "DAY", std::nullopt, "12345",
         R"({"accountId":"OPS-1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},)"
         R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
         R"("limitPrice":150.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-100,)"
         R"("requestId":"RID","timeInForce":"DAY"})",
         "[order] pre-check: resultingBP=12345.68, estimatedBPEffect=-0.1235, PDT=true\n"},
        {"buy stop limit of a fraction, closing", "BRK B", "BUY", -0.5, "STOP_LIMIT", 10.25, 10.0,
         "GTC", "CLOSING", "abc",
         R"({"accountId":"OPS-1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},)"
         R"("legs":[{"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"BRK B"}],)"
         R"("limitPrice":10.25,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":0.5,)"
         R"("requestId":"RID","stopPrice":10.0,"timeInForce":"GTC"})",
         "[order] pre-check response: pre-check says hello\n"},
        {"sell market of zero ignores prices and an out-of-range id", "A&B", "SELL", 0, "MARKET",
         1.0, 2.0, "IOC", std::nullopt, "99999999999999999999",
         R"({"accountId":"OPS-1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},)"
         R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"A&B"}],)"
         R"("orderSide":"SELL","orderType":"MARKET","quantity":-0.0,)"
         R"("requestId":"RID","timeInForce":"IOC"})",
         "[order] pre-check failed (continuing): HTTP 500 from " + base +
             "/api/prospectiveMetrics/orders/single: pre-check down\n"},
        {"buy stop market sends only the stop price", "MSFT", "BUY", 250, "STOP_MARKET", 3.0, 5.0,
         "DAY", std::nullopt, "-7",
         R"({"accountId":"OPS-1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},)"
         R"("legs":[{"instrumentId":-7,"positionEffect":"OPENING","ratioQuantity":1,"symbol":"MSFT"}],)"
         R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":250,)"
         R"("requestId":"RID","stopPrice":5.0,"timeInForce":"DAY"})",
         "[order] pre-check failed (continuing): HTTP 500 from " + base +
             "/api/prospectiveMetrics/orders/single: pre-check down\n"},
    };
    // The middle part is a number from 1000 to 9999, so the id differs between orders and cannot
    // be written into the expected payloads.
    const std::regex request_id("gwt-uid-[1-9][0-9]{3}-" + kTrackingId);
    int row_number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++row_number;
        ::testing::internal::CaptureStderr();
        const auto placed =
            handle.place_order(row.symbol, row.side, row.quantity, row.type, row.limit, row.stop,
                               row.tif, row.effect, row.instrument);
        // Taken before the first ASSERT, since a failed one returns at once and would leave stderr
        // captured.
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(placed) << placed.error().display();
        EXPECT_EQ(*placed, "order-ack-" + std::to_string(row_number));

        const auto sent = new_requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].at("target"), "/api/prospectiveMetrics/orders/single");
        EXPECT_EQ(sent[1].at("target"), "/api/orders/single");
        const std::string body = sent[0].at("body");
        // Equal bodies also mean that the pre-check and the order carry the same client order id.
        EXPECT_EQ(sent[1].at("body"), body);
        std::smatch id;
        const std::string rid = json::parse(body).at("requestId");
        ASSERT_TRUE(std::regex_match(rid, id, request_id)) << rid;
        std::string expected = row.payload;
        // The id that was really sent, already checked for its form, fills the placeholder so that
        // the rest can be compared byte for byte.
        expected.replace(expected.find("RID"), 3, rid);
        EXPECT_EQ(body, expected);

        for (const json& request : sent) {
            EXPECT_EQ(request.at("method"), "POST");
            EXPECT_EQ(headers_without_cookie_value(request), expected_rest_headers(body.size()));
            EXPECT_THAT(cookie_parts(request),
                        ::testing::UnorderedElementsAre("JSESSIONID=live-session",
                                                        "DXT_TOKEN=sim-token", "SWITCHED=1"));
        }
        // The whole log is compared, so an extra line fails the test, and so does a pre-check
        // result logged after the order call.
        EXPECT_EQ(log, "[order] payload: " + body + "\n[order] POST " + base +
                           "/api/prospectiveMetrics/orders/single (pre-check)\n" +
                           row.pre_check_line + "[order] POST " + base +
                           "/api/orders/single (order)\n");
    }

    // A refused order comes back as the HTTP error.
    const auto refused = handle.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, std::nullopt,
                                            "DAY", std::nullopt, std::nullopt);
    // This is the fifth order call; the simulator acknowledged the four before it and refuses this
    // one.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "HTTP error: HTTP 422 from " + base + "/api/orders/single: market closed");
    // Drops the refused order's requests, so that the cancel below is the only one counted.
    new_requests();

    // Cancel: values in the query are percent-encoded, no body.
    const auto cancelled = handle.cancel_order("OPS 2&x", "9001/2");
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    EXPECT_EQ(*cancelled, "cancel-ack");
    auto sent = new_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("method"), "DELETE");
    // Without the encoding, the & in "OPS 2&x" would end the account value at "OPS 2" and begin
    // another parameter. The space becomes %20, not a plus sign.
    EXPECT_EQ(sent[0].at("target"),
              "/api/orders/cancel?accountId=OPS%202%26x&orderChainId=9001%2F2");
    EXPECT_EQ(sent[0].at("body"), "");
    EXPECT_THAT(header_names(sent[0]), ::testing::ElementsAreArray(kRestHeaders));

    // Close: the key with the handle's account, a client order id ending in a fresh UUID.
    const auto closed = handle.close_position("AAPL-L", "AAPL");
    ASSERT_TRUE(closed) << closed.error().display();
    EXPECT_EQ(*closed, "close-ack");
    sent = new_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("method"), "POST");
    EXPECT_EQ(sent[0].at("target"), "/api/positions/close");
    // The fixed 4 and the [89ab] are the version and variant digits of a random UUID. The key
    // order in the body is part of the match as well.
    EXPECT_TRUE(std::regex_match(
        sent[0].at("body").get<std::string>(),
        std::regex(
            R"(\{"positionKey":\{"accountId":"OPS-1","positionCode":"AAPL-L","symbol":"AAPL"\},)"
            R"("requestId":"gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-)"
            R"([89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
        << sent[0].at("body");
    EXPECT_THAT(header_names(sent[0]), ::testing::ElementsAreArray(with_length(kRestHeaders)));
}

// The lookups return their data directly. The subscriptions return only success, and their data is
// read from the live stream, which therefore has to be started first.
TEST_F(HandleOperations, LookupsAndSubscriptionsWithTheirStreamedData) {
    BrokerSession session = connect();
    ASSERT_TRUE(session.handle);
    const BrokerHandle& handle = *session.handle;
    EXPECT_EQ(handle.broker_name(), "dxtrade");
    // Starting uses up the streamer, which is why it is moved. The handle is separate and goes on
    // working beside the running stream.
    auto started = std::move(*session.streamer).start();
    ASSERT_TRUE(started);
    Receiver<BrokerEvent>& events = keep_stream(std::move(*started));
    new_requests();

    const auto found = handle.search_symbol("BRK B");
    ASSERT_TRUE(found) << found.error().display();
    // The second suggestion has only a symbol and a type. Its other fields are nullopt, not zero
    // or empty text.
    EXPECT_EQ(*found,
              (std::vector<SymbolSuggest>{
                  {0.01, "42", "BRK B", "Berkshire B", "STOCK", "NYSE"},
                  {std::nullopt, std::nullopt, "BRKB.X", std::nullopt, "ETF", std::nullopt}}));
    const auto nothing = handle.search_symbol("A&B=C");
    ASSERT_TRUE(nothing) << nothing.error().display();
    // A search without a match succeeds with an empty list.
    EXPECT_TRUE(nothing->empty());
    auto sent = new_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("method"), "GET");
    EXPECT_EQ(sent[0].at("target"),
              "/api/suggest/multiasset?text=BRK%20B&instrumentTypes=STOCK&instrumentTypes=ETF&"
              "groupBy=NONE");
    EXPECT_EQ(sent[1].at("target"),
              "/api/suggest/multiasset?text=A%26B%3DC&instrumentTypes=STOCK&instrumentTypes=ETF&"
              "groupBy=NONE");
    EXPECT_THAT(header_names(sent[0]), ::testing::ElementsAreArray(kRestHeaders));

    const auto info = handle.get_instrument_info("A&B");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->id, "77");
    EXPECT_EQ(info->symbol, "A&B");
    EXPECT_EQ(info->precision, 2);
    EXPECT_EQ(info->priceIncrement, 0.01);
    EXPECT_EQ(info->open, true);
    const auto html = handle.get_instrument_info("A&B");
    // The same call as before now meets an answer that is not JSON, and that is reported as an Io
    // error and not as an Http one.
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().kind(), Error::Kind::Io);
    EXPECT_THAT(html.error().text(), StartsWith("Failed to read JSON: "));
    sent = new_requests();
    // Two calls for one symbol made two requests, so the first answer was not reused for the
    // second.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("target"),
              "/api/instruments/info?symbol=A%26B&timezoneOffset=-300&withExDividends=true");

    // Subscriptions never fail and, without debugging, print nothing, even on a 500.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle.subscribe_quotes({"BRK B", "A&B"}));
    // Each event is awaited before the next subscription goes out, because next_event discards
    // other types: a depth update arriving during the wait for a quote would be lost.
    const auto quote = next_event<event::PriceUpdate>(events);
    EXPECT_TRUE(handle.subscribe_depth({"BRK B"}, {"X"}));
    const auto depth = next_event<event::DepthUpdate>(events);
    EXPECT_TRUE(handle.subscribe_timeandsale({"BRK B"}, {}));
    const auto sale = next_event<event::TimeAndSale>(events);
    // An empty list is not skipped; it still sends both requests of a quote subscription, with
    // empty arrays.
    EXPECT_TRUE(handle.subscribe_quotes({}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->quote.symbol, "BRK B");
    EXPECT_EQ(quote->quote.bid, 470.1);
    ASSERT_TRUE(depth);
    EXPECT_EQ(*depth, (event::DepthUpdate{"BRK B", {{470.1, 5, {{"Q", 5}}}}, {{470.3, 2, {}}}}));
    ASSERT_TRUE(sale);
    EXPECT_EQ(*sale, (event::TimeAndSale{"BRK B", "N", 1765800000000, 470.25, 300.0}));

    sent = new_requests();
    std::vector<std::pair<std::string, std::string>> puts;
    for (const json& request : sent) {
        EXPECT_EQ(request.at("method"), "PUT");
        EXPECT_THAT(header_names(request), ::testing::ElementsAreArray(with_length(kRestHeaders)));
        puts.emplace_back(request.at("target"), request.at("body"));
    }
    using P = std::pair<std::string, std::string>;
    // Four calls make six requests. A quote subscription first names the instruments and then asks
    // for market data, so it counts twice. Depth lists each symbol once per model filter, for
    // additions and removals alike.
    EXPECT_THAT(
        puts,
        ElementsAre(
            P{"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["BRK B","A&B"]})"},
            P{"/api/marketdata", R"({"symbolsToAdd":["BRK B","A&B"],"symbolsToRemove":[]})"},
            P{"/api/marketdepth", R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"BRK B"},)"
                                  R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"BRK B"}],)"
                                  R"("symbolsToRemove":[{"modelFilter":"ORDER","symbol":"X"},)"
                                  R"({"modelFilter":"COMPOSITE_REGIONAL","symbol":"X"}]})"},
            P{"/api/timeandsale", R"({"symbolsToAdd":["BRK B"],"symbolsToRemove":[]})"},
            P{"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":[]})"},
            P{"/api/marketdata", R"({"symbolsToAdd":[],"symbolsToRemove":[]})"}));
}

// Contrasts two ways of handling a refusal: an order history request reports success regardless,
// while a refused short-locate accept comes back as an error.
TEST_F(HandleOperations, OrderHistoryAndShortLocates) {
    BrokerSession session = connect();
    ASSERT_TRUE(session.handle);
    const BrokerHandle& handle = *session.handle;
    auto started = std::move(*session.streamer).start();
    ASSERT_TRUE(started);
    Receiver<BrokerEvent>& events = keep_stream(std::move(*started));
    new_requests();

    // The replayed orders arrive on the stream; a refused request still succeeds.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle.request_order_history(1765774800000, 1765800000000));
    const auto orders = next_event<event::Orders>(events);
    // The handle does no range check: the negative start goes out as from=-5.
    EXPECT_TRUE(handle.request_order_history(-5, 10));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->account_id, "OPS-1");
    ASSERT_EQ(orders->orders.size(), 1u);
    EXPECT_EQ(orders->orders[0].orderChainId, "7001");
    auto sent = new_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("method"), "POST");
    EXPECT_EQ(sent[0].at("target"),
              "/api/orders/historyToOrders?from=1765774800000&to=1765800000000");
    EXPECT_EQ(sent[1].at("target"), "/api/orders/historyToOrders?from=-5&to=10");
    EXPECT_EQ(sent[0].at("body"), "");
    EXPECT_THAT(header_names(sent[0]), ::testing::ElementsAreArray(with_length(kRestHeaders)));
    // A POST without a body still states its length, unlike the cancel's DELETE, which has no such
    // header.
    EXPECT_EQ(header(sent[0], "Content-Length"), "0");

    // Issue: the offer comes back as a short-locate update.
    const auto issued = handle.request_short_locate("BRK B", -100);
    ASSERT_TRUE(issued) << issued.error().display();
    const auto offer = next_event<event::ShortLocateUpdate>(events);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->request.id, "501");
    EXPECT_EQ(offer->request.symbol, "BRK B");
    // The sign is not dropped on the way out: the URL checked below holds quantity=-100, while the
    // offer on the stream states 100.
    EXPECT_EQ(offer->request.requestedQuantity, 100);

    const auto accepted = handle.accept_short_locate("501");
    // The HTTP error keeps its kind and gains a prefix naming the operation, followed by the full
    // URL and the answer's text.
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().kind(), Error::Kind::Http);
    EXPECT_EQ(accepted.error().display(),
              "HTTP error: Short locate accept failed: HTTP 404 from " + sim_->url() +
                  "/api/shortlocate/accept?accountId=OPS-1&shortLocateOrderId=501: no such locate");
    EXPECT_TRUE(handle.decline_short_locate("L 1&x"));

    sent = new_requests();
    std::vector<std::string> targets;
    for (const json& request : sent) {
        EXPECT_EQ(request.at("method"), "POST");
        EXPECT_EQ(request.at("body"), "");
        EXPECT_THAT(header_names(request), ::testing::ElementsAreArray(with_length(kRestHeaders)));
        targets.push_back(request.at("target"));
    }
    // Accept and decline name the locate differently in the query, shortLocateOrderId against
    // locateId.
    EXPECT_THAT(targets,
                ElementsAre("/api/shortlocate/issue?accountId=OPS-1&symbol=BRK%20B&quantity=-100",
                            "/api/shortlocate/accept?accountId=OPS-1&shortLocateOrderId=501",
                            "/api/shortlocate/decline?accountId=OPS-1&locateId=L%201%26x"));
}

// Three switch answers are lined up: the connect sequence uses the first 403, the handle's first
// call the second, and its next call the 200. A short-locate request after each handle switch
// shows, through its accountId, which account the handle then holds.
TEST_F(HandleOperations, RefusedSwitchKeepsTheAccountAcceptedSwitchReplacesIt) {
    // The platform refuses the connect sequence's switch and the handle's first one.
    start_simulator(
        {{"switch", json::array({{{"status", 403}, {"body", "switch refused for this login"}},
                                 {{"status", 403}, {"body", "switch refused for this login"}},
                                 {{"status", 200}}})}});
    ::testing::internal::CaptureStderr();
    BrokerSession session = connect();
    const std::string connect_log = ::testing::internal::GetCapturedStderr();
    // The connect sequence logs the refusal and goes on.
    EXPECT_THAT(connect_log, HasSubstr("[auth] switch_account got 403 for account OPS-1: switch "
                                       "refused for this login\n"));
    ASSERT_TRUE(session.handle);
    const BrokerHandle& handle = *session.handle;
    new_requests();

    ::testing::internal::CaptureStderr();
    const auto refused = handle.switch_account("OPS 2&x");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "HTTP error: HTTP 403 from " + sim_->url() +
                  "/api/accounts/switch?accountId=OPS%202%26x: switch refused for this login");
    // The refusal is both logged and returned, and the log holds the account id as given while the
    // URL in the error has it encoded.
    EXPECT_EQ(log,
              "[auth] switch_account got 403 for account OPS 2&x: switch refused for this login\n");
    // Quantity 1 marks the request made after the refused switch and quantity 2 the one after the
    // accepted switch, so the two can be told apart below.
    EXPECT_TRUE(handle.request_short_locate("AAPL", 1));

    EXPECT_TRUE(handle.switch_account("OPS 2&x"));
    EXPECT_TRUE(handle.request_short_locate("AAPL", 2));

    const auto sent = new_requests();
    std::vector<std::string> targets;
    for (const json& request : sent) targets.push_back(request.at("target"));
    EXPECT_THAT(targets,
                ElementsAre("/api/accounts/switch?accountId=OPS%202%26x",
                            "/api/shortlocate/issue?accountId=OPS-1&symbol=AAPL&quantity=1",
                            "/api/accounts/switch?accountId=OPS%202%26x",
                            "/api/shortlocate/issue?accountId=OPS%202%26x&symbol=AAPL&"
                            "quantity=2"));
    // The switch carries no tracking id: it is the connect sequence's call.
    EXPECT_EQ(header(sent[0], "X-Atmosphere-tracking-id"), "<absent>");
    EXPECT_EQ(header(sent[0], "X-CSRF-Token"), "csrf-ops-7");
}

// The account ids the requests of a handle named: the order's, the close key's and the
// cancel's, in the order sent.
std::vector<std::string> named_accounts(const std::vector<json>& requests) {
    std::vector<std::string> accounts;
    for (const json& request : requests) {
        const std::string target = request.at("target");
        // The exact match leaves out the pre-check, whose target differs, so an order is counted
        // once although it makes two requests.
        if (target == "/api/orders/single") {
            accounts.push_back(json::parse(request.at("body").get<std::string>()).at("accountId"));
        } else if (target == "/api/positions/close") {
            accounts.push_back(json::parse(request.at("body").get<std::string>())
                                   .at("positionKey")
                                   .at("accountId"));
        } else if (target.starts_with("/api/orders/cancel?")) {
            // Takes the text between the first = and the first &, so accountId must be the first
            // parameter. "/api/orders/cancel?accountId=OPS-1&orderChainId=9001" gives "OPS-1". The
            // value stays percent-encoded.
            accounts.push_back(
                target.substr(target.find('=') + 1, target.find('&') - target.find('=') - 1));
        }
    }
    return accounts;
}

// Orders, closes and cancels that name no account go to the one the platform says is current
// once connected, whatever the configuration asked for.
TEST_F(HandleOperations, RequestsGoToTheAccountThePlatformSaysIsCurrent) {
    struct Case {
        std::string name;
        std::optional<std::string> configured;
        json faults;
        // The account that the session state, the handle and the three requests must all agree on.
        std::string current;
    };
    const Case cases[] = {
        {"switch carried out", "OPS 2&x", json::object(), "OPS 2&x"},
        {"switch answered but not carried out",
         "OPS 2&x",
         {{"POST /api/accounts/switch", {{"carried_out", false}}}},
         "OPS-1"},
        {"an account the platform does not have", "NOPE", json::object(), "OPS-1"},
        {"none configured", std::nullopt, json::object(), "OPS-1"},
    };
    // OPS 2&x's own stream says it is current.
    json second = json::parse(dxtest::read_file(kScenario)).at("websocket").at("*");
    // Only currentAccount in the first message changes; the rest is a copy of the "*" script. It
    // is merged below under the account's own key, beside "*".
    second[0]["messages"][0]["body"]["currentAccount"] = {{"id", "OPS 2&x"}, {"paperMoney", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round runs a new simulator, so the count of the previous one no longer applies.
        seen_ = 0;
        start_simulator({{"websocket", {{"OPS 2&x", second}}}, {"faults", c.faults}});
        ::testing::internal::CaptureStderr();
        BrokerSession session = connect(c.configured);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(session.handle);
        EXPECT_EQ(session.state.current_account_id(), c.current);
        // A cast to a reference throws std::bad_cast for any other handle type, which fails the
        // test instead of yielding a null pointer.
        const auto& handle = dynamic_cast<const dxtrade::DxTradeHandle&>(*session.handle);
        EXPECT_EQ(handle.account_id(), c.current);
        new_requests();

        OrderRequest order;
        order.symbol = "AAPL";
        order.quantity = 1;
        PositionClose close;
        close.position_code = "P-1";
        close.symbol = "AAPL";
        CancelRequest cancel;
        cancel.order_id = "9001";
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(handle.place(order));
        EXPECT_TRUE(handle.close(close));
        EXPECT_TRUE(handle.cancel(cancel));
        ::testing::internal::GetCapturedStderr();
        // Orders and closes carry the account in a JSON body as it is, but the cancel carries it
        // in the URL. Of the accounts used here, only "OPS 2&x" looks different there.
        const std::string encoded = c.current == "OPS 2&x" ? "OPS%202%26x" : c.current;
        EXPECT_THAT(named_accounts(new_requests()), ElementsAre(c.current, c.current, encoded));
        sim_.reset();
    }
}

TEST_F(HandleOperations, RequestsThatNameTheirAccountAndAnswersThatHoldAnError) {
    // The description holds a real escape character. The expected message further down has the
    // four visible characters \x1b in its place, so the control character does not reach a
    // terminal.
    const json error_object = {{"errorCode", "LIMIT"},
                               {"description", "Order size above the \x1b limit"}};
    // Each endpoint gets two answers: the first round of requests receives the plain
    // acknowledgement and the second the error object.
    start_simulator(
        {{"rest",
          {{"POST /api/orders/single", {{{"body", "order-ack"}}, {{"body", error_object}}}},
           {"POST /api/positions/close", {{{"body", "close-ack"}}, {{"body", error_object}}}},
           {"DELETE /api/orders/cancel", {{{"body", "cancel-ack"}}, {{"body", error_object}}}}}}});
    BrokerSession session = connect();
    ASSERT_TRUE(session.handle);
    const BrokerHandle& handle = *session.handle;
    new_requests();

    OrderRequest order;
    order.symbol = "AAPL";
    order.quantity = 1;
    // The session is connected for OPS-1, so this checks that an account named in the request wins
    // over the handle's own, without a switch.
    order.account_id = "OPS 2&x";
    PositionClose close;
    close.position_code = "P-1";
    close.symbol = "AAPL";
    close.account_id = "OPS 2&x";
    CancelRequest cancel;
    cancel.account_id = "OPS 2&x";
    cancel.order_id = "9001";
    ::testing::internal::CaptureStderr();
    const auto placed = handle.place(order);
    const auto closed = handle.close(close);
    const auto cancelled = handle.cancel(cancel);
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(placed->answer, "order-ack");
    ASSERT_TRUE(closed) << closed.error().display();
    EXPECT_EQ(closed->answer, "close-ack");
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    // The answer is only "cancel-ack", so this id comes from the request.
    EXPECT_EQ(cancelled->order_id, "9001");
    EXPECT_EQ(cancelled->answer, "cancel-ack");
    EXPECT_THAT(named_accounts(new_requests()), ElementsAre("OPS 2&x", "OPS 2&x", "OPS%202%26x"));

    // A 200 answer holding the platform's error object: the request may have been carried out,
    // and the platform's words are kept, made inert.
    const std::string base = sim_->url();
    // A braced list is evaluated from left to right, so the three requests go out in this order,
    // each meeting its endpoint's second answer.
    const std::pair<Result<OrderAck>, std::string> refused[] = {
        {handle.place(order), "/api/orders/single"},
        {handle.close(close), "/api/positions/close"},
        {handle.cancel(cancel), "/api/orders/cancel?accountId=OPS%202%26x&orderChainId=9001"},
    };
    ::testing::internal::GetCapturedStderr();
    for (const auto& [answer, path] : refused) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(answer);
        // The platform did receive the request, so a caller must not take this error as proof that
        // nothing happened.
        EXPECT_EQ(answer.error().delivery(), Error::Delivery::maybe_sent);
        EXPECT_EQ(answer.error().text(),
                  "request to " + base + path +
                      " failed: the platform answered with its error LIMIT: Order size above "
                      "the \\x1b limit");
    }
}

}  // namespace

// The credentials go into a session keyring of this process's own, never the user's.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A null name gives the process a new anonymous session keyring. This comes before the secrets
    // are stored, and before other threads start, since a thread inherits the keyring of the one
    // that creates it.
    if (keyctl_join_session_keyring(nullptr) < 0) {
        std::perror("keyctl_join_session_keyring");
        return 1;
    }
    // Points the credential store at the session keyring joined above. The final 1 replaces a
    // value that the calling shell may have set.
    setenv("TARNWICK_KEYRING", "@s", 1);
    // Several tests require stderr to stay empty, which holds only without debugging, so a setting
    // from the environment is removed.
    unsetenv("TARNWICK_DEBUG");
    // Spelling out std::pair for the first element fixes the list's type; the second is then
    // converted to it.
    for (const auto& [user, secret] : {std::pair{"username", "it-user"}, {"password", "it-pass"}}) {
        if (!tarnwick::get_entry(user)->set_secret(secret)) {
            std::fprintf(stderr, "cannot store the test credentials\n");
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
