#include "tui/trade_actions.hpp"

#include <fmt/format.h>

#include "trading/position_actions.hpp"
#include "tui/format.hpp"

namespace tarnwick::tui {

namespace {

// "BUY 1 AAPL LIMIT 190.35", "SELL 10 AAPL MARKET" (the front end sends no stop orders).
std::string order_text(const OrderRequest& ticket) {
    std::string text =
        fmt::format("{} {} {} {}", wire_name(ticket.side), quantity_text(ticket.quantity),
                    ticket.symbol, wire_name(ticket.type));
    if (ticket.limit_price) text += " " + price_text(*ticket.limit_price);
    return text;
}

}  // namespace

TradeAction order_action(const OrderRequest& ticket) {
    return {order_text(ticket),
            [ticket](const BrokerHandle& handle) { return handle.place(ticket); }};
}

std::expected<TradeAction, std::string> cancel_action(const AppState& state,
                                                      const Capabilities& capabilities,
                                                      const std::string& order_id) {
    auto plan = trading::plan_cancel(state.orders, order_id, capabilities);
    if (!plan) return std::unexpected(plan.error().text());
    const Order& order = plan->order;
    return TradeAction{
        fmt::format("cancel order {} ({} {} {})", order_id, order.side.value_or("?"),
                    order.instrument.value_or("?"), order.status.value_or("?")),
        [account = state.current_account_id().value_or(""), plan = std::move(*plan)](
            const BrokerHandle& handle) { return trading::send_cancel(handle, account, plan); }};
}

std::expected<TradeAction, std::string> close_action(const AppState& state,
                                                     const Capabilities& capabilities,
                                                     const std::string& symbol, bool half) {
    auto plan = trading::plan_close(state.positions, symbol, half, capabilities);
    if (!plan) return std::unexpected(plan.error().text());
    std::string description =
        std::holds_alternative<trading::CloseByPositionCode>(plan->how)
            ? fmt::format("close the position {} {}", symbol, quantity_text(plan->held))
            : order_text(std::get<trading::CloseByOrder>(plan->how).request) + " to close";
    return TradeAction{std::move(description),
                       [plan = std::move(*plan)](const BrokerHandle& handle) {
                           return trading::send_close(handle, plan);
                       }};
}

}  // namespace tarnwick::tui
