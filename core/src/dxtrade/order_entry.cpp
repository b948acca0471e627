/*
 * Turns order requests into DXtrade JSON and sends them through the handle's agent. Placing and
 * estimating share handle_payload, which adds account, route and client order id before
 * order_payload checks the side and serialises. Placing then posts that one body twice, to the
 * pre-check and as the order, while estimating stops at the pre-check and returns its figures.
 * Cancelling puts its ids in the URL, and closing has a smaller body of its own. Failed requests
 * come back as an error Result, except that a failed pre-check does not hold back the order.
 */
#include "dxtrade/order_entry.hpp"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "dxtrade/handle.hpp"
#include "support/debug.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

using nlohmann::json;

// The generator keeps state between calls, so each thread gets its own and no lock is needed.
boost::uuids::uuid fresh_uuid() {
    thread_local boost::uuids::random_generator generator;
    return generator();
}

// The UUID read as a 128-bit big-endian number, modulo 9000, plus 1000.
int uid_number(const boost::uuids::uuid& uuid) {
    unsigned remainder = 0;
    // Reducing after each byte gives the same remainder as dividing the whole number and keeps the
    // intermediate at or below 8999 * 256 + 255 = 2303999. With final bytes 1, 0, 0 and zeros
    // before them, the remainder goes 1, 256, 65536 % 9000 = 2536, and the result is 3536.
    for (const std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
    return static_cast<int>(remainder) + 1000;
}

// A signed 64-bit decimal integer with an optional leading sign, nothing else.
std::optional<std::int64_t> parse_instrument_id(const std::string& text) {
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is taken off first:
    // "+42" and "42" both give 42.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at the first non-digit, so the end check is what rejects "12a"; a
    // value beyond 64 bits is reported through ec.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Whole non-zero quantities go out as integers (saturating), everything else as a float.
json signed_quantity(double quantity, bool sell) {
    // The side alone decides the sign: -5 with BUY becomes 5, and both 5 and -5 with SELL become
    // -5.
    const double magnitude = std::fabs(quantity);
    const double value = sell ? -magnitude : magnitude;
    if (quantity == 0.0 || std::isnan(value) || value != std::trunc(value)) return json(value);
    // As a double this literal rounds to 2^63, one above the largest int64, so the comparisons
    // include equality: casting 2^63 would be undefined behaviour. Infinities pass the
    // whole-number test and end at these limits too.
    constexpr double kLimit = 9223372036854775807.0;
    if (value >= kLimit) return json(std::numeric_limits<std::int64_t>::max());
    if (value <= -kLimit) return json(std::numeric_limits<std::int64_t>::min());
    return json(static_cast<std::int64_t>(value));
}

}  // namespace

std::string random_uuid() { return boost::uuids::to_string(fresh_uuid()); }

std::string client_order_id(std::string_view suffix) {
    return fmt::format("gwt-uid-{}-{}", uid_number(fresh_uuid()), suffix);
}

Result<std::string> order_payload(const OrderRequest& request,
                                  const std::optional<std::string>& account_id,
                                  const std::optional<std::string>& default_stock_route,
                                  const std::string& request_id) {
    if (request.side != "BUY" && request.side != "SELL") {
        return fail(Error::invalid_input(fmt::format(
            "Invalid order side {}: expected \"BUY\" or \"SELL\"", debug::quote(request.side))));
    }
    json leg = {
        {"positionEffect", request.position_effect.value_or("OPENING")},
        {"ratioQuantity", 1},
        {"symbol", request.symbol},
    };
    // An id that does not parse is left out without an error, and the leg then names the
    // instrument by its symbol alone.
    if (request.instrument_id) {
        if (const auto id = parse_instrument_id(*request.instrument_id)) leg["instrumentId"] = *id;
    }
    json order = {
        {"accountId", account_id.value_or("")},
        {"legs", json::array({std::move(leg)})},
        {"orderSide", request.side},
        {"orderType", request.order_type},
        {"quantity", signed_quantity(request.quantity, request.side == "SELL")},
        {"requestId", request_id},
        {"timeInForce", request.tif},
    };
    if (default_stock_route) {
        order["additionalParameters"] = {{"DXBRO_ROUTING", *default_stock_route}};
    }
    const std::string& type = request.order_type;
    // Prices that do not belong to the order type are dropped: a LIMIT order given both prices
    // sends just limitPrice, while a STOP_LIMIT order sends both.
    if (request.limit_price && (type == "LIMIT" || type == "STOP_LIMIT")) {
        order["limitPrice"] = *request.limit_price;
    }
    if (request.stop_price && (type == "STOP_MARKET" || type == "STOP_LIMIT")) {
        order["stopPrice"] = *request.stop_price;
    }
    try {
        return order.dump();
    } catch (const json::exception& error) {
        // Text given by the caller that is not UTF-8: nothing is sent rather than a payload
        // the platform cannot read.
        return fail(Error::invalid_input(fmt::format("<serialize error: {}>", error.what())));
    }
}

std::string close_position_payload(const std::optional<std::string>& account_id,
                                   const std::string& position_code, const std::string& symbol,
                                   const std::string& request_id) {
    json key = {{"positionCode", position_code}, {"symbol", symbol}};
    if (account_id) key["accountId"] = *account_id;
    json request = {{"positionKey", std::move(key)}, {"requestId", request_id}};
    // Invalid UTF-8 is replaced by U+FFFD here, so unlike order_payload this does not fail on the
    // encoding and can return a plain string.
    return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<OrderEstimate> read_pre_check(const std::string& body) {
    // With exceptions turned off, a malformed body parses to a discarded value, for which
    // is_object is false. The contains test must precede operator[], which on a const json
    // requires the key to exist.
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("resultingBP") ||
        !answer["resultingBP"].is_number()) {
        return std::nullopt;
    }
    OrderEstimate estimate;
    estimate.resulting_buying_power = answer["resultingBP"].get<double>();
    if (const auto it = answer.find("estimatedBPEffect"); it != answer.end() && it->is_number()) {
        estimate.buying_power_effect = it->get<double>();
    }
    if (const auto metrics = answer.find("metrics");
        metrics != answer.end() && metrics->is_object()) {
        const auto flag = metrics->find("potentialDayTrader");
        estimate.potential_day_trader =
            flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
    }
    return estimate;
}

namespace {

// The order body for this session's account, route and a fresh client order id.
Result<std::string> handle_payload(const DxTradeHandle& handle, const OrderRequest& request) {
    return order_payload(request, handle.account_id(), handle.default_stock_route(),
                         client_order_id(handle.tracking_id()));
}

// The pre-check's answer, summarised when it carries the resulting buying power.
std::string pre_check_line(const std::string& body) {
    if (const auto estimate = read_pre_check(body)) {
        return fmt::format(
            "[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
            estimate->resulting_buying_power, estimate->buying_power_effect,
            estimate->potential_day_trader);
    }
    return fmt::format("[order] pre-check response: {}", utf8::cut_chars(body, 500));
}

}  // namespace

// Nothing is sent when the payload cannot be built. The pre-check answer goes to the diagnostics
// and does not influence the order, which is posted whatever the pre-check says. Both requests
// carry the same bytes, request id included. The returned text is the unparsed body of the order
// response.
Result<std::string> DxTradeHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> stop_price, const std::string& tif,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
    auto payload = handle_payload(*this, {symbol, side, quantity, order_type, limit_price,
                                          stop_price, tif, position_effect, instrument_id});
    if (!payload) return fail(std::move(payload.error()));

    const net::Headers headers = auth_headers();
    diag_line(fmt::format("[order] payload: {}", *payload));

    const std::string pre_check_url = base_url() + "/api/prospectiveMetrics/orders/single";
    diag_line(fmt::format("[order] POST {} (pre-check)", pre_check_url));
    if (auto answer = agent().send("POST", pre_check_url, headers, *payload)) {
        diag_line(pre_check_line(answer->body));
    } else {
        diag_line(fmt::format("[order] pre-check failed (continuing): {}", answer.error().text()));
    }

    const std::string order_url = base_url() + "/api/orders/single";
    diag_line(fmt::format("[order] POST {} (order)", order_url));
    auto answer = agent().send("POST", order_url, headers, *payload);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(answer->body);
}

// An error Result means the payload or the request failed; an empty optional inside a successful
// Result means an answer came, but read_pre_check found no numeric resultingBP in it.
Result<std::optional<OrderEstimate>> DxTradeHandle::estimate_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> stop_price, const std::string& tif,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
    auto payload = handle_payload(*this, {symbol, side, quantity, order_type, limit_price,
                                          stop_price, tif, position_effect, instrument_id});
    if (!payload) return fail(std::move(payload.error()));
    auto answer = agent().send("POST", base_url() + "/api/prospectiveMetrics/orders/single",
                               auth_headers(), *payload);
    if (!answer) return fail(std::move(answer.error()));
    return read_pre_check(answer->body);
}

// The order id is sent as orderChainId. Both ids are percent-encoded so that characters such as &
// or = stay within their query value.
Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
    const std::string url =
        fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url(),
                    net::percent_encode(account_id), net::percent_encode(order_id));
    auto answer = agent().send("DELETE", url, auth_headers());
    if (!answer) return fail(std::move(answer.error()));
    return std::move(answer->body);
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) const {
    // The suffix here is a fresh UUID, where orders use the handle's tracking id; the number in
    // front comes from a second UUID drawn inside client_order_id.
    const std::string payload =
        close_position_payload(account_id(), position_code, symbol, client_order_id(random_uuid()));
    auto answer =
        agent().send("POST", base_url() + "/api/positions/close", auth_headers(), payload);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(answer->body);
}

}  // namespace tarnwick::dxtrade
