/*
 * Runs each broker request on a client reference copied out of the shared slot, so a disconnect on
 * another thread cannot destroy the client in mid-call. Quote requests go on to the quote feed,
 * and positions, orders and executions are fetched under the time limits fixed at construction.
 * Once disconnect has emptied the slot, later requests fail at that first step, while the account
 * id can still be read and changed.
 */
#include "ibkr/handle.hpp"

#include "ibkr/fills.hpp"
#include "ibkr/snapshots.hpp"
#include "support/debug.hpp"
#include "tws/encode.hpp"

namespace tarnwick::ibkr {

// `client` must not be null. Its id and order ids are read before it is moved into the slot:
// members initialise in declaration order, so `client_` has to stay declared after those two.
IbkrHandle::IbkrHandle(std::shared_ptr<std::atomic<bool>> shutdown,
                       std::shared_ptr<tws::Client> client, std::string account_id,
                       const Timings& timings)
    : timings_(timings),
      client_id_(client->client_id()),
      order_ids_(client->order_ids()),
      shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_id_(std::move(account_id)) {}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(Error::config("IBKR client disconnected"));
    return client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

Result<void> IbkrHandle::switch_account(const std::string& account_id) const {
    std::unique_lock lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) const {
    auto client = this->client();
    if (!client) return fail(client.error());
    return quotes_.subscribe(**client, symbols);
}

Result<void> IbkrHandle::renew_quotes() const {
    auto client = this->client();
    if (!client) return fail(client.error());
    return quotes_.renew(**client);
}

void IbkrHandle::attach_event_stream(std::weak_ptr<const Sender<BrokerEvent>> events) const {
    quotes_.attach(std::move(events));
}

Result<std::vector<Position>> IbkrHandle::get_positions() const {
    auto client = this->client();
    if (!client) return fail(client.error());
    // The account id is copied once here, so a switch during the fetch affects the next call, not
    // this one.
    return fetch_positions(**client, account_id(), timings_.snapshot_limit);
}

Result<std::vector<Order>> IbkrHandle::get_orders() const {
    auto client = this->client();
    if (!client) return fail(client.error());
    return fetch_open_orders(**client, timings_.snapshot_limit);
}

Result<std::vector<Order>> IbkrHandle::fills_since(std::int64_t epoch_ms) const {
    auto client = this->client();
    if (!client) return fail(client.error());
    tws::ExecutionFilter filter;
    filter.time = tws::encode::execution_filter_time(epoch_ms);
    auto executions = (*client)->executions(filter, timings_.request_limit);
    if (!executions) {
        return fail(
            Error::config("Failed to fetch the executions: " + executions.error().display()));
    }
    // Without executions there is nothing to judge, so the open-order request is spared.
    if (executions->empty()) return std::vector<Order>{};
    auto open = read_open_orders(**client, timings_.snapshot_limit);
    if (!open) return fail(open.error());
    return orders_from_executions(*executions, *open);
}

void IbkrHandle::disconnect() const {
    diag_line("[ibkr] disconnect: setting shutdown flag");
    // Set before the client goes, so a streaming thread woken by the closing connection already
    // finds the flag set.
    shutdown_->store(true);
    std::shared_ptr<tws::Client> dropped;
    {
        // A repeated call finds the slot empty and takes the else branch below.
        std::lock_guard lock(client_mutex_);
        dropped = std::move(client_);
        client_.reset();
    }
    if (dropped) {
        // Released outside the lock: the last reference closes the connection.
        dropped.reset();
        diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        diag_line("[ibkr] disconnect: client already gone");
    }
}

}  // namespace tarnwick::ibkr
