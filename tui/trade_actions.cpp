#include "tui/trade_actions.hpp"

#include <fmt/format.h>

#include "tui/format.hpp"
#include "trading/position_actions.hpp"

namespace tarnwick::tui {

namespace {


// "BUY 1 AAPL LIMIT 190.35", "SELL 10 AAPL MARKET" (the front end sends no stop orders).
std::string order_text(const trading::OrderTicket& ticket) {
    std::string text =
        fmt::format("{} {} {} {}", trading::side_text(ticket.side), quantity_text(ticket.quantity),
                    ticket.symbol, trading::type_text(ticket.type));
    if (ticket.limit_price) text += " " + price_text(*ticket.limit_price);
    return text;
}

}  // namespace

TradeAction order_action(const trading::OrderTicket& ticket) {
    return {order_text(ticket),
            [ticket](const BrokerHandle& handle) { return trading::place(handle, ticket); }};
}

std::expected<TradeAction, std::string> cancel_action(const AppState& state, BrokerType broker,
                                                      const std::string& order_id) {
    auto plan = trading::plan_cancel(state.orders, order_id, broker);
    if (!plan) return std::unexpected(plan.error().text());
    const Order& order = plan->order;
    return TradeAction{
        fmt::format("cancel order {} ({} {} {})", order_id, order.side.value_or("?"),
                    order.instrument.value_or("?"), order.status.value_or("?")),
        [account = state.current_account_id().value_or(""), plan = std::move(*plan)](
            const BrokerHandle& handle) { return trading::send_cancel(handle, account, plan); }};
}

std::expected<TradeAction, std::string> close_action(const AppState& state, BrokerType broker,
                                                     const std::string& symbol, bool half) {
    auto plan = trading::plan_close(state.positions, symbol, half, broker);
    if (!plan) return std::unexpected(plan.error().text());
    std::string description =
        std::holds_alternative<trading::CloseByPositionCode>(plan->how)
            ? fmt::format("close the position {} {}", symbol, quantity_text(plan->held))
            : order_text(std::get<trading::CloseByOrder>(plan->how).ticket) + " to close";
    return TradeAction{std::move(description),
                       [plan = std::move(*plan)](const BrokerHandle& handle) {
                           return trading::send_close(handle, plan);
                       }};
}

}  // namespace tarnwick::tui
