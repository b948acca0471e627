/*
 * Turns TWS market-data subscriptions into price events. Each new symbol leaves its control in
 * lines_, and its ticks go through deliver, which parks them in waiting_ until attach has supplied
 * a sender and otherwise starts a detached thread running stream_quotes. The mutex covers this
 * bookkeeping only; the threads work on what they were handed and never touch the feed.
 */
#include "ibkr/quotes.hpp"

#include <fmt/format.h>

#include <thread>

#include "ibkr/mappings.hpp"
#include "support/debug.hpp"

namespace tarnwick::ibkr {

Result<void> QuoteFeed::subscribe(tws::Client& client, const std::vector<std::string>& symbols) {
    std::lock_guard lock(mutex_);
    return subscribe_locked(client, symbols);
}

Result<void> QuoteFeed::renew(tws::Client& client) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> symbols;
    // The names are gathered before the map is emptied because subscribe_locked skips whatever
    // lines_ still holds; without the clear nothing would be requested again.
    for (const auto& [symbol, line] : lines_) {
        line->cancel();
        symbols.push_back(symbol);
    }
    lines_.clear();
    waiting_.clear();
    type_requested_ = false;
    return subscribe_locked(client, symbols);
}

Result<void> QuoteFeed::subscribe_locked(tws::Client& client,
                                         const std::vector<std::string>& symbols) {
    for (const std::string& symbol : symbols) {
        if (lines_.contains(symbol)) continue;
        if (!type_requested_) {
            if (auto sent = client.request_market_data_type(tws::MarketDataKind::Delayed); !sent) {
                return fail(Error::config("Failed to request market data for " + symbol + ": " +
                                          sent.error().display()));
            }
            // Set only after a successful write, so a failed request is tried again by the next
            // call.
            type_requested_ = true;
        }
        auto ticks = client.market_data(tws::Contract::stock(symbol));
        if (!ticks) {
            return fail(Error::config("Failed to request market data for " + symbol + ": " +
                                      ticks.error().display()));
        }
        // The control is taken before the ticks move away, which lets renew cancel a line whose
        // subscription a thread already owns.
        lines_.emplace(symbol, ticks->control());
        if (auto started = deliver({symbol, std::move(*ticks)}); !started) return started;
    }
    return {};
}

void QuoteFeed::attach(std::weak_ptr<const Sender<BrokerEvent>> events) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
    std::vector<Line> waiting = std::move(waiting_);
    waiting_.clear();
    for (Line& line : waiting) (void)deliver(std::move(line));
}

Result<void> QuoteFeed::deliver(Line line) {
    // An empty optional means no sender yet, so the line waits; an expired reference means the
    // stream is over.
    if (!events_) {
        waiting_.push_back(std::move(line));
        return {};
    }
    const std::shared_ptr<const Sender<BrokerEvent>> events = events_->lock();
    if (!events) return fail(Error::config("IBKR event stream has ended; no quotes can arrive"));
    // The thread copies the sender, not the shared_ptr, so running quote threads do not keep the
    // weak reference alive.
    std::thread([events = *events, symbol = std::move(line.first),
                 ticks = std::move(line.second)]() mutable {
        stream_quotes(symbol, std::move(ticks), events);
    }).detach();
    return {};
}

void stream_quotes(const std::string& symbol, tws::Subscription<tws::MarketDataUpdate> ticks,
                   const Sender<BrokerEvent>& events) {
    while (auto update = ticks.next()) {
        if (const auto* notice = std::get_if<tws::ErrorNotice>(&*update)) {
            diag_line(fmt::format("[ibkr] market data for {}: TWS notice {}: {}", symbol,
                                  notice->errorCode, notice->errorString));
            continue;
        }
        auto quote = quote_from_tick(symbol, *update);
        // A tick without a quote is skipped before send, so a lost receiver is noticed only at the
        // next usable tick.
        if (quote && !events.send(event::PriceUpdate{std::move(*quote)})) return;
    }
    if (const auto failure = ticks.failure()) {
        diag_line(fmt::format("[ibkr] market data for {} refused: TWS error {}: {}", symbol,
                              failure->errorCode, failure->errorString));
    }
}

}  // namespace tarnwick::ibkr
