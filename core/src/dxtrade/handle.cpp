#include "dxtrade/handle.hpp"

#include <fmt/format.h>

namespace tarnwick::dxtrade {

namespace {

// The REST operations of the handle come with the order-entry work; until then they fail
// plainly instead of pretending to succeed.
Error not_available(std::string_view operation) {
    return Error::http(fmt::format("{} is not available yet", operation));
}

}  // namespace

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> default_stock_route, net::HttpClient agent,
                             CookieJar cookie_jar, std::optional<std::string> account_id,
                             bool allow_live)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      default_stock_route_(std::move(default_stock_route)),
      agent_(std::move(agent)),
      cookie_jar_(std::move(cookie_jar)),
      account_id_(std::move(account_id)),
      allow_live_(allow_live) {}

net::Headers DxTradeHandle::auth_headers() const {
    std::string cookie;
    {
        std::lock_guard lock(cookie_jar_mutex_);
        cookie = cookie_jar_.to_header_string();
    }
    return auth::rest_headers(base_url_, csrf_token_, tracking_id_, cookie);
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_id_mutex_);
    return account_id_;
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) const {
    {
        // The jar stays locked across the call so that the answer's cookies are merged
        // before any other operation builds its headers.
        std::lock_guard lock(cookie_jar_mutex_);
        auto switched = auth::switch_account(agent_, base_url_, csrf_token_, account_id, cookie_jar_);
        if (!switched) return switched;
    }
    std::lock_guard lock(account_id_mutex_);
    account_id_ = account_id;
    return {};
}

Result<std::string> DxTradeHandle::place_order(const std::string&, const std::string&, double,
                                               const std::string&, std::optional<double>,
                                               std::optional<double>, const std::string&,
                                               const std::optional<std::string>&,
                                               const std::optional<std::string>&) const {
    return fail(not_available("place_order"));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string&, const std::string&) const {
    return fail(not_available("cancel_order"));
}

Result<std::string> DxTradeHandle::close_position(const std::string&, const std::string&) const {
    return fail(not_available("close_position"));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string&) const {
    return fail(not_available("search_symbol"));
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string&) const {
    return fail(not_available("get_instrument_info"));
}

Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>&) const {
    return fail(not_available("subscribe_quotes"));
}

Result<void> DxTradeHandle::subscribe_depth(const std::vector<std::string>&,
                                            const std::vector<std::string>&) const {
    return fail(not_available("subscribe_depth"));
}

Result<void> DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                                  const std::vector<std::string>&) const {
    return fail(not_available("subscribe_timeandsale"));
}

Result<void> DxTradeHandle::request_order_history(std::int64_t, std::int64_t) const {
    return fail(not_available("request_order_history"));
}

Result<void> DxTradeHandle::request_short_locate(const std::string&, std::int64_t) const {
    return fail(not_available("request_short_locate"));
}

Result<void> DxTradeHandle::accept_short_locate(const std::string&) const {
    return fail(not_available("accept_short_locate"));
}

Result<void> DxTradeHandle::decline_short_locate(const std::string&) const {
    return fail(not_available("decline_short_locate"));
}

}  // namespace tarnwick::dxtrade
