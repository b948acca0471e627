/*
 * Supplies the behaviour a connector inherits when it does not override an optional operation.
 * Subscriptions and the history request succeed without doing anything, queries return empty
 * results, and short locates and closing by position code are refused with an error. Cancelling is
 * the one default that does real work, by going through the connector's own cancel_order.
 */
#include "broker.hpp"

#include <fmt/format.h>

namespace tarnwick {

namespace {
std::unexpected<Error> short_locate_unsupported() {
    return fail(Error::http("Short locate not supported"));
}
}  // namespace

namespace event {
// The switch has no default branch, so a compiler can warn when a new kind is not handled.
std::string_view to_string(LinkNotice::Kind kind) {
    switch (kind) {
        case LinkNotice::Kind::stalled:
            return "stalled";
        case LinkNotice::Kind::broker_lost:
            return "broker_lost";
        case LinkNotice::Kind::broker_restored_data_lost:
            return "broker_restored_data_lost";
        case LinkNotice::Kind::broker_restored_data_kept:
            return "broker_restored_data_kept";
        case LinkNotice::Kind::farm_broken:
            return "farm_broken";
        case LinkNotice::Kind::farm_ok:
            return "farm_ok";
    }
    // Reached only by a value outside the enumeration.
    return "stalled";
}
}  // namespace event

// Success here means only that nothing failed; a connector that keeps this default has subscribed
// to nothing.
Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) const { return {}; }

Result<void> BrokerHandle::subscribe_depth(const std::vector<std::string>&,
                                           const std::vector<std::string>&) const {
    return {};
}

Result<void> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                                 const std::vector<std::string>&) const {
    return {};
}

// An empty list from this default does not show that the account holds no positions.
Result<std::vector<Position>> BrokerHandle::get_positions() const {
    return std::vector<Position>{};
}

Result<std::vector<Order>> BrokerHandle::get_orders() const { return std::vector<Order>{}; }

Result<void> BrokerHandle::request_order_history(std::int64_t, std::int64_t) const { return {}; }

Result<void> BrokerHandle::request_short_locate(const std::string&, std::int64_t) const {
    return short_locate_unsupported();
}

Result<void> BrokerHandle::accept_short_locate(const std::string&) const {
    return short_locate_unsupported();
}

Result<void> BrokerHandle::decline_short_locate(const std::string&) const {
    return short_locate_unsupported();
}

Result<std::optional<OrderEstimate>> BrokerHandle::estimate(const OrderRequest&) const {
    return std::nullopt;
}

// The broker's answer text is moved into the ack beside the order id that was asked for; the ack's
// first field stays empty.
Result<OrderAck> BrokerHandle::cancel(const CancelRequest& request) const {
    auto answer = cancel_order(request.account_id, request.order_id);
    if (!answer) return fail(std::move(answer.error()));
    return OrderAck{{}, request.order_id, std::move(*answer)};
}

Result<OrderAck> BrokerHandle::close(const PositionClose&) const {
    return fail(Error::invalid_input(
        fmt::format("{} does not close positions by their position code", capabilities().label)));
}

}  // namespace tarnwick
