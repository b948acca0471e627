// The request bodies of DXtrade order entry: the order, the position close and the client
// order id they carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker.hpp"
#include "error.hpp"

namespace tarnwick::dxtrade {

struct OrderRequest {
    std::string symbol;
    std::string side;
    double quantity = 0.0;
    std::string order_type;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string tif;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
};

// "gwt-uid-{1000..9999}-{suffix}", the number taken from a fresh random UUID.
std::string client_order_id(std::string_view suffix);
// A fresh version-4 UUID in its 36-character lower-case form.
std::string random_uuid();

// The compact order JSON (members in ascending key order). Fails for a side other than
// "BUY" or "SELL": any other text could turn into an order in the wrong direction.
Result<std::string> order_payload(const OrderRequest& request,
                                  const std::optional<std::string>& account_id,
                                  const std::optional<std::string>& default_stock_route,
                                  const std::string& request_id);

// The figures of a pre-check answer: absent unless it is a JSON object with a numeric
// "resultingBP" ("estimatedBPEffect" 0 and the day-trader flag false when missing).
std::optional<OrderEstimate> read_pre_check(const std::string& body);

// The compact close-position JSON; the account id is left out when absent.
std::string close_position_payload(const std::optional<std::string>& account_id,
                                   const std::string& position_code, const std::string& symbol,
                                   const std::string& request_id);

}  // namespace tarnwick::dxtrade
