// The event channel's batch receives and receive_until: order kept across batches, the end of
// the senders seen only after the last batch, values a stopped receive leaves stay queued,
// and no wake-up lost now that a send wakes the receiver only when it waits.
#include "support/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bound for waits that end as soon as the other thread acts; reaching it is a failure.
constexpr auto kPatience = 10s;

TEST(ChannelBatch, DrainsInOrderAndSeesDisconnectedAfterTheLastBatch) {
    auto [sender, receiver] = make_channel<int>();
    constexpr int kCount = 20000;
    std::thread producer([s = std::move(sender)] {
        for (int i = 0; i < kCount; ++i) s.send(i);
    });
    std::vector<int> received;
    Receiver<int>::Batch batch;
    std::expected<std::size_t, RecvError> taken;
    while ((taken = receiver.recv_all_until(batch, Clock::now() + kPatience))) {
        EXPECT_EQ(*taken, batch.size());
        received.insert(received.end(), batch.begin(), batch.end());
        batch.clear();
    }
    producer.join();
    EXPECT_EQ(taken.error(), RecvError::Disconnected);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(receiver.recv_all(batch).error(), RecvError::Disconnected);
    EXPECT_EQ(receiver.try_recv_all(batch).error(), RecvError::Disconnected);
}

TEST(ChannelBatch, TakesWhatIsQueuedAfterWhatTheBatchHolds) {
    auto [sender, receiver] = make_channel<int>();
    Receiver<int>::Batch batch;
    EXPECT_EQ(receiver.try_recv_all(batch).error(), RecvError::Empty);
    EXPECT_EQ(receiver.recv_all_until(batch, Clock::now() + 1ms).error(), RecvError::Timeout);
    EXPECT_TRUE(batch.empty());

    sender.send(1);
    sender.send(2);
    batch.push_back(0);
    EXPECT_EQ(receiver.try_recv_all(batch).value(), 2u);
    EXPECT_EQ(batch, (Receiver<int>::Batch{0, 1, 2}));
    // The single-value receives see the same queue.
    sender.send(3);
    sender.send(4);
    EXPECT_EQ(receiver.try_recv().value(), 3);
    batch.clear();
    EXPECT_EQ(receiver.recv_all(batch).value(), 1u);
    EXPECT_EQ(batch, (Receiver<int>::Batch{4}));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(5));
}

TEST(ChannelReceiveUntil, StopLeavesTheRestQueuedInOrder) {
    auto [sender, receiver] = make_channel<int>();
    for (int i = 1; i <= 5; ++i) sender.send(i);
    std::vector<int> seen;
    const auto end = receiver.receive_until(Clock::now() + kPatience, [&](int&& value) {
        seen.push_back(value);
        return value == 3 ? Flow::Stop : Flow::Continue;
    });
    EXPECT_EQ(end, ReceiveEnd::Stopped);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    sender.send(6);
    Receiver<int>::Batch rest;
    receiver.try_recv_all(rest);
    EXPECT_EQ(rest, (Receiver<int>::Batch{4, 5, 6}));
}

TEST(ChannelReceiveUntil, HandsOverEverythingThenSaysWhyItEnded) {
    auto [sender, receiver] = make_channel<int>();
    // Nothing arrives: the deadline ends it.
    EXPECT_EQ(receiver.receive_until(Clock::now() + 5ms, [](int&&) { return Flow::Continue; }),
              ReceiveEnd::Deadline);
    // A deadline already past hands nothing over, even with values queued.
    sender.send(1);
    int calls = 0;
    const auto count = [&](int&&) {
        ++calls;
        return Flow::Continue;
    };
    EXPECT_EQ(receiver.receive_until(Clock::now() - 1ms, count), ReceiveEnd::Deadline);
    EXPECT_EQ(calls, 0);
    // The senders end on another thread: every value first, then Disconnected.
    std::thread producer([s = std::move(sender)] {
        for (int i = 2; i <= 1000; ++i) s.send(i);
    });
    std::vector<int> seen;
    const auto end = receiver.receive_until(Clock::now() + kPatience, [&](int&& value) {
        seen.push_back(value);
        return Flow::Continue;
    });
    producer.join();
    EXPECT_EQ(end, ReceiveEnd::Disconnected);
    ASSERT_EQ(seen.size(), 1000u);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i) + 1);
}

// A send wakes the receiver only when it waits: a ping-pong over two channels, where each
// side blocks until the other sends, hangs (and fails on the bound) if one wake-up is lost.
TEST(ChannelWakeUp, NoWakeUpIsLostBetweenWaitingThreads) {
    auto [ping, pings] = make_channel<int>();
    auto [pong, pongs] = make_channel<int>();
    constexpr int kRounds = 2000;
    std::thread echo([pings = std::move(pings), pong = std::move(pong)]() mutable {
        Receiver<int>::Batch batch;
        while (pings.recv_all_until(batch, Clock::now() + kPatience)) {
            for (const int value : batch) pong.send(value);
            batch.clear();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.send(i);
        auto back = pongs.recv_timeout(kPatience);
        ASSERT_TRUE(back) << "round " << i;
        ASSERT_EQ(*back, i);
    }
    { auto last = std::move(ping); }
    echo.join();
    // The echo's sender went with its thread.
    EXPECT_EQ(pongs.recv().error(), RecvError::Disconnected);
}

TEST(ChannelWakeUp, TheLastSenderEndingWakesABlockedBatchReceive) {
    auto [sender, receiver] = make_channel<int>();
    std::thread stream([s = std::move(sender)]() mutable {
        s.send(7);
        auto last = std::move(s);
    });
    Receiver<int>::Batch batch;
    std::vector<int> seen;
    std::expected<std::size_t, RecvError> taken;
    while ((taken = receiver.recv_all(batch))) {
        seen.insert(seen.end(), batch.begin(), batch.end());
        batch.clear();
    }
    stream.join();
    EXPECT_EQ(taken.error(), RecvError::Disconnected);
    EXPECT_EQ(seen, (std::vector<int>{7}));
}

}  // namespace
}  // namespace tarnwick
