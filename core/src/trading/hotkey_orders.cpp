/*
 * Turns a press of a buy or sell hotkey into a priced limit order or a refusal text, without
 * sending anything. hotkey_context gathers quote, tick and account from the state at one moment,
 * and plan_limit_order decides from that context and the hotkey alone. Its checks run in a fixed
 * order and the first that fails supplies the text, with live_refusal ahead of quantity and price.
 */
#include "trading/hotkey_orders.hpp"

#include <fmt/format.h>

#include <cmath>

#include "support/debug.hpp"

namespace tarnwick::trading {

namespace {

// The price on the instrument's tick when it is known; otherwise without the binary noise
// of the sum (190.3 + 0.05 is 190.35000000000002).
double clean_price(double price, std::optional<double> increment) {
    if (increment && std::isfinite(*increment) && *increment > 0) {
        // With a tick of 0.25, 10.27 is 41.08 ticks, rounds to 41 and gives 10.25.
        price = std::round(price / *increment) * *increment;
    }
    // Multiplying by the tick can bring binary noise back, so a tick price is rounded to eight
    // decimals as well.
    constexpr double kScale = 1e8;
    return std::round(price * kScale) / kScale;
}

}  // namespace

// The context points into `state` for quote and account, so it must not outlive them or be kept
// across changes to the state.
HotkeyContext hotkey_context(const AppState& state, const std::string& symbol, bool allow_live,
                             std::chrono::steady_clock::time_point now) {
    HotkeyContext context;
    context.symbol = symbol;
    if (auto quote = state.quotes.find(symbol); quote != state.quotes.end()) {
        context.quote = &quote->second;
    }
    if (auto received = state.quote_received.find(symbol); received != state.quote_received.end()) {
        context.quote_age = now - received->second;
    }
    for (const Instrument& instrument : state.instruments) {
        if (instrument.symbol == symbol) context.price_increment = instrument.priceIncrement;
    }
    context.account = state.current_account ? &*state.current_account : nullptr;
    context.allow_live = allow_live;
    return context;
}

std::optional<std::string> live_refusal(const Account* account, bool allow_live) {
    if (account == nullptr) return "no account is selected";
    // Anything but an explicit true in paperMoney is treated as live.
    if (account->paperMoney == true || allow_live) return std::nullopt;
    return fmt::format("{} is a live account and allow_live is false", account->id);
}

std::expected<OrderRequest, std::string> plan_limit_order(const LimitHotkey& hotkey,
                                                          const HotkeyContext& context) {
    const bool buy = hotkey.side == Side::buy;
    if (context.symbol.empty()) return std::unexpected("no symbol is selected");
    if (auto refusal = live_refusal(context.account, context.allow_live)) {
        return std::unexpected(*refusal);
    }
    if (!hotkey.quantity) return std::unexpected("the hotkey has no quantity");
    if (!std::isfinite(*hotkey.quantity) || *hotkey.quantity <= 0) {
        return std::unexpected(
            fmt::format("the hotkey's quantity {} is not above zero", *hotkey.quantity));
    }
    const double offset = hotkey.price_offset.value_or(0.0);
    if (!std::isfinite(offset)) return std::unexpected("the hotkey's price_offset is not a number");

    // A buy takes the ask and a sell the bid; a missing quote and a missing side both end in the
    // refusal below.
    const std::optional<double> side_price =
        context.quote ? (buy ? context.quote->ask : context.quote->bid) : std::nullopt;
    if (!side_price || !std::isfinite(*side_price)) {
        return std::unexpected(fmt::format("no {} for {}", buy ? "ask" : "bid", context.symbol));
    }
    if (!context.quote_age) {
        return std::unexpected(fmt::format("no quote time known for {}", context.symbol));
    }
    // A quote exactly kQuoteMaxAge old still passes.
    if (*context.quote_age > kQuoteMaxAge) {
        return std::unexpected(fmt::format("the quote for {} is older than {} s", context.symbol,
                                           kQuoteMaxAge.count()));
    }
    const double price =
        clean_price(buy ? *side_price + offset : *side_price - offset, context.price_increment);
    // Checked after rounding, because a sell offset or the tick can bring the price to zero: 0.10
    // on a tick of 0.25 rounds to 0.
    if (price <= 0) {
        return std::unexpected(
            fmt::format("the limit price {} is not above zero", debug::display_f64(price)));
    }
    OrderRequest ticket;
    ticket.symbol = context.symbol;
    ticket.side = buy ? Side::buy : Side::sell;
    ticket.quantity = *hotkey.quantity;
    ticket.type = OrderType::limit;
    ticket.limit_price = price;
    ticket.tif = TimeInForce::day;
    return ticket;
}

}  // namespace tarnwick::trading
