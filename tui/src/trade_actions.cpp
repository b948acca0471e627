/*
 * Builds the limit order, cancel and close actions as a text for the user paired with a deferred
 * broker call. Nothing is sent while an action is built: the lookups in the state happen first and
 * give an error text when nothing matches. Each lambda captures its values by copy, so it no
 * longer depends on the plan or the state when it is finally run with a broker handle.
 */
#include "trade_actions.hpp"

#include <fmt/format.h>

#include <cmath>

#include "format.hpp"

namespace tarnwick::tui {

TradeAction limit_order_action(const LimitPlan& plan) {
    const char* side = plan.buy ? "BUY" : "SELL";
    return {fmt::format("{} {} {} LIMIT {}", side, quantity_text(plan.quantity), plan.symbol,
                        price_text(plan.limit_price)),
            [plan, side](const BrokerHandle& handle) {
                // Capturing `side` copies only a pointer, which is enough because it points at a
                // string literal.
                return handle.place_order(plan.symbol, side, plan.quantity, "LIMIT",
                                          plan.limit_price, std::nullopt, "DAY", std::nullopt,
                                          std::nullopt);
            }};
}

std::expected<TradeAction, std::string> cancel_action(const AppState& state, BrokerType broker,
                                                      const std::string& order_id) {
    for (const Order& order : state.orders) {
        if (order.orderId != order_id) continue;
        const std::string account = state.current_account_id().value_or("");
        // On dxtrade the cancel goes out under the order's chain id, or under the order id when it
        // has none. The description names the order id in both cases.
        const std::string cancel_id =
            broker == BrokerType::dxtrade ? order.orderChainId.value_or(order_id) : order_id;
        return TradeAction{
            fmt::format("cancel order {} ({} {} {})", order_id, order.side.value_or("?"),
                        order.instrument.value_or("?"), order.status.value_or("?")),
            [account, cancel_id](const BrokerHandle& handle) {
                return handle.cancel_order(account, cancel_id);
            }};
    }
    return std::unexpected(fmt::format("no pending order {}", order_id));
}

std::expected<TradeAction, std::string> close_action(const AppState& state, BrokerType broker,
                                                     const std::string& symbol, bool half) {
    for (const Position& position : state.positions) {
        // A row without a quantity, or with zero, is passed over, so a flat position ends in the
        // "no open position" error.
        if (position.symbol != symbol || position.quantity.value_or(0.0) == 0.0) continue;
        const double held = *position.quantity;
        // A whole close on dxtrade goes by position code. The call carries no quantity, so a half
        // close takes the market order path below, as does a position without a code.
        if (broker == BrokerType::dxtrade && !half && position.positionKey &&
            position.positionKey->positionCode) {
            const std::string code = *position.positionKey->positionCode;
            return TradeAction{fmt::format("close the position {} {}", symbol, quantity_text(held)),
                               [code, symbol](const BrokerHandle& handle) {
                                   return handle.close_position(code, symbol);
                               }};
        }
        // Half is rounded down to whole units: 5 held gives 2, and 1 held gives 0, which is
        // refused on the next line.
        const double quantity = half ? std::floor(std::fabs(held) / 2) : std::fabs(held);
        if (quantity <= 0) return std::unexpected("half of the position rounds down to nothing");
        // The closing order takes the opposite side: a long of 10 is sold, a short of -10 is
        // bought back.
        const char* side = held > 0 ? "SELL" : "BUY";
        return TradeAction{
            fmt::format("{} {} {} MARKET to close", side, quantity_text(quantity), symbol),
            [symbol, side, quantity](const BrokerHandle& handle) {
                return handle.place_order(symbol, side, quantity, "MARKET", std::nullopt,
                                          std::nullopt, "DAY", std::nullopt, std::nullopt);
            }};
    }
    return std::unexpected(fmt::format("no open position in {}", symbol));
}

}  // namespace tarnwick::tui
