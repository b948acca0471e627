/*
 * Writes each typed request as one JSON object, chaining its fields onto a writer that fills a
 * local string. A close plan has no layout of its own: it is first turned into the request it
 * stands for and then handed to the overload for that type, so both ways of closing read like
 * directly sent requests.
 */
#include "trading/journal_request.hpp"

#include <optional>

#include "support/json_writer.hpp"

namespace tarnwick::trading {

namespace {

// Five seconds becomes 5000. No limit stays nullopt, which keeps it distinct from a limit of 0.
std::optional<std::int64_t> milliseconds(const std::optional<std::chrono::milliseconds>& limit) {
    if (!limit) return std::nullopt;
    return static_cast<std::int64_t>(limit->count());
}

// wire_name needs a plain value, so the optional is opened here and an absent one passed on as
// absent.
template <class Enum>
std::optional<std::string_view> wire_name_of(const std::optional<Enum>& value) {
    if (!value) return std::nullopt;
    return wire_name(*value);
}

}  // namespace

std::string request_json(const OrderRequest& request) {
    std::string text;
    json_out::Writer out(text);
    out.begin_object()
        .field("symbol", request.symbol)
        .field("side", wire_name(request.side))
        .field("quantity", request.quantity)
        .field("type", wire_name(request.type))
        .field("limit_price", request.limit_price)
        .field("stop_price", request.stop_price)
        .field("tif", wire_name(request.tif))
        .field("position_effect", wire_name_of(request.position_effect))
        .field("instrument_id", request.instrument_id)
        .field("client_order_id", request.client_order_id)
        .field("account_id", request.account_id)
        .field("answer_limit_ms", milliseconds(request.answer_limit))
        .end_object();
    return text;
}

std::string request_json(const PositionClose& request) {
    std::string text;
    json_out::Writer out(text);
    out.begin_object()
        .field("position_code", request.position_code)
        .field("symbol", request.symbol)
        .field("client_order_id", request.client_order_id)
        .field("account_id", request.account_id)
        .field("answer_limit_ms", milliseconds(request.answer_limit))
        .end_object();
    return text;
}

std::string request_json(const CancelRequest& request) {
    std::string text;
    json_out::Writer out(text);
    out.begin_object()
        .field("account_id", request.account_id)
        .field("order_id", request.order_id)
        .field("answer_limit_ms", milliseconds(request.answer_limit))
        .end_object();
    return text;
}

std::string request_json(const ClosePlan& plan) {
    // Only these three fields come from the plan; the account id and answer limit keep the
    // defaults of PositionClose.
    if (const auto* by_code = std::get_if<CloseByPositionCode>(&plan.how)) {
        PositionClose close;
        close.position_code = by_code->position_code;
        close.symbol = plan.symbol;
        close.client_order_id = plan.client_order_id;
        return request_json(close);
    }
    // Works on a copy, so the plan is left as it was. The plan's client order id replaces whatever
    // id the embedded request carried.
    OrderRequest request = std::get<CloseByOrder>(plan.how).request;
    request.client_order_id = plan.client_order_id;
    return request_json(request);
}

}  // namespace tarnwick::trading
