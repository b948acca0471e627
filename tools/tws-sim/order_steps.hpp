// The scripted answers about orders: the "$name" substitution of request fields into steps,
// the built-in answers to placeOrder and cancelOrder, and the steps the order faults add.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/tws-sim/faults.hpp"

namespace tws_sim {

// The step with every string value "$name" replaced by the request field `name`.
nlohmann::json substitute(const nlohmann::json& step, const nlohmann::ordered_json& fields);

// The built-in answer to a placeOrder: the order echoed (with its account and orderRef) as an
// open order, then its status, both PreSubmitted. Uses "$name" placeholders.
const nlohmann::json& default_place_order_replies();
// The built-in answer to a cancelOrder: orderStatus Cancelled, then notice 202.
const nlohmann::json& default_cancel_replies();

// The order a placeOrder put in the book when TWS took it without answering: its open order,
// Submitted, with the request's fields filled in.
nlohmann::json working_order(const nlohmann::ordered_json& request);
// Its status, Submitted with nothing filled.
nlohmann::json working_status(const nlohmann::ordered_json& request);

// What the faults send right after a placeOrder, before its own answer: another order's
// rejection (reject_other_order), another order's fill (fill_other_order); empty without them.
nlohmann::json other_order_steps(const Faults& faults, const nlohmann::ordered_json& request);

// The answer to a cancel that TWS takes and never confirms: orderStatus PendingCancel.
nlohmann::json unconfirmed_cancel_steps();

}  // namespace tws_sim
