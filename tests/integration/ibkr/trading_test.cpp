// Trading through the IBKR handle against the simulator's trading scenario: quotes arrive as
// PriceUpdate events whether they were subscribed before or after the stream started, and
// the broker's answers to orders (working, filled, rejected, cancelled) reach the stream.
#include <gtest/gtest.h>

#include "tests/integration/ibkr/order_test_support.hpp"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using ibkr_test::read_until;
using nlohmann::json;
using tws_test::SimProcess;

// The latest quote per symbol from every PriceUpdate, merged field by field as the state does.
class Quotes {
public:
    // Fields missing from an update leave the earlier value in place: a bid of 189.5 followed by
    // an update holding just an ask of 189.6 gives a quote with both. The first update for a
    // symbol creates its entry.
    void take(const event::PriceUpdate& update) {
        PriceQuote& q = quotes_[update.quote.symbol];
        q.symbol = update.quote.symbol;
        if (update.quote.bid) q.bid = update.quote.bid;
        if (update.quote.ask) q.ask = update.quote.ask;
        if (update.quote.last) q.last = update.quote.last;
        if (update.quote.time) q.time = update.quote.time;
        if (update.quote.volume) q.volume = update.quote.volume;
    }
    // The pointer leads into the map and stays valid while further quotes are taken, since map
    // nodes do not move. It is null until the symbol has had an update.
    const PriceQuote* find(const std::string& symbol) const {
        auto it = quotes_.find(symbol);
        return it == quotes_.end() ? nullptr : &it->second;
    }
    // Tests for presence, not value, so a price of 0 would count. Time and volume are left out and
    // have to be asked for separately.
    bool complete(const std::string& symbol) const {
        const PriceQuote* q = find(symbol);
        return q && q->bid && q->ask && q->last;
    }

private:
    std::map<std::string, PriceQuote> quotes_;
};

// The simulator and a session connected to it.
struct Session {
    explicit Session(const json& scenario)
        : sim(scenario, 30.0), connected(sim), handle(connected.handle) {}
    Receiver<BrokerEvent> start() { return connected.start(); }

    SimProcess sim;
    ibkr_test::Session connected;
    std::shared_ptr<BrokerHandle> handle;
};

TEST(IbkrQuotes, ArriveForSymbolsSubscribedBeforeAndAfterTheStreamStarts) {
    for (const char* market_data : {"live", "delayed"}) {
        SCOPED_TRACE(market_data);
        json scenario = tws_test::load_shipped_scenario("trading.json");
        scenario["market_data"] = market_data;
        Session s(scenario);
        // There is no receiver yet: the subscription has to be kept, and its quotes have to come
        // out once the stream runs.
        ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL"}));
        // Capturing starts before the stream does, so that the notice for the early AAPL
        // subscription is not missed.
        testing::internal::CaptureStderr();
        auto events = s.start();
        ASSERT_TRUE(s.handle->subscribe_quotes({"MSFT", "AAPL"}));  // AAPL is not asked again
        Quotes quotes;
        // The predicate also collects the quotes. It waits for AAPL's volume and time as well,
        // because the full AAPL quote is compared below and its fields can come in separate
        // updates.
        EXPECT_TRUE(read_until(events, [&](const BrokerEvent& e) {
            if (const auto* update = std::get_if<event::PriceUpdate>(&e)) quotes.take(*update);
            return quotes.complete("AAPL") && quotes.complete("MSFT") &&
                   quotes.find("AAPL")->volume && quotes.find("AAPL")->time;
        }));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(*quotes.find("AAPL"),
                  (PriceQuote{"AAPL", 189.5, 189.6, 189.55, 1744742860000, 663944}));
        EXPECT_EQ(quotes.find("MSFT")->last, 410.2);
        // One delayed-data request, one market-data request per symbol.
        EXPECT_EQ(s.sim.requests("req_market_data_type").size(), 1u);
        // Delayed data is requested in both rounds, also when the simulator delivers live data.
        EXPECT_EQ(s.sim.requests("req_market_data_type")[0]["fields"]["marketDataType"], "3");
        EXPECT_EQ(s.sim.requests("req_mkt_data").size(), 2u);
        // Delayed data are said so, with the symbol.
        EXPECT_EQ(log.find("[ibkr] market data for AAPL: TWS notice 10167") != std::string::npos,
                  std::string(market_data) == "delayed")
            << log;
    }
}

TEST(IbkrQuotes, RefusedSymbolsAreLoggedAndDisconnectEndsTheRest) {
    json scenario = tws_test::load_shipped_scenario("trading.json");
    scenario["market_data"] = "none";
    Session s(scenario);
    auto events = s.start();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.handle->subscribe_quotes({"AAPL", "NOPE"}));
    // Nothing is expected, so this uses up the full second, which also gives both refusals time to
    // reach the log before it is read.
    EXPECT_FALSE(read_until(
        events, [](const BrokerEvent& e) { return std::holds_alternative<event::PriceUpdate>(e); },
        1s));
    s.handle->disconnect();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ibkr] market data for AAPL refused: TWS error 10168: Requested market "
                       "data is not subscribed. Delayed market data is not enabled."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ibkr] market data for NOPE refused: TWS error 200"), std::string::npos)
        << log;
    EXPECT_EQ(s.handle->subscribe_quotes({"IBM"}).error(),
              Error::config("IBKR client disconnected"));
}

TEST(IbkrOrders, AnswersReachTheStream) {
    Session s(tws_test::load_shipped_scenario("trading.json"));
    auto events = s.start();
    auto place = [&](const char* symbol) {
        auto placed = s.handle->place_order(symbol, "BUY", 2, "MARKET", std::nullopt, std::nullopt,
                                            "DAY", std::nullopt, std::nullopt);
        EXPECT_TRUE(placed) << placed.error().display();
        // Cuts the id out of the reply: in "Order 500 submitted" it starts at 6, the next blank is
        // at 9, and 9 - 6 gives the three characters "500".
        return placed ? placed->substr(6, placed->find(' ', 6) - 6) : std::string();
    };
    // The statuses each order goes through, as Orders events carry them.
    auto statuses_of = [&](const std::string& id, const std::string& until) {
        // Events of other orders are read and dropped, so orders have to be followed one after
        // another. When the time runs out, the statuses seen so far are returned and show up in
        // the failed comparison.
        std::vector<std::string> seen;
        read_until(events, [&](const BrokerEvent& e) {
            const auto* orders = std::get_if<event::Orders>(&e);
            if (!orders || orders->orders.at(0).orderId != id) return false;
            seen.push_back(orders->orders[0].status.value_or("?"));
            return seen.back() == until;
        });
        return seen;
    };

    const std::string filled = place("IBM");
    // Repeats are kept, so this fixes the number of events as well as the final status.
    EXPECT_EQ(statuses_of(filled, "FILLED"),
              (std::vector<std::string>{"WORKING", "WORKING", "FILLED"}));
    const std::string held = place("HOLD");
    EXPECT_EQ(statuses_of(held, "WORKING"), (std::vector<std::string>{"WORKING"}));

    const std::string rejected = place("REJECT");
    std::optional<event::OrderRejection> rejection;
    read_until(events, [&](const BrokerEvent& e) {
        if (const auto* r = std::get_if<event::OrderRejection>(&e)) rejection = *r;
        return rejection.has_value();
    });
    ASSERT_TRUE(rejection);
    // The code of a rejection is the order's id, not a TWS error number.
    EXPECT_EQ(rejection->code, rejected);
    EXPECT_EQ(rejection->symbol,
              "REJECT");  // TWS never showed the order: the symbol it was placed for
    EXPECT_EQ(rejection->reason,
              "Order rejected - reason:The contract is not available for trading.");

    // The working order of the connect snapshot: its cancel is confirmed, also on the stream.
    EXPECT_EQ(s.handle->cancel_order("DU111", "77"), "Order 77 cancelled");
    // The stream's events wait in the channel while cancel_order runs, so they can be read
    // afterwards. Just the last status is compared.
    EXPECT_EQ(statuses_of("77", "CANCELLED").back(), "CANCELLED");
    // A cancel notice (202) is not a rejection.
    EXPECT_FALSE(read_until(
        events,
        [](const BrokerEvent& e) { return std::holds_alternative<event::OrderRejection>(e); },
        500ms));
}

}  // namespace
