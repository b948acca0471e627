/*
 * Splits closing a position and cancelling an order into a plan and a send. The plan functions
 * choose the target from the given positions or orders, make the refusals and contact no broker.
 * The send functions copy the plan into the request the broker handle takes and return its answer.
 * A caller can therefore show a plan, and set a close's client order id, before anything goes out.
 * working_orders_in lists the orders still working in a symbol.
 */
#include "trading/position_actions.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/preview.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::trading {

Result<ClosePlan> plan_close(std::span<const Position> positions, std::string_view symbol,
                             bool half, const Capabilities& capabilities) {
    // Pointers into the caller's span, used only during this call. A position with a missing or
    // zero quantity counts as not open.
    std::vector<const Position*> open;
    for (const Position& position : positions) {
        if (position.symbol == symbol && position.quantity.value_or(0.0) != 0.0) {
            open.push_back(&position);
        }
    }
    if (open.empty()) {
        return fail(
            Error::invalid_input(fmt::format("no open position in {}", quote_value(symbol))));
    }
    if (open.size() > 1) {
        return fail(Error::invalid_input(
            fmt::format("{} positions in {}: close them one by one at the platform", open.size(),
                        quote_value(symbol))));
    }
    const Position& position = *open.front();
    ClosePlan plan;
    plan.symbol = std::string(symbol);
    // The quantity is present and nonzero here, since the filter above let nothing else through.
    // Its sign picks the side: 100 held is closed by a sell, -100 by a buy.
    plan.held = *position.quantity;
    plan.side = plan.held > 0 ? Side::sell : Side::buy;
    // Only a whole close can go by position code; a half always becomes an order. A missing code
    // is refused, with no fallback to an opposite order.
    if (capabilities.close_whole == Capabilities::Close::by_position_code && !half) {
        const std::optional<std::string> code =
            position.positionKey ? position.positionKey->positionCode : std::nullopt;
        if (!code) {
            return fail(Error::invalid_input(fmt::format(
                "the position in {} has no position code to close it by", quote_value(symbol))));
        }
        plan.how = CloseByPositionCode{*code};
        return plan;
    }
    CloseByOrder order;
    order.request.symbol = plan.symbol;
    order.request.side = plan.side;
    // The order's quantity is unsigned, as the side carries the direction. Holding -5, a half is
    // floor(2.5) = 2 to buy; a whole close keeps fractions, so 0.5 goes out as 0.5.
    order.request.quantity = half ? std::floor(std::fabs(plan.held) / 2) : std::fabs(plan.held);
    // Only a half can end up here: holding 1 gives floor(0.5) = 0.
    if (order.request.quantity <= 0.0) {
        return fail(
            Error::invalid_input(fmt::format("half of the position {} {} rounds down to nothing",
                                             symbol, debug::display_f64(plan.held))));
    }
    // Without this capability both fields stay as they were, and the order goes out as an ordinary
    // one on the opposite side.
    if (capabilities.closing_orders) {
        order.request.position_effect = PositionEffect::closing;
        if (position.positionKey) order.request.instrument_id = position.positionKey->instrumentId;
    }
    plan.how = std::move(order);
    return plan;
}

Result<OrderAck> send_close(const BrokerHandle& handle, const ClosePlan& plan,
                            std::optional<std::chrono::milliseconds> answer_limit) {
    if (const auto* by_code = std::get_if<CloseByPositionCode>(&plan.how)) {
        PositionClose close;
        close.position_code = by_code->position_code;
        close.symbol = plan.symbol;
        close.client_order_id = plan.client_order_id;
        close.answer_limit = answer_limit;
        return handle.close(close);
    }
    // Works on a copy, so the plan stays unchanged. The variant has two alternatives, so std::get
    // can't fail once the position code has been ruled out.
    OrderRequest request = std::get<CloseByOrder>(plan.how).request;
    request.client_order_id = plan.client_order_id;
    request.answer_limit = answer_limit;
    return handle.place(request);
}

// Returns copies, which stay usable after `state` changes.
std::vector<Order> working_orders_in(const AppState& state, std::string_view symbol) {
    std::vector<Order> working;
    for (const Order& order : state.orders) {
        if (order.instrument == symbol && classify(order) == OrderState::working) {
            working.push_back(order);
        }
    }
    return working;
}

Result<CancelPlan> plan_cancel(std::span<const Order> orders, std::string_view order_id,
                               const std::string& account_id, const Capabilities& capabilities) {
    for (const Order& order : orders) {
        // An absent id compares unequal to any text, so an order lacking one of its ids can still
        // match by the other.
        if (order.orderId != order_id && order.orderChainId != order_id) continue;
        // Accounts are compared only when both are known; an order without an account, or an empty
        // `account_id`, passes. This comes before the state test, so an order of another account
        // is reported as such even when it is finished.
        if (order.account && !order.account->empty() && !account_id.empty() &&
            *order.account != account_id) {
            return fail(Error::invalid_input(
                fmt::format("order {} belongs to account {}, not to the current account {}",
                            quote_value(order_id), quote_value(*order.account), account_id)));
        }
        if (classify(order) != OrderState::working) {
            return fail(Error::invalid_input(fmt::format("order {} is not pending: {}",
                                                         quote_value(order_id), describe(order))));
        }
        // The id sent may differ from the one typed. For an order with id "42" and chain id "C7",
        // typing either sends "C7" where the connection cancels by chain and "42" elsewhere. When
        // the preferred id is absent the other one is used, and it is present because the order
        // matched by it.
        const std::string cancel_id = capabilities.cancel_by == Capabilities::CancelBy::chain_id
                                          ? order.orderChainId.value_or(order.orderId.value_or(""))
                                          : order.orderId.value_or(std::string(order_id));
        return CancelPlan{order, cancel_id};
    }
    return fail(
        Error::invalid_input(fmt::format("no pending order with id {}", quote_value(order_id))));
}

Result<OrderAck> send_cancel(const BrokerHandle& handle, const std::string& account_id,
                             const CancelPlan& plan,
                             std::optional<std::chrono::milliseconds> answer_limit) {
    // Sends the id chosen in the plan, not the one typed. The account comes from the caller and
    // should be the one given to plan_cancel, which checked the order against it.
    CancelRequest request;
    request.account_id = account_id;
    request.order_id = plan.cancel_id;
    request.answer_limit = answer_limit;
    return handle.cancel(request);
}

}  // namespace tarnwick::trading
