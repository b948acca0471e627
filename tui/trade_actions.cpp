/*
 * Builds the order, cancel and close actions by asking the trading rules for a plan and wrapping
 * it, with a description, in a deferred call. Everything that can be refused from the state is
 * refused while building, before a request goes out. The client order id and the account are also
 * settled then, so what is later sent is what was described.
 */
#include "tui/trade_actions.hpp"

#include <fmt/format.h>

#include <vector>

#include "trading/execution.hpp"
#include "trading/position_actions.hpp"
#include "tui/format.hpp"

namespace tarnwick::tui {

namespace {

// "BUY 1 AAPL LIMIT 190.35", "SELL 10 AAPL MARKET" (the front end sends no stop orders).
std::string order_text(const OrderRequest& ticket) {
    std::string text =
        fmt::format("{} {} {} {}", wire_name(ticket.side), quantity_text(ticket.quantity),
                    ticket.symbol, wire_name(ticket.type));
    // Only a request that carries a limit price shows one; a market order ends at its type.
    if (ticket.limit_price) text += " " + price_text(*ticket.limit_price);
    return text;
}

// "order 9001 (BUY MSFT WORKING)"
std::string order_name(const Order& order, std::string_view id) {
    return fmt::format("order {} ({} {} {})", id, order.side.value_or("?"),
                       order.instrument.value_or("?"), order.status.value_or("?"));
}

}  // namespace

TradeAction order_action(OrderRequest request, const BrokerHandle& handle, const AppState& state) {
    // The id is fixed here and not in the lambda, so running the same action again repeats the
    // same id.
    request.client_order_id = trading::unique_client_order_id(handle, state);
    request.account_id = state.current_account_id();
    // Must be made before the request is moved into the lambda.
    std::string description = order_text(request);
    return {std::move(description),
            [request = std::move(request)](const BrokerHandle& h) { return h.place(request); }};
}

std::expected<TradeAction, std::string> cancel_action(const AppState& state,
                                                      const Capabilities& capabilities,
                                                      const std::string& order_id) {
    const std::string account = state.current_account_id().value_or("");
    auto plan = trading::plan_cancel(state.orders, order_id, account, capabilities);
    if (!plan) return std::unexpected(plan.error().text());
    // Braced initialisers are evaluated left to right, so the description reads the plan before
    // the capture moves it away.
    return TradeAction{"cancel " + order_name(plan->order, order_id),
                       [account, plan = std::move(*plan)](const BrokerHandle& handle) {
                           return trading::send_cancel(handle, account, plan);
                       }};
}

std::expected<TradeAction, std::string> close_action(const AppState& state,
                                                     const BrokerHandle& handle,
                                                     const std::string& symbol, bool half,
                                                     bool cancel_armed) {
    auto plan = trading::plan_close(state.positions, symbol, half, handle.capabilities());
    if (!plan) return std::unexpected(plan.error().text());
    plan->client_order_id = trading::unique_client_order_id(handle, state);
    // A close by position code has no order to print, so it names the quantity held; otherwise the
    // text is that of the closing order, such as "SELL 10 AAPL MARKET to close".
    std::string description =
        std::holds_alternative<trading::CloseByPositionCode>(plan->how)
            ? fmt::format("close the position {} {}", symbol, quantity_text(plan->held))
            : order_text(std::get<trading::CloseByOrder>(plan->how).request) + " to close";
    const std::string account = state.current_account_id().value_or("");
    std::vector<trading::CancelPlan> cancels;
    std::string named;
    // Stays empty without `cancel_armed`, which makes the loop below and the extra description
    // text drop out.
    const std::vector<Order> armed =
        cancel_armed ? trading::working_orders_in(state, symbol) : std::vector<Order>{};
    for (const Order& order : armed) {
        auto cancel = trading::plan_cancel(state.orders, order.orderId.value_or(""), account,
                                           handle.capabilities());
        // One order that cannot be cancelled refuses the whole close while nothing has been sent
        // yet.
        if (!cancel) return std::unexpected(cancel.error().text());
        named += (named.empty() ? "" : ", ") + order_name(order, order.orderId.value_or("?"));
        cancels.push_back(std::move(*cancel));
    }
    if (!cancels.empty()) description += ", cancelling first " + named;
    return TradeAction{std::move(description),
                       [account, cancels = std::move(cancels),
                        plan = std::move(*plan)](const BrokerHandle& h) -> Result<OrderAck> {
                           // The cancels go out before the close, in the order they were named.
                           // The first failure is returned and the close is not sent; cancels that
                           // succeeded before it are not undone.
                           for (const auto& cancel : cancels) {
                               if (auto done = trading::send_cancel(h, account, cancel); !done)
                                   return done;
                           }
                           return trading::send_close(h, plan);
                       }};
}

}  // namespace tarnwick::tui
