#include "dxtrade/handle.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace tarnwick::dxtrade {

const Capabilities& capabilities() {
    static constexpr Capabilities kDxTrade{
        .label = "DXtrade",
        .order_types = kOrderTypes,
        .times_in_force = kTimesInForce,
        .pre_check = true,
        .depth = true,
        .time_and_sales = true,
        .close_whole = Capabilities::Close::by_position_code,
        .closing_orders = true,
        .cancel_by = Capabilities::CancelBy::chain_id,
        .order_events = Capabilities::OrderEvents::whole_lists,
        .order_list_keeps_final = true,
    };
    return kDxTrade;
}

const Capabilities& DxTradeHandle::capabilities() const { return dxtrade::capabilities(); }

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

// The headers are built from a copied cookie string, outside the lock. A call made during
// switch_account waits here until that request has finished.
net::Headers DxTradeHandle::auth_headers() const {
    std::string cookie;
    {
        std::lock_guard lock(cookie_jar_mutex_);
        cookie = cookie_jar_.to_header_string();
    }
    return auth::rest_headers(base_url_, csrf_token_, tracking_id_, cookie);
}

CookieJar DxTradeHandle::cookie_jar() const {
    std::lock_guard lock(cookie_jar_mutex_);
    return cookie_jar_;
}

// Returns a copy, since a reference could be read after the lock is released.
std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_id_mutex_);
    return account_id_;
}

std::optional<std::string> DxTradeHandle::account_for(
    const std::optional<std::string>& named) const {
    return named ? named : account_id();
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) const {
    {
        // The jar stays locked across the call so that the answer's cookies are merged
        // before any other operation builds its headers.
        std::lock_guard lock(cookie_jar_mutex_);
        auto answer =
            auth::post_account_switch(agent_, base_url_, csrf_token_, account_id, cookie_jar_);
        if (!answer) return fail(std::move(answer.error()));
        // The platform refused: trading on under the refused account would go wrong.
        if (answer->status >= 400) {
            return fail(Error::http_status(answer->status,
                                           auth::account_switch_url(base_url_, account_id),
                                           shown_text(answer->body)));
        }
    }
    std::lock_guard lock(account_id_mutex_);
    account_id_ = account_id;
    return {};
}

}  // namespace tarnwick::dxtrade
