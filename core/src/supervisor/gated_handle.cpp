/*
 * Forwards each broker operation to whichever connection is current, with its arguments unchanged.
 * Most operations first pass one of two gates, which copy the shared pointer under the link's
 * mutex and release it before the call. ready() guards placing, closing, cancelling and short
 * locates; connected() asks only for a handle and serves lookups, estimates, account switches and
 * order history. Subscriptions pass no gate: they are recorded in the link first and sent on if a
 * connection exists. A refusal carries text built from the link's status and its age.
 */
#include "supervisor/gated_handle.hpp"

#include <fmt/format.h>

namespace tarnwick::supervisor {

namespace {

Error not_connected(const LinkStatus& status, std::chrono::steady_clock::time_point since) {
    return Error::invalid_input(
        fmt::format("not connected to the broker ({})", describe_now(status, since)));
}

// The answer of a call that gives back an answer text, unwrapped from its acknowledgement.
template <class Call>
Result<std::string> text_of(Result<std::shared_ptr<BrokerHandle>> handle, Call call) {
    // A refusal is passed on and the call never runs. Otherwise the by-value `handle` keeps the
    // connection object alive until the call returns, even if the link drops it meanwhile.
    if (!handle) return fail(std::move(handle.error()));
    return call(**handle);
}

}  // namespace

std::string describe_now(const LinkStatus& status, std::chrono::steady_clock::time_point since) {
    // Works on a copy, so the stored wait stays as it was set and each refusal counts down from
    // the same start.
    LinkStatus now = status;
    if (now.retry_in) {
        const auto passed =
            std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - since);
        // With 5000 ms set and 1200 ms passed, 3800 ms is left, shown as "next in 4 s". Once the
        // wait has run out, as while an attempt is under way, it stays at zero instead of going
        // negative.
        now.retry_in = std::max(*now.retry_in - passed, ms{0});
    }
    return describe(now);
}

// The capabilities are held by reference, so the object passed in must outlive this handle. The
// link is shared and lives as long as any of its holders.
GatedHandle::GatedHandle(std::shared_ptr<Link> link, const Capabilities& capabilities,
                         std::string broker_name)
    : link_(std::move(link)), capabilities_(capabilities), broker_name_(std::move(broker_name)) {}

Result<std::shared_ptr<BrokerHandle>> GatedHandle::ready() const {
    std::lock_guard lock(link_->mutex);
    // The qualified name is needed: inside the class, plain `ready` would find this member instead
    // of the namespace function. The phase and the handle are read under one lock, so they belong
    // to the same moment.
    if (!supervisor::ready(link_->status) || !link_->current) {
        return fail(not_connected(link_->status, link_->since));
    }
    // The returned copy shares ownership, so the caller can use the connection after the lock is
    // gone and a slow broker call holds up nobody waiting for the mutex.
    return link_->current;
}

Result<std::shared_ptr<BrokerHandle>> GatedHandle::connected() const {
    std::lock_guard lock(link_->mutex);
    if (!link_->current) return fail(not_connected(link_->status, link_->since));
    return link_->current;
}

// The return type has no room for an error, so an empty string means there is no current
// connection; callers must not take it for an id.
std::string GatedHandle::new_client_order_id() const {
    auto handle = connected();
    return handle ? (*handle)->new_client_order_id() : std::string{};
}

Result<OrderAck> GatedHandle::place(const OrderRequest& request) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->place(request);
}

// Needs only a current handle, whatever the phase, so an estimate can be asked for while place()
// is refused.
Result<std::optional<OrderEstimate>> GatedHandle::estimate(const OrderRequest& request) const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->estimate(request);
}

Result<OrderAck> GatedHandle::close(const PositionClose& request) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->close(request);
}

Result<OrderAck> GatedHandle::cancel(const CancelRequest& request) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->cancel(request);
}

Result<std::string> GatedHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> stop_price, const std::string& tif,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
    // Capturing by reference is fine because text_of runs the lambda before it returns and never
    // stores it.
    return text_of(ready(), [&](const BrokerHandle& h) {
        return h.place_order(symbol, side, quantity, order_type, limit_price, stop_price, tif,
                             position_effect, instrument_id);
    });
}

Result<std::string> GatedHandle::cancel_order(const std::string& account_id,
                                              const std::string& order_id) const {
    return text_of(ready(),
                   [&](const BrokerHandle& h) { return h.cancel_order(account_id, order_id); });
}

Result<std::string> GatedHandle::close_position(const std::string& position_code,
                                                const std::string& symbol) const {
    return text_of(ready(),
                   [&](const BrokerHandle& h) { return h.close_position(position_code, symbol); });
}

Result<std::vector<SymbolSuggest>> GatedHandle::search_symbol(const std::string& query) const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->search_symbol(query);
}

Result<Instrument> GatedHandle::get_instrument_info(const std::string& symbol) const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->get_instrument_info(symbol);
}

Result<void> GatedHandle::switch_account(const std::string& account_id) const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->switch_account(account_id);
}

// Subscriptions are kept whatever the state: the next connection replays them.
Result<void> GatedHandle::subscribe_quotes(const std::vector<std::string>& symbols) const {
    // The change is recorded and the handle copied under one lock. A connection installed later
    // therefore finds the symbols already in the record, and one installed earlier gets the call
    // directly.
    std::shared_ptr<BrokerHandle> handle;
    {
        std::lock_guard lock(link_->mutex);
        link_->subscriptions.add_quotes(symbols);
        handle = link_->current;
    }
    // Without a connection this reports success, meaning recorded but not yet sent. An error from
    // a live connection is returned, yet the symbols stay in the record.
    return handle ? handle->subscribe_quotes(symbols) : Result<void>{};
}

Result<void> GatedHandle::subscribe_depth(const std::vector<std::string>& symbols_to_add,
                                          const std::vector<std::string>& symbols_to_remove) const {
    std::shared_ptr<BrokerHandle> handle;
    {
        std::lock_guard lock(link_->mutex);
        // Additions and removals are both recorded, even with no connection, so the record follows
        // what the caller last asked for.
        link_->subscriptions.change_depth(symbols_to_add, symbols_to_remove);
        handle = link_->current;
    }
    return handle ? handle->subscribe_depth(symbols_to_add, symbols_to_remove) : Result<void>{};
}

Result<void> GatedHandle::subscribe_timeandsale(
    const std::vector<std::string>& symbols_to_add,
    const std::vector<std::string>& symbols_to_remove) const {
    std::shared_ptr<BrokerHandle> handle;
    {
        std::lock_guard lock(link_->mutex);
        link_->subscriptions.change_time_and_sales(symbols_to_add, symbols_to_remove);
        handle = link_->current;
    }
    return handle ? handle->subscribe_timeandsale(symbols_to_add, symbols_to_remove)
                  : Result<void>{};
}

// With no connection this is an error and not an empty list, so a caller can tell an account
// without positions from one that cannot be read.
Result<std::vector<Position>> GatedHandle::get_positions() const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->get_positions();
}

Result<std::vector<Order>> GatedHandle::get_orders() const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->get_orders();
}

Result<void> GatedHandle::request_order_history(std::int64_t from, std::int64_t to) const {
    auto handle = connected();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->request_order_history(from, to);
}

// Short-locate requests, accepts and declines use the same strict gate as orders; a current handle
// alone is not enough.
Result<void> GatedHandle::request_short_locate(const std::string& symbol,
                                               std::int64_t quantity) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->request_short_locate(symbol, quantity);
}

Result<void> GatedHandle::accept_short_locate(const std::string& id) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->accept_short_locate(id);
}

Result<void> GatedHandle::decline_short_locate(const std::string& id) const {
    auto handle = ready();
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->decline_short_locate(id);
}

// Only signals the end and returns without waiting for the supervisor to finish. stop() sets the
// flag under the mutex, so a thread that checks it under that mutex before sleeping cannot miss
// the wake.
void GatedHandle::disconnect() const { link_->stop(); }

}  // namespace tarnwick::supervisor
