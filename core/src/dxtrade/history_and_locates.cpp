// DxTradeHandle: the order-history replay request and the short-locate workflow. Their
// results arrive on the WebSocket; the HTTP answers are at most logged.
#include <fmt/format.h>

#include "dxtrade/handle.hpp"
#include "support/debug.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {
// These calls carry no body although the header set declares JSON.
const std::string kEmptyBody;
}  // namespace

// The outcome of the POST only changes the log line: a failure still returns success, so a caller
// cannot tell from the result whether a replay is on its way.
Result<void> DxTradeHandle::request_order_history(std::int64_t from, std::int64_t to) const {
    const std::string url =
        fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url(), from, to);
    debug_line(fmt::format("[orders] POST {}", url));
    if (auto answer = agent().send("POST", url, auth_headers(), kEmptyBody)) {
        debug_line("[orders] historyToOrders request accepted");
    } else {
        debug_line(fmt::format("[orders] historyToOrders failed: {}", answer.error().text()));
    }
    return {};
}

// Unlike the history request, a failed send comes back to the caller as an HTTP error. Success
// means only that the POST was answered, since the response body is logged and not interpreted.
Result<void> DxTradeHandle::request_short_locate(const std::string& symbol,
                                                 std::int64_t quantity) const {
    // Only the text values are percent-encoded, so a symbol such as "A&B" cannot start a new query
    // parameter.
    const std::string url =
        fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url(),
                    net::percent_encode(account_id().value_or("")), net::percent_encode(symbol),
                    quantity);
    debug_line(fmt::format("[sls] POST {}", url));
    auto answer = agent().send("POST", url, auth_headers(), kEmptyBody);
    if (!answer) {
        debug_line(fmt::format("[sls] issue failed: {}", answer.error().text()));
        return fail(Error::http("Short locate issue failed: " + answer.error().text()));
    }
    debug_line(fmt::format("[sls] issue response: {}", utf8::cut_chars(answer->body, 500)));
    return {};
}

// Shared by accept and decline. The decision serves as path segment, log word and error word, so
// accepting id 7 posts to /api/shortlocate/accept with shortLocateOrderId=7. Both decision and
// id_key enter the URL unencoded and must stay plain URL-safe words; only the id is encoded.
Result<void> DxTradeHandle::post_locate_decision(std::string_view decision, std::string_view id_key,
                                                 const std::string& id) const {
    const std::string url =
        fmt::format("{}/api/shortlocate/{}?accountId={}&{}={}", base_url(), decision,
                    net::percent_encode(account_id().value_or("")), id_key, net::percent_encode(id));
    debug_line(fmt::format("[sls] POST {} ({})", url, decision));
    auto answer = agent().send("POST", url, auth_headers(), kEmptyBody);
    if (!answer) {
        debug_line(fmt::format("[sls] {} failed: {}", decision, answer.error().text()));
        return fail(Error::http(
            fmt::format("Short locate {} failed: {}", decision, answer.error().text())));
    }
    return {};
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& id) const {
    return post_locate_decision("accept", "shortLocateOrderId", id);
}

// The id travels as "locateId" here but as "shortLocateOrderId" when accepting, which is why the
// key is a parameter of the shared helper.
Result<void> DxTradeHandle::decline_short_locate(const std::string& id) const {
    return post_locate_decision("decline", "locateId", id);
}

}  // namespace tarnwick::dxtrade
