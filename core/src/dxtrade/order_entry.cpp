/*
 * Builds the JSON bodies for DXtrade orders and position closes, reads the answers, and carries
 * the place, estimate, cancel and close operations over HTTP. Text arguments become a typed
 * OrderRequest, which order_payload turns into JSON; place posts that one body twice, first as a
 * pre-check and then as the order. Placing, cancelling and closing go through send_action, which
 * turns an error object inside a successful answer into a failure, while the pre-check and
 * estimate call the agent directly. The text-taking operations wrap the typed ones and return just
 * the answer body.
 */
#include "dxtrade/order_entry.hpp"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "dxtrade/handle.hpp"
#include "support/debug.hpp"
#include "support/decimal.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

using nlohmann::json;

boost::uuids::uuid fresh_uuid() {
    // One generator per thread: it is set up once and then reused without a lock, since a single
    // generator object must not be called from two threads at once.
    thread_local boost::uuids::random_generator generator;
    return generator();
}

// The UUID read as a 128-bit big-endian number, modulo 9000, plus 1000.
int uid_number(const boost::uuids::uuid& uuid) {
    unsigned remainder = 0;
    // Reducing after each byte keeps the running value below 9000, so the next step is at most
    // 8999 * 256 + 255 = 2303999 and cannot overflow. Final bytes 1, 0, 0 after zeros would give
    // 1, 256, then 65536 % 9000 = 2536, and so the number 3536.
    for (const std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
    return static_cast<int>(remainder) + 1000;
}

// Whole non-zero quantities go out as integers (saturating), everything else as a float.
json signed_quantity(double quantity, bool sell) {
    // The sign comes from the side alone and the sign of the given quantity is dropped: a sell of
    // 5 or of -5 gives -5, a buy of either gives 5.
    const double magnitude = std::fabs(quantity);
    const double value = sell ? -magnitude : magnitude;
    // Zero, NaN and fractions such as 2.5 stay floating point. An infinity equals its own
    // truncation, so it passes this test and is saturated below.
    if (quantity == 0.0 || std::isnan(value) || value != std::trunc(value)) return json(value);
    // As a double this literal rounds up to 2^63, one more than the largest int64. The comparisons
    // therefore have to include equality: casting 2^63 itself would be undefined behaviour.
    constexpr double kLimit = 9223372036854775807.0;
    if (value >= kLimit) return json(std::numeric_limits<std::int64_t>::max());
    if (value <= -kLimit) return json(std::numeric_limits<std::int64_t>::min());
    return json(static_cast<std::int64_t>(value));
}

}  // namespace

std::string random_uuid() { return boost::uuids::to_string(fresh_uuid()); }

// The number takes just 9000 values, so telling ids apart rests mainly on the suffix, which is
// copied in unchanged.
std::string client_order_id(std::string_view suffix) {
    return fmt::format("gwt-uid-{}-{}", uid_number(fresh_uuid()), suffix);
}

// Checks side, type, time in force and position effect in that order and returns the first
// refusal. Quantity, prices, symbol and instrument id are copied without a check, and the request
// members not named here keep their defaults.
Result<OrderRequest> order_request_from_texts(const std::string& symbol, const std::string& side,
                                              double quantity, const std::string& order_type,
                                              std::optional<double> limit_price,
                                              std::optional<double> stop_price,
                                              const std::string& tif,
                                              const std::optional<std::string>& position_effect,
                                              const std::optional<std::string>& instrument_id) {
    // Names the field, the text as it was given and the accepted spellings, so the caller can see
    // which argument to correct.
    const auto refused = [](std::string_view what, const std::string& text,
                            std::string_view expected) {
        return fail(Error::invalid_input(
            fmt::format("Invalid order {} {}: expected {}", what, debug::quote(text), expected)));
    };
    OrderRequest request;
    request.symbol = symbol;
    const auto typed_side = side_from_wire(side);
    if (!typed_side) return refused("side", side, "\"BUY\" or \"SELL\"");
    request.side = *typed_side;
    request.quantity = quantity;
    const auto type = order_type_from_wire(order_type);
    if (!type) {
        return refused("type", order_type,
                       "\"MARKET\", \"LIMIT\", \"STOP_MARKET\" or \"STOP_LIMIT\"");
    }
    request.type = *type;
    // Prices are not matched against the type here; order_payload leaves out one that the order
    // type does not use.
    request.limit_price = limit_price;
    request.stop_price = stop_price;
    const auto typed_tif = tif_from_wire(tif);
    if (!typed_tif) return refused("time in force", tif, "\"DAY\", \"GTC\" or \"IOC\"");
    request.tif = *typed_tif;
    // An absent effect stays absent and is accepted, while a text that is present has to be one of
    // the known ones.
    if (position_effect) {
        const auto effect = position_effect_from_wire(*position_effect);
        if (!effect) {
            return refused("position effect", *position_effect, "\"OPENING\" or \"CLOSING\"");
        }
        request.position_effect = effect;
    }
    request.instrument_id = instrument_id;
    return request;
}

// Turns a typed request into the body shared by place and estimate. The direction appears twice,
// as orderSide and as the sign of quantity, and both are derived from request.side so that they
// cannot disagree.
Result<std::string> order_payload(const OrderRequest& request,
                                  const std::optional<std::string>& account_id,
                                  const std::optional<std::string>& default_stock_route) {
    const bool sell = request.side == Side::sell;
    // A request without a position effect goes out as opening, so a caller who means to close has
    // to say so.
    json leg = {
        {"positionEffect", wire_name(request.position_effect.value_or(PositionEffect::opening))},
        {"ratioQuantity", 1},
        {"symbol", request.symbol},
    };
    // An id that does not parse as a 64-bit integer is left out without an error, and the leg then
    // names its instrument by symbol alone.
    if (request.instrument_id) {
        if (const auto id = decimal::parse_signed<std::int64_t>(*request.instrument_id)) {
            leg["instrumentId"] = *id;
        }
    }
    // A missing account id is sent as an empty string here, whereas close_position_payload omits
    // the member. The leg is moved into the array and must not be used afterwards.
    json order = {
        {"accountId", account_id.value_or("")},
        {"legs", json::array({std::move(leg)})},
        {"orderSide", wire_name(request.side)},
        {"orderType", wire_name(request.type)},
        {"quantity", signed_quantity(request.quantity, sell)},
        {"requestId", request.client_order_id},
        {"timeInForce", wire_name(request.tif)},
    };
    if (default_stock_route) {
        // The double braces make an object with one member; with single braces the JSON library
        // would build an array of two strings.
        order["additionalParameters"] = {{"DXBRO_ROUTING", *default_stock_route}};
    }
    // Both conditions matter: a price left over on an order type that has none never reaches the
    // payload. The stop price follows the same rule.
    if (request.limit_price && has_limit_price(request.type)) {
        order["limitPrice"] = *request.limit_price;
    }
    if (request.stop_price && has_stop_price(request.type)) {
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
    // The replace handler writes U+FFFD for bytes that are not UTF-8 instead of throwing, which is
    // why this function returns a plain string where order_payload returns a Result.
    return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<OrderEstimate> read_pre_check(const std::string& body) {
    // With exceptions turned off, malformed text gives a discarded value. That is not an object,
    // so it takes the same exit as any other unsuitable body.
    const json answer = json::parse(body, nullptr, false);
    // Presence is tested before the lookup because operator[] on a const object has undefined
    // behaviour for a missing key.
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
        // Only the JSON boolean true sets the flag; a number or the text "true" counts as false.
        estimate.potential_day_trader =
            flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
    }
    return estimate;
}

std::optional<std::string> platform_error(std::string_view body) {
    // Most answers are no error object: only those that name the member are parsed.
    if (body.find("errorCode") == std::string_view::npos) return std::nullopt;
    // The search above can also hit a nested member or plain text, so the parsed top-level object
    // decides.
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    const auto code = answer.find("errorCode");
    if (code == answer.end() || code->is_null()) return std::nullopt;
    // Strings are taken without their quotes and other values as JSON text: errorCode 42 with
    // description "Bad symbol" gives "42: Bad symbol".
    const auto as_text = [](const json& value) {
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    std::string text = as_text(*code);
    if (const auto description = answer.find("description");
        description != answer.end() && !description->is_null()) {
        text += ": " + as_text(*description);
    }
    return shown_text(text);
}

namespace {

// The request with its client order id: the caller's, else a fresh one.
OrderRequest identified(const DxTradeHandle& handle, OrderRequest request) {
    // The id is settled on a copy before the payload is built, so the caller's request stays as it
    // was and the acknowledgement can name the id that was sent.
    if (request.client_order_id.empty()) request.client_order_id = handle.new_client_order_id();
    return request;
}

// The pre-check's answer, summarised when it carries the resulting buying power.
std::string pre_check_line(const std::string& body) {
    // Takes any body: one without usable figures is logged as text, limited to 500 characters.
    if (const auto estimate = read_pre_check(body)) {
        return fmt::format(
            "[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
            estimate->resulting_buying_power, estimate->buying_power_effect,
            estimate->potential_day_trader);
    }
    return fmt::format("[order] pre-check response: {}", utf8::cut_chars(body, 500));
}

// Sends an order, close or cancel request once. A success whose body is the platform's error
// object is a failure, and one that may have been carried out: the platform took the request
// in and what it did with it is not known.
Result<net::HttpResponse> send_action(const DxTradeHandle& handle, std::string_view method,
                                      const std::string& url, const net::Headers& headers,
                                      const std::optional<std::string>& body,
                                      std::optional<std::chrono::milliseconds> answer_limit) {
    // A request that acts on the account must not be repeated automatically: if the first attempt
    // was carried out and only its answer was lost, a second could act twice.
    auto answer = handle.agent().send(method, url, headers, body, net::sent_once(answer_limit));
    if (!answer) return answer;
    if (auto error = platform_error(answer->body)) {
        return fail(Error::http(fmt::format("request to {} failed: the platform answered with "
                                            "its error {}",
                                            url, *error))
                        .with_delivery(Error::Delivery::maybe_sent));
    }
    return answer;
}

// What the text-taking operations return: the answer's body.
Result<std::string> answer_text(Result<OrderAck> ack) {
    // The ids in the acknowledgement are dropped here; a caller who needs the client order id has
    // to use the typed operation.
    if (!ack) return fail(std::move(ack.error()));
    return std::move(ack->answer);
}

}  // namespace

std::string DxTradeHandle::new_client_order_id() const { return client_order_id(tracking_id()); }

// Builds the payload once, so that the pre-check judges exactly the body that is then sent as the
// order. If building fails, no request goes out.
Result<OrderAck> DxTradeHandle::place(const OrderRequest& typed) const {
    const OrderRequest request = identified(*this, typed);
    auto payload = order_payload(request, account_for(request.account_id), default_stock_route());
    if (!payload) return fail(std::move(payload.error()));

    const net::Headers headers = auth_headers();
    diag_line(fmt::format("[order] payload: {}", *payload));

    // The pre-check only informs: it may take half of the request's time, and the order the
    // rest, so that the two together stay within the limit the caller gave.
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const std::string pre_check_url = base_url() + "/api/prospectiveMetrics/orders/single";
    diag_line(fmt::format("[order] POST {} (pre-check)", pre_check_url));
    net::RequestOptions bounded;
    // With a limit of 10000 ms the pre-check may take 5000; if it took 1200, the order gets the
    // remaining 8800.
    if (request.answer_limit) bounded.answer_limit = *request.answer_limit / 2;
    // Whatever the pre-check answers, an error object included, is only logged and the order still
    // follows.
    if (auto answer = agent().send("POST", pre_check_url, headers, *payload, bounded)) {
        diag_line(pre_check_line(answer->body));
    } else {
        diag_line(fmt::format("[order] pre-check failed (continuing): {}", answer.error().text()));
    }
    std::optional<std::chrono::milliseconds> order_limit = request.answer_limit;
    if (order_limit) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        // The floor of 1 ms keeps the order's limit positive when the pre-check has used up the
        // whole time.
        order_limit = std::max(*order_limit - spent, std::chrono::milliseconds{1});
    }

    const std::string order_url = base_url() + "/api/orders/single";
    diag_line(fmt::format("[order] POST {} (order)", order_url));
    auto answer = send_action(*this, "POST", order_url, headers, *payload, order_limit);
    if (!answer) return fail(std::move(answer.error()));
    // The second member, where cancel puts the order id, stays empty: no id is read out of the
    // answer, which is passed on as raw text.
    return OrderAck{request.client_order_id, std::nullopt, std::move(answer->body)};
}

Result<std::string> DxTradeHandle::place_order(
    const std::string& symbol, const std::string& side, double quantity,
    const std::string& order_type, std::optional<double> limit_price,
    std::optional<double> stop_price, const std::string& tif,
    const std::optional<std::string>& position_effect,
    const std::optional<std::string>& instrument_id) const {
    auto request = order_request_from_texts(symbol, side, quantity, order_type, limit_price,
                                            stop_price, tif, position_effect, instrument_id);
    if (!request) return fail(std::move(request.error()));
    return answer_text(place(*request));
}

// Asks the pre-check address without placing anything. Unlike in place, a failed request is
// returned as a failure; an answer without a numeric resultingBP is a success holding an empty
// optional.
Result<std::optional<OrderEstimate>> DxTradeHandle::estimate(const OrderRequest& typed) const {
    auto payload = order_payload(identified(*this, typed), account_for(typed.account_id),
                                 default_stock_route());
    if (!payload) return fail(std::move(payload.error()));
    auto answer = agent().send("POST", base_url() + "/api/prospectiveMetrics/orders/single",
                               auth_headers(), *payload);
    if (!answer) return fail(std::move(answer.error()));
    return read_pre_check(answer->body);
}

Result<OrderAck> DxTradeHandle::cancel(const CancelRequest& request) const {
    // The empty string stands for no account in a CancelRequest, so it is turned into an absent
    // value before account_for sees it.
    const std::optional<std::string> account = account_for(
        request.account_id.empty() ? std::nullopt : std::optional<std::string>(request.account_id));
    // Both ids go into the query string and are encoded, since a raw "&" in one would start a new
    // parameter.
    const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}",
                                        base_url(), net::percent_encode(account.value_or("")),
                                        net::percent_encode(request.order_id));
    auto answer =
        send_action(*this, "DELETE", url, auth_headers(), std::nullopt, request.answer_limit);
    if (!answer) return fail(std::move(answer.error()));
    // A cancel carries no client order id, so the first member is empty and the order id is echoed
    // instead.
    return OrderAck{{}, request.order_id, std::move(answer->body)};
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
    CancelRequest request;
    request.account_id = account_id;
    request.order_id = order_id;
    return answer_text(cancel(request));
}

Result<OrderAck> DxTradeHandle::close(const PositionClose& request) const {
    // The id is kept in a variable because the request body and the acknowledgement must carry the
    // same one. A fresh UUID serves as suffix here, not the tracking id used for orders.
    const std::string client_id =
        request.client_order_id.empty() ? client_order_id(random_uuid()) : request.client_order_id;
    const std::string payload = close_position_payload(
        account_for(request.account_id), request.position_code, request.symbol, client_id);
    auto answer = send_action(*this, "POST", base_url() + "/api/positions/close", auth_headers(),
                              payload, request.answer_limit);
    if (!answer) return fail(std::move(answer.error()));
    return OrderAck{client_id, std::nullopt, std::move(answer->body)};
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) const {
    // Sets just the code and the symbol; the other members keep their defaults and close resolves
    // the account and the client id.
    PositionClose request;
    request.position_code = position_code;
    request.symbol = symbol;
    return answer_text(close(request));
}

}  // namespace tarnwick::dxtrade
