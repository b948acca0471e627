// The handle a supervised session hands out: one object for the session's whole life, whatever
// connection is current. Orders, cancels and closes go through only while the connection is
// ready and are refused at once otherwise ("not connected to the broker (reconnecting,
// attempt 3, next in 4 s)"), nothing queued to be sent later; subscriptions are kept for every
// reconnect to replay; lookups go to the current connection.
//
// Threads: every operation may be called from any thread; the shared link is guarded by its
// mutex, never held during a broker call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "broker.hpp"
#include "supervisor/link_state.hpp"
#include "supervisor/subscriptions.hpp"

namespace tarnwick::supervisor {

// What the supervisor and its gated handle share.
struct Link {
    std::mutex mutex;
    std::shared_ptr<BrokerHandle> current;  // null while not connected
    LinkStatus status;
    Subscriptions subscriptions;
    // The last time the status was set, for the "next in N s" of a refusal.
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    // Ends the session: set once, wakes the supervisor's waits.
    std::atomic<bool> stopping{false};
    std::condition_variable wake;

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping.store(true);
        }
        wake.notify_all();
    }
};

// "reconnecting, attempt 3, next in 4 s", with the wait counted from `since` to now.
std::string describe_now(const LinkStatus& status, std::chrono::steady_clock::time_point since);

class GatedHandle final : public BrokerHandle {
public:
    GatedHandle(std::shared_ptr<Link> link, const Capabilities& capabilities,
                std::string broker_name);

    const Capabilities& capabilities() const override { return capabilities_; }
    std::string new_client_order_id() const override;
    Result<OrderAck> place(const OrderRequest& request) const override;
    Result<std::optional<OrderEstimate>> estimate(const OrderRequest& request) const override;
    Result<OrderAck> close(const PositionClose& request) const override;
    Result<OrderAck> cancel(const CancelRequest& request) const override;
    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    std::optional<double> stop_price, const std::string& tif,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) const override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) const override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) const override;
    Result<Instrument> get_instrument_info(const std::string& symbol) const override;
    Result<void> switch_account(const std::string& account_id) const override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
    Result<void> subscribe_depth(const std::vector<std::string>& symbols_to_add,
                                 const std::vector<std::string>& symbols_to_remove) const override;
    Result<void> subscribe_timeandsale(
        const std::vector<std::string>& symbols_to_add,
        const std::vector<std::string>& symbols_to_remove) const override;
    Result<std::vector<Position>> get_positions() const override;
    Result<std::vector<Order>> get_orders() const override;
    std::string_view broker_name() const override { return broker_name_; }
    Result<void> request_order_history(std::int64_t from, std::int64_t to) const override;
    Result<void> request_short_locate(const std::string& symbol,
                                      std::int64_t quantity) const override;
    Result<void> accept_short_locate(const std::string& id) const override;
    Result<void> decline_short_locate(const std::string& id) const override;
    // Ends the supervised session.
    void disconnect() const override;

private:
    // The current connection's handle when it is ready for orders, else why not.
    Result<std::shared_ptr<BrokerHandle>> ready() const;
    // The current connection's handle, ready or not (lookups work while broker_disconnected).
    Result<std::shared_ptr<BrokerHandle>> connected() const;

    std::shared_ptr<Link> link_;
    const Capabilities& capabilities_;
    const std::string broker_name_;
};

}  // namespace tarnwick::supervisor
