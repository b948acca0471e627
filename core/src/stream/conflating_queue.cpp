/*
 * Producers append events under the mutex and wake the consumer, which takes the whole vector in
 * one swap. An index maps each market-data key to the position of its newest queued event, so a
 * merge finds its target without a search. Those positions stay valid because the vector only
 * grows between takes, and a take empties the vector and the index under the same lock.
 */
#include "stream/conflating_queue.hpp"

#include "state.hpp"

namespace tarnwick::stream {

namespace {

// The key of a market-data event ("6:AAPL"), empty for events that are never merged.
std::string market_data_key(const BrokerEvent& event) {
    const std::string* symbol = nullptr;
    if (const auto* price = std::get_if<event::PriceUpdate>(&event)) symbol = &price->quote.symbol;
    if (const auto* depth = std::get_if<event::DepthUpdate>(&event)) symbol = &depth->symbol;
    if (const auto* trade = std::get_if<event::TimeAndSale>(&event)) symbol = &trade->symbol;
    if (symbol == nullptr) return {};
    return std::to_string(event.index()) + ":" + *symbol;
}

// The newer update merged into the one queued: quotes field by field, the rest replaced.
void merge_into(BrokerEvent& queued, BrokerEvent&& newer) {
    // Both events hold the same alternative, since the key starts with the variant index, so
    // std::get cannot throw here.
    if (auto* held = std::get_if<event::PriceUpdate>(&queued)) {
        merge_quote(held->quote, std::get<event::PriceUpdate>(newer).quote);
        return;
    }
    queued = std::move(newer);
}

}  // namespace

void ConflatingQueue::push_locked(BrokerEvent&& event) {
    std::string key = market_data_key(event);
    if (key.empty()) {
        queue_.push_back(std::move(event));
        return;
    }
    // The size before the push is the slot a new key's event will get. With 4096 events waiting, a
    // second "6:AAPL" merges into its slot, while a first event for another symbol is still
    // appended.
    const auto [at, inserted] = market_data_at_.try_emplace(std::move(key), queue_.size());
    if (!inserted && queue_.size() >= kLagging) {
        merge_into(queue_[at->second], std::move(event));
        ++conflated_;
        return;
    }
    // A repeated key below the limit is queued again, and the index moves to the newer copy so
    // that later merges never land in an older one.
    at->second = queue_.size();
    queue_.push_back(std::move(event));
}

void ConflatingQueue::push(BrokerEvent event) {
    {
        std::lock_guard lock(mutex_);
        push_locked(std::move(event));
    }
    ready_.notify_one();
}

void ConflatingQueue::push_all(std::vector<BrokerEvent>& batch) {
    {
        std::lock_guard lock(mutex_);
        for (BrokerEvent& event : batch) push_locked(std::move(event));
    }
    batch.clear();
    ready_.notify_one();
}

void ConflatingQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

ConflatingQueue::Taken ConflatingQueue::take_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
    Taken taken;
    taken.events.swap(queue_);
    market_data_at_.clear();
    taken.conflated = conflated_;
    conflated_ = 0;
    // The take that drains the last events still reports false; the next one reports true without
    // waiting.
    taken.closed = closed_ && taken.events.empty();
    return taken;
}

}  // namespace tarnwick::stream
