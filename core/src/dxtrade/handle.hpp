// DxTradeHandle: the DXtrade implementation of BrokerHandle, holding the HTTP session
// (client, cookies, CSRF token, tracking id) that every REST operation uses.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "broker.hpp"
#include "dxtrade/auth.hpp"
#include "net/http.hpp"

namespace tarnwick::dxtrade {

// What a DXtrade connection can do (the same for every session).
const Capabilities& capabilities();

// Shared by every holder of the session's BrokerHandle: every operation may be called from
// several threads at once. `cookie_jar_mutex_` guards `cookie_jar_` (held only while the
// Cookie value is copied, and across the network call of switch_account so that its answer's
// cookies are merged before anyone builds headers again); `account_id_mutex_` guards
// `account_id_`. The two are never held together. Every other member is set at construction
// and never changes; the HTTP client is itself safe for concurrent use.
class DxTradeHandle final : public BrokerHandle {
public:
    DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                  std::optional<std::string> default_stock_route, net::HttpClient agent,
                  CookieJar cookie_jar, std::optional<std::string> account_id, bool allow_live);

    // The 16 REST headers; the jar is locked only while the Cookie value is copied.
    net::Headers auth_headers() const;

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
    std::optional<std::string> account_id() const;
    // The session's cookies as they stand, for a connection that reuses the session.
    CookieJar cookie_jar() const;
    // The account a request names, else the handle's.
    std::optional<std::string> account_for(const std::optional<std::string>& named) const;
    bool allow_live() const { return allow_live_; }
    const net::HttpClient& agent() const { return agent_; }

    const Capabilities& capabilities() const override;
    // "gwt-uid-{1000..9999}-{tracking id}", as the platform's own client makes them.
    std::string new_client_order_id() const override;
    // The pre-check, then the order; the answer is the order call's body.
    Result<OrderAck> place(const OrderRequest& request) const override;
    // The pre-check alone: what the order would do to the buying power, nothing sent.
    Result<std::optional<OrderEstimate>> estimate(const OrderRequest& request) const override;
    // Order, close and cancel go to the account the request names (absent: the handle's),
    // each sent once (net::sent_once) with its own answer limit; a 200 answer holding the
    // platform's error object is a failure that may have been carried out.
    Result<OrderAck> close(const PositionClose& request) const override;
    Result<OrderAck> cancel(const CancelRequest& request) const override;
    Result<std::string> place_order(const std::string& symbol, const std::string& side,
                                    double quantity, const std::string& order_type,
                                    std::optional<double> limit_price,
                                    std::optional<double> stop_price, const std::string& tif,
                                    const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) const override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override;
    Result<std::string> close_position(const std::string& position_code,
                                       const std::string& symbol) const override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) const override;
    Result<Instrument> get_instrument_info(const std::string& symbol) const override;
    // Switches the platform's current account, then the handle's. A refused switch
    // (status >= 400) fails and leaves the handle's account as it was.
    Result<void> switch_account(const std::string& account_id) const override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
    Result<void> subscribe_depth(const std::vector<std::string>& symbols_to_add,
                                 const std::vector<std::string>& symbols_to_remove) const override;
    Result<void> subscribe_timeandsale(
        const std::vector<std::string>& symbols_to_add,
        const std::vector<std::string>& symbols_to_remove) const override;
    std::string_view broker_name() const override { return "dxtrade"; }
    Result<void> request_order_history(std::int64_t from, std::int64_t to) const override;
    Result<void> request_short_locate(const std::string& symbol,
                                      std::int64_t quantity) const override;
    Result<void> accept_short_locate(const std::string& id) const override;
    Result<void> decline_short_locate(const std::string& id) const override;

private:
    void put_subscription(std::string_view tag, std::string_view what, const std::string& url,
                          const std::string& body) const;
    Result<void> post_locate_decision(std::string_view decision, std::string_view id_key,
                                      const std::string& id) const;

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::optional<std::string> default_stock_route_;
    const net::HttpClient agent_;
    mutable std::mutex cookie_jar_mutex_;
    mutable CookieJar cookie_jar_;
    mutable std::mutex account_id_mutex_;
    mutable std::optional<std::string> account_id_;
    const bool allow_live_;
};

}  // namespace tarnwick::dxtrade
