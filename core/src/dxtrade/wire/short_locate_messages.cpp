// Bodies of the short-locate messages: the destinations, the account's locate orders and one
// locate's update.
#include "dxtrade/wire/body_readers.hpp"
#include "dxtrade/wire/short_locate.hpp"

namespace tarnwick::dxtrade {
namespace {
struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
};
}  // namespace
}  // namespace tarnwick::dxtrade

namespace tarnwick::json {

using namespace tarnwick::dxtrade;

template <>
struct RecordFields<ShortLocateDestinationsBody> {
    using T = ShortLocateDestinationsBody;
    static constexpr std::array fields{field<&T::destinationCodes>("destinationCodes")};
};
template <>
struct RecordFields<ShortLocateOrderWire> {
    using T = ShortLocateOrderWire;
    static constexpr std::array fields{
        field<&T::orderId>("orderId", true),
        field<&T::accountId>("accountId"),
        field<&T::accountCode>("accountCode"),
        field<&T::createdTime>("createdTime"),
        field<&T::state>("state"),
        field<&T::symbol>("symbol"),
        field<&T::requestedQuantity>("requestedQuantity"),
        field<&T::offerQuantity>("offerQuantity"),
        field<&T::filledQuantity>("filledQuantity"),
        field<&T::offerPrice>("offerPrice"),
        field<&T::fillPrice>("fillPrice"),
        field<&T::totalPrice>("totalPrice"),
        field<&T::provider>("provider"),
        field<&T::expiresIn>("expiresIn"),
        field<&T::rejectReason>("rejectReason"),
    };
};
template <>
struct RecordFields<ShortLocateUpdateBody> {
    using T = ShortLocateUpdateBody;
    static constexpr std::array fields{
        field<&T::id>("id"),
        field<&T::requestId>("requestId"),
        field<&T::symbol>("symbol"),
        field<&T::requestedQuantity>("requestedQuantity"),
        field<&T::quantity>("quantity"),
        field<&T::destination>("destination"),
        field<&T::status>("status"),
        field<&T::availableQuantity>("availableQuantity"),
        field<&T::rate>("rate"),
        field<&T::ratePerShare>("ratePerShare"),
        field<&T::totalCost>("totalCost"),
        field<&T::expiresAt>("expiresAt"),
        field<&T::expirationTime>("expirationTime"),
        field<&T::createdTime>("createdTime"),
        field<&T::message>("message"),
    };
};

}  // namespace tarnwick::json

namespace tarnwick::dxtrade::branch {

Decoded short_locate_destinations(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<ShortLocateDestinationsBody>(body, "struct ShortLocateDestinationsBody");
    if (!read) {
        failure_line(decoding,
                     "[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ", read.error());
        return std::nullopt;
    }
    return message::ShortLocateDestinations{std::move(read->destinationCodes)};
}

Decoded short_locate_orders(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] SHORT_LOCATE_ORDER raw body: {}", compact_body(envelope)));
    }
    auto read = read_body<std::vector<ShortLocateOrderWire>>(body, "a sequence");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse SHORT_LOCATE_ORDER body: ", read.error());
        return std::nullopt;
    }
    const std::string now = epoch_ms_to_iso(decoding.now_ms());
    message::ShortLocateOrders out;
    out.requests.reserve(read->size());
    for (const auto& wire : *read) out.requests.push_back(to_request(wire, now));
    return out;
}

Decoded short_locate_update(Body& body, const WsEnvelope& envelope, const Decoding& decoding) {
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] {} raw body: {}", envelope.type, compact_body(envelope)));
    }
    auto read = read_body<ShortLocateUpdateBody>(body, "struct ShortLocateUpdateBody");
    if (!read) {
        failure_line(decoding, fmt::format("[ws] Failed to parse {} body: ", envelope.type),
                     read.error());
        return std::nullopt;
    }
    auto request = to_request(*read, epoch_ms_to_iso(decoding.now_ms()));
    if (!request) {
        decoding.line(
            fmt::format("[ws] Failed to convert {} body to ShortLocateRequest", envelope.type));
        return std::nullopt;
    }
    return message::ShortLocateUpdate{std::move(*request)};
}

}  // namespace tarnwick::dxtrade::branch
