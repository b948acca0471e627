// The simulated trading desk of one account: orders placed over REST are answered on the
// WebSocket (ORDERS working/filled/rejected, POSITIONS after fills, MESSAGE rejections),
// cancels and position closes likewise, quotes are pushed after a market-data subscription,
// and instrument and symbol-search lookups are answered from its tables. Configured by the
// scenario's "trading" object; safe to call from several connection threads.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxtrade-sim/scenario.hpp"

namespace dxsim {

class TradingDesk {
public:
    // An absent or null configuration makes a desk that does nothing.
    explicit TradingDesk(const nlohmann::json& config);

    bool enabled() const { return enabled_; }

    // The answer to a lookup the desk serves (instrument info, symbol search), if any.
    std::optional<HttpAnswer> lookup(const std::string& method, const std::string& path,
                                     const std::string& target) const;

    // The frames to push on the open WebSockets after a request was answered with `status`;
    // none unless the status is a success (2xx).
    std::vector<ScriptedFrame> after_request(const std::string& method, const std::string& path,
                                             const std::string& target, const std::string& body,
                                             int status);

    // The ORDERS and POSITIONS messages of the desk's account as they stand, as one frame.
    std::string snapshot_frame();

    // Fills the orders listed in "fill_while_away" that are still working, once each, while
    // no WebSocket is open to tell: the next snapshot shows them. Returns their order ids.
    std::vector<std::string> fill_while_away();

    // Frames about another order in the symbol of the order request `body`: rejected (a
    // MESSAGE under another order key) and filled (ORDERS with the book and another order,
    // another client order id, FILLED). The book is left as it is.
    std::vector<ScriptedFrame> other_order(const std::string& body, bool rejected, bool filled);

private:
    nlohmann::json orders_message() const;
    nlohmann::json positions_message() const;
    ScriptedFrame frame(const std::vector<nlohmann::json>& messages) const;
    nlohmann::json rejection_message(const std::string& symbol, const std::string& key,
                                     const std::string& reason) const;
    // A new WORKING order as the platform lists it, from the order request.
    nlohmann::json new_order(const nlohmann::json& request, long long id) const;
    std::vector<ScriptedFrame> place(const nlohmann::json& request);
    std::vector<ScriptedFrame> cancel(const std::string& chain_id);
    std::vector<ScriptedFrame> close(const nlohmann::json& request);
    std::vector<ScriptedFrame> quotes(const nlohmann::json& request) const;
    // Fills the order (an element of orders_) and moves the position; returns the fill frame.
    ScriptedFrame fill(nlohmann::json& order);
    double fill_price(const std::string& symbol, const nlohmann::json& order) const;
    void drop_final_orders();

    bool enabled_ = false;
    bool silent_ = false;  // keeps its book but answers nothing on the WebSocket
    std::string account_;
    std::string fill_policy_;  // "market", "all" or "none"
    int delay_ms_ = 20;
    nlohmann::json rejects_;         // symbol -> reason
    nlohmann::json cancel_rejects_;  // order id -> reason
    nlohmann::json quotes_;          // symbol -> {bid, ask, last, volume, time}
    nlohmann::json instruments_;     // symbol -> instrument object
    nlohmann::json suggestions_;     // list of suggestion objects
    nlohmann::json away_fills_;      // order ids that fill while no WebSocket is open

    mutable std::mutex mutex_;
    nlohmann::json orders_ = nlohmann::json::array();
    nlohmann::json positions_ = nlohmann::json::array();
    long long next_order_id_ = 9001;
    long long next_other_id_ = 8001;
    int next_position_ = 1;
};

}  // namespace dxsim
