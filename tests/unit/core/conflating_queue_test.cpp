// The queue between a stream and a consumer that lags: market data of one symbol merges,
// everything else keeps its place and is never dropped.
#include "stream/conflating_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::stream {
namespace {

using namespace std::chrono_literals;

// A side passed as nullopt is absent from the update. The merge test relies on this: a quote that
// carries one side must leave the other as it was.
BrokerEvent quote(std::string symbol, std::optional<double> bid, std::optional<double> ask) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    q.bid = bid;
    q.ask = ask;
    return event::PriceUpdate{q};
}

BrokerEvent depth(std::string symbol, double best_bid) {
    event::DepthUpdate d;
    d.symbol = std::move(symbol);
    // There is one bid level and no asks, so two depth events of one symbol differ only in
    // best_bid, and a comparison shows which of them survived.
    d.bids = {{best_bid, 100, {}}};
    return d;
}

BrokerEvent orders(std::string id) {
    Order o;
    o.orderId = std::move(id);
    return event::Orders{"A", {o}, false};
}

// The deadline is already reached, so the take returns what is queued now instead of waiting for
// more.
ConflatingQueue::Taken take_now(ConflatingQueue& queue) {
    return queue.take_until(std::chrono::steady_clock::now());
}

// Fills the queue up to the point where the consumer counts as lagging.
void lag(ConflatingQueue& queue) {
    // Heartbeats do not merge, so each push adds one event and the backlog really grows to
    // kLagging. The merge test later strips exactly that many from the front.
    for (std::size_t i = 0; i < ConflatingQueue::kLagging; ++i) queue.push(event::Heartbeat{});
}

TEST(ConflatingQueue, AConsumerThatKeepsUpSeesEveryEvent) {
    ConflatingQueue queue;
    queue.push(quote("AAPL", 1.0, std::nullopt));
    queue.push(quote("AAPL", std::nullopt, 1.2));
    queue.push(depth("AAPL", 1.0));
    queue.push(depth("AAPL", 0.9));
    const auto taken = take_now(queue);
    EXPECT_EQ(taken.conflated, 0u);
    EXPECT_EQ(taken.events.size(), 4u);
}

TEST(ConflatingQueue, WhileLaggingMarketDataOfOneSymbolMergesEverythingElseStaysInOrder) {
    ConflatingQueue queue;
    lag(queue);
    queue.push(quote("AAPL", 1.0, std::nullopt));
    queue.push(orders("1"));
    queue.push(quote("MSFT", 5.0, 5.1));
    queue.push(quote("AAPL", std::nullopt, 1.2));  // only the ask: the bid stays
    queue.push(depth("AAPL", 1.0));
    queue.push(orders("2"));
    queue.push(depth("AAPL", 0.9));
    queue.push(quote("AAPL", 1.1, std::nullopt));
    queue.push(event::Heartbeat{});

    auto taken = take_now(queue);
    // Nine events follow the filler. The second and third AAPL quotes and the second AAPL depth
    // merge into earlier ones, so three are conflated and six remain.
    EXPECT_EQ(taken.conflated, 3u);
    EXPECT_FALSE(taken.closed);
    taken.events.erase(taken.events.begin(),
                       taken.events.begin() + static_cast<long>(ConflatingQueue::kLagging));
    // Quotes merge side by side: bid 1.0, then ask 1.2, then bid 1.1 gives 1.1/1.2, in the place
    // of the first AAPL quote. The later depth replaces the earlier one in its place, ahead of
    // order 2.
    const std::vector<BrokerEvent> expected = {
        quote("AAPL", 1.1, 1.2), orders("1"), quote("MSFT", 5.0, 5.1),
        depth("AAPL", 0.9),      orders("2"), event::Heartbeat{},
    };
    EXPECT_EQ(taken.events, expected);

    // A take starts afresh: the next quote is not merged into one already handed out.
    lag(queue);
    queue.push(quote("AAPL", 2.0, std::nullopt));
    taken = take_now(queue);
    EXPECT_EQ(taken.conflated, 0u);
    EXPECT_EQ(taken.events.back(), quote("AAPL", 2.0, std::nullopt));
}

TEST(ConflatingQueue, EndsOnlyOnceWhatWasPushedIsTaken) {
    ConflatingQueue queue;
    std::vector<BrokerEvent> batch = {orders("1"), orders("2")};
    queue.push_all(batch);
    EXPECT_TRUE(batch.empty());
    queue.close();
    auto taken = take_now(queue);
    EXPECT_EQ(taken.events.size(), 2u);
    // The take that hands out the last events does not yet report the end; only the next one,
    // which finds nothing left, does.
    EXPECT_FALSE(taken.closed);
    EXPECT_TRUE(take_now(queue).closed);
}

TEST(ConflatingQueue, ATakeWaitsForAPushOrItsDeadline) {
    ConflatingQueue queue;
    EXPECT_TRUE(queue.take_until(std::chrono::steady_clock::now() + 10ms).events.empty());
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.push(orders("1"));
    });
    // The deadline lies far beyond the producer's 20 ms delay, so a slow machine still gets the
    // push in first.
    const auto taken = queue.take_until(std::chrono::steady_clock::now() + 10s);
    producer.join();
    EXPECT_EQ(taken.events, std::vector<BrokerEvent>{orders("1")});
}

}  // namespace
}  // namespace tarnwick::stream
