// The queue between an event stream and a consumer that may fall behind (a terminal, a pipe
// read slowly, a client of the session service): bounded by conflation. Once the consumer
// lags (kLagging events wait), market data of one symbol is merged into the newest update
// queued for it (quotes field by field, a depth book or a time-and-sale print replaced) and
// counted; orders, positions, accounts, metrics, rejections and every other event are never
// dropped. A consumer that keeps up sees every event as it came.
//
// Threads: any number of producers push, one consumer takes; every call locks briefly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker.hpp"

namespace tarnwick::stream {

class ConflatingQueue {
public:
    // Events waiting before market data starts to merge: about a megabyte.
    static constexpr std::size_t kLagging = 4096;

    struct Taken {
        std::vector<BrokerEvent> events;
        // Market-data updates merged into others since the last take.
        std::uint64_t conflated = 0;
        // The stream has ended and nothing is left.
        bool closed = false;
    };

    void push(BrokerEvent event);
    // Every event of the batch, which is left empty.
    void push_all(std::vector<BrokerEvent>& batch);
    // No more events will come; a take returns what is left, then `closed`.
    void close();

    // Everything queued, waiting until something is or `deadline` passes.
    Taken take_until(std::chrono::steady_clock::time_point deadline);

private:
    void push_locked(BrokerEvent&& event);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<BrokerEvent> queue_;
    // Where each symbol's market data stands in `queue_`, by event kind and symbol.
    std::unordered_map<std::string, std::size_t> market_data_at_;
    std::uint64_t conflated_ = 0;
    bool closed_ = false;
};

}  // namespace tarnwick::stream
