// The request bodies of DXtrade order entry (the order, the position close and the client
// order id they carry) and the platform's error object in their answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "error.hpp"
#include "order_request.hpp"

namespace tarnwick::dxtrade {

// The order given as texts (the nine-argument place_order) as a typed request. Any side but
// exactly "BUY" or "SELL" is refused (a mistyped side must never become an order in the
// other direction), and so is a type, time in force or position effect the platform's
// order form does not have.
Result<OrderRequest> order_request_from_texts(const std::string& symbol, const std::string& side,
                                              double quantity, const std::string& order_type,
                                              std::optional<double> limit_price,
                                              std::optional<double> stop_price,
                                              const std::string& tif,
                                              const std::optional<std::string>& position_effect,
                                              const std::optional<std::string>& instrument_id);

// "gwt-uid-{1000..9999}-{suffix}", the number taken from a fresh random UUID.
std::string client_order_id(std::string_view suffix);
// A fresh version-4 UUID in its 36-character lower-case form.
std::string random_uuid();

// The compact order JSON (members in ascending key order) with the request's client order id
// as its requestId. Fails (InvalidInput) when a text of the request is not UTF-8.
Result<std::string> order_payload(const OrderRequest& request,
                                  const std::optional<std::string>& account_id,
                                  const std::optional<std::string>& default_stock_route);

// The figures of a pre-check answer: absent unless it is a JSON object with a numeric
// "resultingBP" ("estimatedBPEffect" 0 and the day-trader flag false when missing).
std::optional<OrderEstimate> read_pre_check(const std::string& body);

// The platform's error object ({"errorCode": ..., "description": ...}) in an answer body as
// "CODE: description", escaped and cut as shown_text does; absent for any other body (a null
// errorCode included).
std::optional<std::string> platform_error(std::string_view body);

// The compact close-position JSON; the account id is left out when absent.
std::string close_position_payload(const std::optional<std::string>& account_id,
                                   const std::string& position_code, const std::string& symbol,
                                   const std::string& request_id);

}  // namespace tarnwick::dxtrade
