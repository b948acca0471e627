// The IBKR side of BrokerHandle: the shared TWS API client slot, the current account and
// the shutdown flag the streaming threads watch.
//
// Threads: every operation may be called from any number of threads at once (the caller and
// the streaming threads share the handle). `client_mutex_` guards only the client slot (taken,
// copied or emptied under it; no network call while it is held); `account_mutex_` (readers and
// one writer) guards `account_id_`; `placed_mutex_` guards the symbols of placed orders (it is
// taken briefly while the client writes an order, so that the id is known before TWS can
// answer); `shutdown_` is an atomic flag; the quote feed has its own lock (see QuoteFeed). TWS
// requests always run outside these locks.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "broker.hpp"
#include "ibkr/quotes.hpp"
#include "timings.hpp"
#include "tws/client.hpp"

namespace tarnwick::ibkr {

// What an IBKR connection can do (the same for every session).
const Capabilities& capabilities();

class IbkrHandle : public BrokerHandle {
public:
    IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::Client> client,
               std::string account_id, const Timings& timings);

    // A reference of its own to the client, or "IBKR client disconnected" once disconnected.
    Result<std::shared_ptr<tws::Client>> client() const;
    std::string account_id() const;
    const Timings& timings() const { return timings_; }
    // What a reconnect carries over: the client id this connection used, and its order ids
    // (so that the next connection's ids lie above every id this one used or saw). Both stay
    // readable after disconnect.
    int client_id() const { return client_id_; }
    const std::shared_ptr<tws::OrderIds>& order_ids() const { return order_ids_; }

    // Order entry and lookups (order_entry.cpp).
    const Capabilities& capabilities() const override;
    // "tw-" and a fresh UUID; it goes out as the order's reference (orderRef).
    std::string new_client_order_id() const override;
    // Market and limit orders, to the request's account (absent or empty: the current one),
    // with the client order id as the order reference; the answer carries the order id placed.
    // Returns once the order is written (it waits for no answer). A failure is
    // Error::Delivery::not_sent only when the order provably did not leave (refused before
    // sending, disconnected, nothing of it written); otherwise maybe_sent.
    Result<OrderAck> place(const OrderRequest& request) const override;
    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    std::optional<double> stop_price, const std::string& tif,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) const override;
    // The symbol of an order placed through this handle, for TWS messages that name the order
    // by its id alone (a refusal that comes before any open order).
    std::optional<std::string> placed_symbol(int order_id) const;
    // Sends TWS's cancel and waits at most the request's answer limit (absent:
    // Timings::cancel_wait) for the order's Cancelled status; the answer names the order id.
    // Not confirmed in time, or the connection ended first: "Cancel of order N not confirmed
    // ..." marked maybe_sent. Send failures are marked like place's.
    Result<OrderAck> cancel(const CancelRequest& request) const override;
    // cancel with the fixed wait Timings::cancel_wait; answers "Order N cancelled".
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) const override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) const override;
    Result<Instrument> get_instrument_info(const std::string& symbol) const override;

    // Takes effect for later orders that name no account, position fetches and order events
    // whose order names no account; the P&L stream stays on the account chosen at connect.
    Result<void> switch_account(const std::string& account_id) const override;
    // Subscribes TWS market data for each symbol not subscribed yet; the quotes arrive as
    // PriceUpdate events once the streamer has started (see QuoteFeed).
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
    // Called by IbkrStreamer::start with the sender its position polling thread owns.
    void attach_event_stream(std::weak_ptr<const Sender<BrokerEvent>> events) const;
    Result<std::vector<Position>> get_positions() const override;
    // The open orders of every managed account, each naming its account.
    Result<std::vector<Order>> get_orders() const override;
    // The executions since `epoch_ms` (every client and managed account; TWS keeps today's),
    // each order once (orders_from_executions in fills.hpp), judged against a fresh snapshot of
    // the open orders. Fails when either cannot be read whole.
    Result<std::vector<Order>> fills_since(std::int64_t epoch_ms) const override;
    // After TWS lost its market data (1101): the quote subscriptions are made again.
    Result<void> renew_quotes() const;
    std::string_view broker_name() const override { return "ibkr"; }
    // Sets the shutdown flag and drops the handle's client reference; the connection closes
    // once the streaming threads let go of theirs. Does not wait for them.
    void disconnect() const override;

private:
    const Timings timings_;
    const int client_id_;
    const std::shared_ptr<tws::OrderIds> order_ids_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    mutable std::mutex client_mutex_;
    mutable std::shared_ptr<tws::Client> client_;
    mutable std::shared_mutex account_mutex_;
    mutable std::string account_id_;
    mutable QuoteFeed quotes_;
    mutable std::mutex placed_mutex_;
    mutable std::unordered_map<int, std::string> placed_symbols_;
};

}  // namespace tarnwick::ibkr
