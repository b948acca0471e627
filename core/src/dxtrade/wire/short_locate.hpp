// Short-locate wire records and their conversion into ShortLocateRequest, with the two
// status tables the platform's messages use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types.hpp"

namespace tarnwick::dxtrade {

// One element of a SHORT_LOCATE_ORDER body.
struct ShortLocateOrderWire {
    std::int64_t orderId = 0;
    std::string accountId;
    std::string accountCode;
    std::int64_t createdTime = 0;
    std::string state;
    std::string symbol;
    std::int64_t requestedQuantity = 0;
    std::int64_t offerQuantity = 0;
    std::int64_t filledQuantity = 0;
    double offerPrice = 0.0;
    double fillPrice = 0.0;
    double totalPrice = 0.0;
    std::string provider;
    std::int64_t expiresIn = 0;
    std::optional<std::string> rejectReason;
};

// The body of SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST.
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requestedQuantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime;
    std::optional<std::int64_t> createdTime;
    std::optional<std::string> message;
};

// SHORT_LOCATE_ORDER "state" -> status.
ShortLocateStatus status_from_order_state(std::string_view state);
// SHORT_LOCATE_UPDATE (and kin) "status" -> status.
ShortLocateStatus status_from_update_status(std::string_view status);

// `now` is the timestamp text used when the platform gave no creation time.
ShortLocateRequest to_request(const ShortLocateOrderWire& wire, const std::string& now);
// None when the body carries neither "id" nor "requestId".
std::optional<ShortLocateRequest> to_request(const ShortLocateUpdateBody& body,
                                             const std::string& now);

}  // namespace tarnwick::dxtrade
