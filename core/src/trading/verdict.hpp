// The broker's verdict on an order, a cancel or a close, decided from the event stream: one
// place, for both brokers, as a pure function of the events. Only events about our own order
// count: it is known by the client order id sent, the order id the broker's answer gave, or
// the ids the order carried once seen — never by its symbol and side.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"

namespace tarnwick::trading {

enum class Outcome { working, filled, rejected, cancelled, closed, unconfirmed, unknown };

// "working", "filled", "rejected", "cancelled", "closed", "unconfirmed", "unknown".
std::string_view outcome_name(Outcome outcome);

// What an order's status says, whichever broker wrote it.
enum class OrderState { working, filled, rejected, cancelled };
OrderState classify(const Order& order);

// What was sent and how to recognise the broker's answer to it.
struct Expectation {
    enum class Action { place, cancel, close };
    Action action = Action::place;
    // Orders and Positions events of another account are not about this action (an empty
    // account id on either side matches).
    std::string account_id;
    // close: the position closed (a flat position in it answers a close).
    std::string symbol;
    // place: a market order is followed past "working" until it fills (or the wait ends).
    bool market = false;
    // place, close: the client order id sent, and the broker's id for the order once the
    // answer to the request named it.
    std::string client_order_id;
    std::optional<std::string> order_id;
    // cancel: the order being cancelled.
    Order target;
};

struct Verdict {
    Outcome outcome = Outcome::unconfirmed;
    // The order the verdict is about, as last seen.
    std::optional<Order> order;
    std::optional<std::string> reason;
    // Nothing later can change the outcome (a later rejection message may still add its
    // reason).
    bool final = false;
    // Rejections that named an order by a key not yet known to be ours (the rejection can
    // come before the order's own update): judged again once our order is seen.
    std::vector<event::OrderRejection> held_rejections;

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The verdict after one more event.
Verdict observe(const Expectation& expected, Verdict so_far, const BrokerEvent& event);

// The verdict after a complete list of the account's pending orders, fetched from the broker
// (for a broker whose events carry single orders).
Verdict observe_pending(const Expectation& expected, Verdict so_far,
                        const std::vector<Order>& pending);

// The verdict after a sequence of events.
Verdict judge(const Expectation& expected, std::span<const BrokerEvent> events);

// The process exit status: 0 done or working, 1 rejected or not done, 3 no verdict.
int exit_status(Expectation::Action action, const Verdict& verdict);

// Every id the order is known by (orderId, orderChainId).
std::vector<std::string> order_ids(const Order& order);

}  // namespace tarnwick::trading
