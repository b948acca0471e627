// The typed request of an action as the JSON text the journal keeps: every field the request
// carries, by its field name, in declared order; absent values null, enumerations by their wire
// names ("BUY", "LIMIT", "DAY"), the answer limit in milliseconds.
#pragma once

#include <string>

#include "order_request.hpp"
#include "trading/position_actions.hpp"

namespace tarnwick::trading {

// {"symbol", "side", "quantity", "type", "limit_price", "stop_price", "tif",
//  "position_effect", "instrument_id", "client_order_id", "account_id", "answer_limit_ms"}
std::string request_json(const OrderRequest& request);

// {"position_code", "symbol", "client_order_id", "account_id", "answer_limit_ms"}
std::string request_json(const PositionClose& request);

// {"account_id", "order_id", "answer_limit_ms"}
std::string request_json(const CancelRequest& request);

// What send_close sends for the plan: the platform's close by position code, or the opposite
// order, under the plan's client order id.
std::string request_json(const ClosePlan& plan);

}  // namespace tarnwick::trading
