// The in-memory picture of the broker account, fed one BrokerEvent at a time by apply.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker.hpp"
#include "types.hpp"

namespace tarnwick {

// The quote with every field the update carries taken over (an update names some fields only).
void merge_quote(PriceQuote& held, const PriceQuote& update);

// `held` with each update put in place of the order with the same orderId (added at the end
// when new). Updates without an orderId are added as they are.
void merge_orders(std::vector<Order>& held, std::vector<Order> updates);

// The fields are public so that reports and views read them directly. Everything that
// follows broker events changes them through apply; the only direct writers are the DXtrade
// connect sequence (status, and the short-locate lists it carries over an account switch).
// Code that edits `instruments` directly is still safe: the private index is rebuilt.
//
// Threads: a plain value without locks. One thread at a time uses it — the connecting thread
// while connecting, then the thread that owns the session; events from stream threads reach
// it only through the event channel.
struct AppState {
    std::optional<AccountMetrics> metrics;
    std::vector<Account> accounts;
    std::vector<Position> positions;
    std::vector<Order> orders;
    std::vector<Instrument> instruments;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;
    std::optional<Account> current_account;
    std::unordered_map<std::string, PriceQuote> quotes;
    // When a bid or an ask for the symbol was last applied (steady clock), so that a quote
    // taken in while connecting has its age as well as one from the stream.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> quote_received;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    event::RouteMap default_routes;
    std::map<std::string, std::string> user_settings;
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;

    // Consumes one event; never fails.
    void apply(BrokerEvent event);

    std::optional<std::string> current_account_id() const;
    bool is_current_account(const std::string& account_id) const;
    // Whether user_settings holds "DEFAULT_ORDER_ROUTE_{current id} STOCK".
    bool has_user_route() const;

private:
    void on(event::Accounts&& e);
    void on(event::AccountSwitched&& e);
    void on(event::AccountMetricsUpdate&& e);
    void on(event::Orders&& e);
    void on(event::Positions&& e);
    void on(event::Instruments&& e);
    void on(event::PriceUpdate&& e);
    void on(event::ShortLocateDestinations&& e);
    void on(event::ShortLocateUpdate&& e);
    void on(event::OrderRejection&& e);
    void on(event::DefaultRoutes&& e);
    void on(event::UserSettings&& e);
    void on(event::DepthUpdate&&) {}
    void on(event::TimeAndSale&&) {}
    void on(event::Heartbeat&&) {}
    void on(event::LinkNotice&&) {}
    void on(event::ConnectionState&&) {}

    void fill_missing_symbols(std::vector<Position>& positions) const;
    std::optional<std::size_t> find_instrument(const std::optional<std::string>& symbol);
    void rebuild_instrument_index();

    // Index of `instruments` by symbol, so merging a large INSTRUMENTS message stays linear.
    std::unordered_map<std::string, std::size_t> instrument_by_symbol_;
    std::optional<std::size_t> instrument_without_symbol_;
    std::size_t indexed_instruments_ = 0;
};

}  // namespace tarnwick
