#include "dxtrade/wire/short_locate.hpp"

namespace tarnwick::dxtrade {

ShortLocateStatus status_from_order_state(std::string_view state) {
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
        return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;  // PRICE_INQUIRED and anything unknown
}

ShortLocateStatus status_from_update_status(std::string_view status) {
    if (status == "QUOTED" || status == "OFFER" || status == "AVAILABLE")
        return ShortLocateStatus::Quoted;
    if (status == "ACCEPTED" || status == "FILLED" || status == "CONFIRMED")
        return ShortLocateStatus::Accepted;
    if (status == "DECLINED" || status == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (status == "EXPIRED" || status == "TIMEOUT") return ShortLocateStatus::Expired;
    if (status == "FAILED" || status == "REJECTED" || status == "ERROR")
        return ShortLocateStatus::Failed;
    return ShortLocateStatus::Pending;  // PENDING, SUBMITTED, PROCESSING and anything unknown
}

ShortLocateRequest to_request(const ShortLocateOrderWire& wire, const std::string& now) {
    ShortLocateRequest request;
    request.id = std::to_string(wire.orderId);
    request.symbol = wire.symbol;
    request.destination = wire.provider;
    request.createdTime = wire.createdTime > 0 ? epoch_ms_to_iso(wire.createdTime) : now;
    if (wire.offerQuantity > 0) {
        request.quote =
            ShortLocateQuote{wire.expiresIn > 0 ? epoch_ms_to_iso(wire.expiresIn) : std::string(),
                             wire.offerQuantity, wire.offerPrice, wire.totalPrice};
    }
    request.requestedQuantity = wire.requestedQuantity;
    request.status = status_from_order_state(wire.state);
    return request;
}

std::optional<ShortLocateRequest> to_request(const ShortLocateUpdateBody& body,
                                             const std::string& now) {
    const auto& id = body.id ? body.id : body.requestId;
    if (!id) return std::nullopt;
    ShortLocateRequest request;
    request.id = *id;
    request.symbol = body.symbol.value_or("");
    request.destination = body.destination.value_or("");
    request.requestedQuantity = body.requestedQuantity.value_or(body.quantity.value_or(0));
    request.status =
        body.status ? status_from_update_status(*body.status) : ShortLocateStatus::Pending;
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        ShortLocateQuote quote;
        quote.quantity = body.availableQuantity.value_or(request.requestedQuantity);
        quote.ratePerShare = body.ratePerShare.value_or(body.rate.value_or(0.0));
        quote.totalCost =
            body.totalCost.value_or(static_cast<double>(quote.quantity) * quote.ratePerShare);
        if (body.expiresAt) {
            quote.expiresAt = *body.expiresAt;
        } else if (body.expirationTime) {
            quote.expiresAt = epoch_ms_to_iso(*body.expirationTime);
        }
        request.quote = std::move(quote);
    }
    request.createdTime = body.createdTime ? epoch_ms_to_iso(*body.createdTime) : now;
    return request;
}

}  // namespace tarnwick::dxtrade
