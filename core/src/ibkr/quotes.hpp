// IBKR quotes: one TWS market-data subscription per symbol, and a thread per subscription
// that turns its ticks into PriceUpdate events on the session's event stream.
//
// How the handle reaches the stream: IbkrStreamer::start hands the feed a weak reference to
// the event sender owned by the position polling thread. Quotes subscribed before the start
// wait (their ticks queue in the subscription) and are attached then; quotes subscribed
// later start at once. Once the polling thread has ended the reference is gone and no new
// quote thread starts, so the feed never keeps the event channel open by itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker.hpp"
#include "tws/client.hpp"

namespace tarnwick::ibkr {

class QuoteFeed {
public:
    // Asks TWS for delayed data where the account has no live subscription (once per feed, so
    // once per connection), then subscribes every symbol not subscribed yet. Fails on the
    // first request that cannot be written; the symbols before it stay subscribed.
    Result<void> subscribe(tws::Client& client, const std::vector<std::string>& symbols);
    // After TWS lost its market data (1101): stops every subscription and makes it again,
    // the market-data type first. Fails like subscribe.
    Result<void> renew(tws::Client& client);

    // From now on quotes go to `events` for as long as it lives.
    void attach(std::weak_ptr<const Sender<BrokerEvent>> events);

private:
    using Line = std::pair<std::string, tws::Subscription<tws::MarketDataUpdate>>;

    // Called with mutex_ held.
    Result<void> subscribe_locked(tws::Client& client, const std::vector<std::string>& symbols);
    Result<void> deliver(Line line);

    // Serialises subscribe, renew and attach; held while requests are written, never while
    // waiting for TWS. Guards everything below.
    std::mutex mutex_;
    bool type_requested_ = false;
    // Every symbol subscribed, with the means to stop its subscription.
    std::map<std::string, std::shared_ptr<tws::SubscriptionControl>> lines_;
    std::vector<Line> waiting_;
    std::optional<std::weak_ptr<const Sender<BrokerEvent>>> events_;
};

// Sends a PriceUpdate for every tick that carries a bid, ask, last, volume or trade time,
// until the subscription ends (TWS refused it, or the connection is gone) or the receiver
// is gone. Notices and refusals are logged with the symbol.
void stream_quotes(const std::string& symbol, tws::Subscription<tws::MarketDataUpdate> ticks,
                   const Sender<BrokerEvent>& events);

}  // namespace tarnwick::ibkr
