// IbkrHandle's order entry and contract lookups: each is one TWS API exchange.
#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <charconv>
#include <cmath>

#include "ibkr/handle.hpp"
#include "ibkr/mappings.hpp"
#include "support/decimal.hpp"

namespace tarnwick::ibkr {

namespace {

// Waits at most `wait` for TWS to report the order cancelled. Statuses other than cancelled
// and notices (e.g. "cannot be cancelled") keep the wait going, so it is bounded: a reply
// stream that stays open must not block for ever. The cancel went out, so every failure is
// maybe_sent.
Result<void> await_cancelled(tws::Subscription<tws::OrderUpdate>& replies, int id,
                             std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto reply = replies.next_for(deadline - std::chrono::steady_clock::now());
        if (!reply) {
            const std::string text =
                reply.error() == RecvError::Timeout
                    ? fmt::format("Cancel of order {} not confirmed within {} s", id,
                                  std::chrono::duration<double>(wait).count())
                    : fmt::format(
                          "Cancel of order {} not confirmed: the connection to "
                          "TWS/Gateway ended",
                          id);
            return fail(Error::config(text).with_delivery(Error::Delivery::maybe_sent));
        }
        if (const auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") return {};
        }
    }
}

}  // namespace

const Capabilities& capabilities() {
    static constexpr OrderType kTypes[] = {OrderType::market, OrderType::limit};
    static constexpr Capabilities kIbkr{
        .label = "IBKR",
        .order_types = kTypes,
        .times_in_force = kTimesInForce,
        .close_whole = Capabilities::Close::by_opposite_order,
        .cancel_by = Capabilities::CancelBy::order_id,
        .order_events = Capabilities::OrderEvents::single_orders,
    };
    return kIbkr;
}

const Capabilities& IbkrHandle::capabilities() const { return ibkr::capabilities(); }

std::string IbkrHandle::new_client_order_id() const {
    thread_local boost::uuids::random_generator generator;
    return "tw-" + boost::uuids::to_string(generator());
}

Result<OrderAck> IbkrHandle::place(const OrderRequest& request) const {
    tws::Contract contract = tws::Contract::stock(request.symbol);
    tws::Order order;
    order.action = std::string(wire_name(request.side));
    if (request.type == OrderType::market) {
        order.orderType = "MKT";
    } else if (request.type == OrderType::limit) {
        if (!request.limit_price) {
            return fail(Error::invalid_input("Limit price required for LIMIT orders"));
        }
        if (!std::isfinite(*request.limit_price)) {
            return fail(
                Error::invalid_input(fmt::format("Invalid limit price: {}", *request.limit_price)));
        }
        order.orderType = "LMT";
        order.lmtPrice = request.limit_price;
    } else {
        return fail(Error::invalid_input(
            fmt::format("Unsupported order type: {}", wire_name(request.type))));
    }
    // TWS would refuse these too, but only after the order went out.
    if (!std::isfinite(request.quantity) || request.quantity <= 0.0) {
        return fail(Error::invalid_input(fmt::format("Invalid quantity: {}", request.quantity)));
    }
    order.totalQuantity = request.quantity;
    order.tif = std::string(wire_name(request.tif));
    // The account the caller chose (the one its preview showed), else the current one.
    order.account =
        request.account_id && !request.account_id->empty() ? *request.account_id : account_id();
    const std::string client_order_id =
        request.client_order_id.empty() ? new_client_order_id() : request.client_order_id;
    order.orderRef = client_order_id;

    auto client = this->client();
    if (!client) return fail(client.error());
    auto placed = (*client)->place_next_order(contract, order, [&](int order_id) {
        // Known before the send: TWS may refuse the order before place returns.
        std::lock_guard lock(placed_mutex_);
        placed_symbols_.insert_or_assign(order_id, request.symbol);
    });
    if (!placed) {
        return fail(Error::config("Failed to place order: " + placed.error().display())
                        .with_delivery(placed.error().delivery()));
    }
    // Nothing is waited for here: TWS's answers reach the event stream.
    return OrderAck{client_order_id, std::to_string(*placed),
                    fmt::format("Order {} submitted", *placed)};
}

Result<std::string> IbkrHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> stop_price, const std::string& tif,
    const std::optional<std::string>& /*position_effect*/,
    const std::optional<std::string>& /*instrument_id*/) const {
    // Anything but the two exact words is refused rather than guessed at: a mistyped side
    // must never turn into an order in the opposite direction.
    const auto typed_side = side_from_wire(side);
    if (!typed_side) {
        return fail(
            Error::invalid_input(fmt::format("Invalid side: {} (expected BUY or SELL)", side)));
    }
    const auto type = order_type_from_wire(order_type);
    if (!type) return fail(Error::invalid_input("Unsupported order type: " + order_type));
    OrderRequest request;
    request.symbol = symbol;
    request.side = *typed_side;
    request.quantity = quantity;
    request.type = *type;
    request.limit_price = limit_price;
    request.stop_price = stop_price;
    // TWS's own default for a time in force it is not given.
    request.tif = tif_from_wire(tif).value_or(TimeInForce::day);
    auto ack = place(request);
    if (!ack) return fail(std::move(ack.error()));
    return std::move(ack->answer);
}

std::optional<std::string> IbkrHandle::placed_symbol(int order_id) const {
    std::lock_guard lock(placed_mutex_);
    auto found = placed_symbols_.find(order_id);
    if (found == placed_symbols_.end()) return std::nullopt;
    return found->second;
}

Result<std::string> IbkrHandle::cancel_order(const std::string& account_id,
                                             const std::string& order_id) const {
    CancelRequest request;
    request.account_id = account_id;
    request.order_id = order_id;
    auto cancelled = cancel(request);
    if (!cancelled) return fail(std::move(cancelled.error()));
    return std::move(cancelled->answer);
}

Result<OrderAck> IbkrHandle::cancel(const CancelRequest& request) const {
    // TWS cancels by order id alone; the account is not part of the request.
    auto id = decimal::parse_signed<int>(request.order_id);
    if (!id) return fail(Error::invalid_input("Invalid order ID: " + request.order_id));
    auto client = this->client();
    if (!client) return fail(client.error());
    auto replies = (*client)->cancel_order(*id);
    if (!replies) {
        return fail(Error::config("Failed to cancel order: " + replies.error().display())
                        .with_delivery(replies.error().delivery()));
    }
    const auto wait = request.answer_limit.value_or(timings_.cancel_wait);
    if (auto confirmed = await_cancelled(*replies, *id, wait); !confirmed) {
        return fail(std::move(confirmed.error()));
    }
    OrderAck ack;
    ack.order_id = std::to_string(*id);
    ack.answer = fmt::format("Order {} cancelled", *id);
    return ack;
}

Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) const {
    return fail(Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) const {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto descriptions = (*client)->matching_symbols(query, timings_.request_limit);
    if (!descriptions) {
        return fail(Error::config("Symbol search failed: " + descriptions.error().display()));
    }
    std::vector<SymbolSuggest> suggestions;
    suggestions.reserve(descriptions->size());
    for (const auto& description : *descriptions) {
        suggestions.push_back(suggest_from_ibkr(description));
    }
    return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) const {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto details =
        (*client)->contract_details(tws::Contract::stock(symbol), timings_.request_limit);
    if (!details) {
        return fail(Error::config("Contract details failed: " + details.error().display()));
    }
    if (details->empty()) return fail(Error::config("No contract found for " + symbol));
    return instrument_from_ibkr(details->front());
}

}  // namespace tarnwick::ibkr
