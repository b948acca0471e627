// IbkrHandle's order entry and contract lookups: each is one TWS API exchange.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "ibkr/handle.hpp"
#include "ibkr/mappings.hpp"

namespace tarnwick::ibkr {

namespace {

// A signed 32-bit decimal: optional "+" or "-", then digits only.
std::optional<int> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with its sign so that -2147483648 fits.
    std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
    int id = 0;
    auto [end, ec] =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), id);
    if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

Result<std::string> IbkrHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> /*stop_price*/, const std::string& tif,
    const std::optional<std::string>& /*position_effect*/,
    const std::optional<std::string>& /*instrument_id*/) const {
    // Anything but the two exact words is refused rather than guessed at: a mistyped side
    // must never turn into an order in the opposite direction.
    if (side != "BUY" && side != "SELL") {
        return fail(
            Error::invalid_input(fmt::format("Invalid side: {} (expected BUY or SELL)", side)));
    }
    tws::Contract contract = tws::Contract::stock(symbol);
    tws::Order order;
    order.action = side;
    if (order_type == "MARKET") {
        order.orderType = "MKT";
    } else if (order_type == "LIMIT") {
        if (!limit_price) {
            return fail(Error::invalid_input("Limit price required for LIMIT orders"));
        }
        if (!std::isfinite(*limit_price)) {
            return fail(Error::invalid_input(fmt::format("Invalid limit price: {}", *limit_price)));
        }
        order.orderType = "LMT";
        order.lmtPrice = limit_price;
    } else {
        // IBKR orders from here are market or limit orders only.
        return fail(Error::invalid_input("Unsupported order type: " + order_type));
    }
    // TWS would refuse these too, but only after the order went out.
    if (!std::isfinite(quantity) || quantity <= 0.0) {
        return fail(Error::invalid_input(fmt::format("Invalid quantity: {}", quantity)));
    }
    order.totalQuantity = quantity;
    order.tif = tif == "GTC" ? "GTC" : tif == "IOC" ? "IOC" : "DAY";
    order.account = account_id();

    auto client = this->client();
    if (!client) return fail(client.error());
    order.orderId = (*client)->next_order_id();
    {
        // Known before the send: TWS may refuse the order before place_order returns.
        std::lock_guard lock(placed_mutex_);
        placed_symbols_.insert_or_assign(order.orderId, symbol);
    }
    if (auto placed = (*client)->place_order(order.orderId, contract, order); !placed) {
        return fail(Error::config("Failed to place order: " + placed.error().display()));
    }
    return fmt::format("Order {} submitted", order.orderId);
}

std::optional<std::string> IbkrHandle::placed_symbol(int order_id) const {
    std::lock_guard lock(placed_mutex_);
    auto found = placed_symbols_.find(order_id);
    if (found == placed_symbols_.end()) return std::nullopt;
    return found->second;
}

Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) const {
    auto id = parse_order_id(order_id);
    if (!id) return fail(Error::invalid_input("Invalid order ID: " + order_id));
    auto client = this->client();
    if (!client) return fail(client.error());
    auto replies = (*client)->cancel_order(*id);
    if (!replies) {
        return fail(Error::config("Failed to cancel order: " + replies.error().display()));
    }
    // Statuses other than cancelled and notices (e.g. "cannot be cancelled") keep the wait
    // going, so it is bounded: a reply stream that stays open must not block for ever.
    const auto wait = timings_.cancel_wait;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto reply = replies->next_for(deadline - std::chrono::steady_clock::now());
        if (!reply) {
            if (reply.error() == RecvError::Timeout) {
                return fail(
                    Error::config(fmt::format("Cancel of order {} not confirmed within {} s", *id,
                                              std::chrono::duration<double>(wait).count())));
            }
            break;  // the reply stream ended
        }
        if (const auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") break;
        }
    }
    return fmt::format("Order {} cancelled", *id);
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
