/*
 * Supplies the default behaviour of the broker operations that a connector may leave out.
 * Subscriptions and order history requests succeed without doing anything, queries return empty
 * results, and short locate calls fail with an error.
 */
#include "broker.hpp"

namespace tarnwick {

namespace {
// Shared by the three short locate defaults so they report the same error; unlike a subscription,
// an ignored locate must not look like success.
std::unexpected<Error> short_locate_unsupported() {
    return fail(Error::http("Short locate not supported"));
}
}  // namespace

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) const { return {}; }

Result<void> BrokerHandle::subscribe_depth(const std::vector<std::string>&,
                                           const std::vector<std::string>&) const {
    return {};
}

Result<void> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                                 const std::vector<std::string>&) const {
    return {};
}

// An empty list here is a success, so a caller cannot tell it from an account without positions.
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

Result<std::optional<OrderEstimate>> BrokerHandle::estimate_order(
    const std::string&, const std::string&, double, const std::string&, std::optional<double>,
    std::optional<double>, const std::string&, const std::optional<std::string>&,
    const std::optional<std::string>&) const {
    // The empty optional is a successful result, which keeps having no estimate distinct from a
    // failed request.
    return std::nullopt;
}

}  // namespace tarnwick
