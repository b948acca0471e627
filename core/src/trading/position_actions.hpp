// What a close or a cancel sends, decided from the account's positions and orders before
// anything goes out: one set of rules for the close and cancel commands and the terminal
// front end.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker.hpp"
#include "error.hpp"
#include "state.hpp"

namespace tarnwick::trading {

// The whole position, closed at the platform by its position code (DXtrade).
struct CloseByPositionCode {
    std::string position_code;

    friend bool operator==(const CloseByPositionCode&, const CloseByPositionCode&) = default;
};

// An opposite market order. Where the connection marks closing orders it is a CLOSING
// order for the position's instrument, so that it can only reduce the position, never open
// one on the other side.
struct CloseByOrder {
    OrderRequest request;

    friend bool operator==(const CloseByOrder&, const CloseByOrder&) = default;
};

struct ClosePlan {
    std::string symbol;
    double held = 0.0;       // the position's quantity, negative when short
    Side side = Side::sell;  // the side of what goes out
    std::variant<CloseByPositionCode, CloseByOrder> how;
    // Set before the close is sent: the id the broker's answers name it by.
    std::string client_order_id;

    friend bool operator==(const ClosePlan&, const ClosePlan&) = default;
};

// Closing the one open position in `symbol` (half of it, rounded down to a whole unit, with
// `half`). The whole position goes through the platform's close where the connection closes
// by position code; half of it, and every close elsewhere, is an opposite market order.
// Refused (an InvalidInput error whose text
// is a clause for the user, "no open position in \"AAPL\"") when there is no open position in
// the symbol, several of them, no position code for the platform's close, or half rounds
// down to nothing.
Result<ClosePlan> plan_close(std::span<const Position> positions, std::string_view symbol,
                             bool half, const Capabilities& capabilities);

// Sends the close the plan describes, under its client order id (a fresh one when empty),
// its own answer wait bounded by `answer_limit` when given.
Result<OrderAck> send_close(const BrokerHandle& handle, const ClosePlan& plan,
                            std::optional<std::chrono::milliseconds> answer_limit = {});

// The working orders in `symbol`: what stays armed after its position is closed.
std::vector<Order> working_orders_in(const AppState& state, std::string_view symbol);

struct CancelPlan {
    Order order;
    std::string cancel_id;  // the order's chain id or its own id, as the connection cancels

    friend bool operator==(const CancelPlan&, const CancelPlan&) = default;
};

// Cancelling the order known by `order_id` (its id or chain id). Refused (an InvalidInput
// error whose text is a clause for the user) when there is no such order, it is no longer
// working, or it names an account other than `account_id`.
Result<CancelPlan> plan_cancel(std::span<const Order> orders, std::string_view order_id,
                               const std::string& account_id, const Capabilities& capabilities);

// Sends the cancel for the account; the answer names the id cancelled.
Result<OrderAck> send_cancel(const BrokerHandle& handle, const std::string& account_id,
                             const CancelPlan& plan,
                             std::optional<std::chrono::milliseconds> answer_limit = {});

}  // namespace tarnwick::trading
