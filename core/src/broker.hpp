// What every broker connector offers: the events it emits, the shared handle on which
// operations are called, and the streamer that starts its background thread(s).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "capabilities.hpp"
#include "error.hpp"
#include "order_request.hpp"
#include "support/channel.hpp"
#include "types.hpp"

namespace tarnwick {

namespace event {

struct Accounts {
    std::vector<Account> accounts;
    std::optional<Account> current;
    friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct AccountSwitched {
    std::string account_id;
    friend bool operator==(const AccountSwitched&, const AccountSwitched&) = default;
};
struct AccountMetricsUpdate {
    std::string account_id;
    AccountMetrics metrics;
    friend bool operator==(const AccountMetricsUpdate&, const AccountMetricsUpdate&) = default;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    // True: the account's whole order list (an order missing from it has left). False: only
    // orders that changed, to be merged into the list held (merge_orders in state.hpp).
    bool complete = true;
    friend bool operator==(const Orders&, const Orders&) = default;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    friend bool operator==(const Positions&, const Positions&) = default;
};
struct Instruments {
    std::vector<Instrument> instruments;
    friend bool operator==(const Instruments&, const Instruments&) = default;
};
struct PriceUpdate {
    PriceQuote quote;
    friend bool operator==(const PriceUpdate&, const PriceUpdate&) = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    friend bool operator==(const ShortLocateDestinations&,
                           const ShortLocateDestinations&) = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    friend bool operator==(const ShortLocateUpdate&, const ShortLocateUpdate&) = default;
};
struct OrderRejection {
    std::string code;
    std::string symbol;
    std::string reason;
    friend bool operator==(const OrderRejection&, const OrderRejection&) = default;
};
struct DepthLevel {
    double price = 0.0;
    std::int64_t size = 0;
    std::vector<std::pair<std::string, std::int64_t>> exchange_sizes;
    friend bool operator==(const DepthLevel&, const DepthLevel&) = default;
};
struct DepthUpdate {
    std::string symbol;
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
    friend bool operator==(const DepthUpdate&, const DepthUpdate&) = default;
};
struct TimeAndSale {
    std::string symbol;
    std::string exchange_code;
    std::int64_t time = 0;
    double price = 0.0;
    double size = 0.0;
    friend bool operator==(const TimeAndSale&, const TimeAndSale&) = default;
};
// account id -> (instrument type -> route)
using RouteMap = std::map<std::string, std::map<std::string, std::string>>;
struct DefaultRoutes {
    RouteMap routes;
    friend bool operator==(const DefaultRoutes&, const DefaultRoutes&) = default;
};
struct UserSettings {
    std::map<std::string, std::string> settings;
    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};
struct Heartbeat {
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
// A change of the link to the broker that a connector noticed itself: its probe went
// unanswered, the gateway lost or regained its own servers, a data farm broke or came back.
struct LinkNotice {
    enum class Kind {
        stalled,                    // no answer to the liveness probe: the stream ends
        broker_lost,                // the gateway lost its servers; the socket stays open
        broker_restored_data_lost,  // ... regained them; subscriptions are gone
        broker_restored_data_kept,  // ... regained them; subscriptions kept
        farm_broken,                // a market-data farm is down: a warning, not a loss
        farm_ok,                    // a market-data farm is back
    };
    Kind kind = Kind::stalled;
    std::string code;  // the broker's code ("1100", "2103"); empty for our own notices
    std::string text;
    friend bool operator==(const LinkNotice&, const LinkNotice&) = default;
};
// The connection as the supervisor sees it, for every consumer.
struct ConnectionState {
    // "connected", "stalled", "reconnecting", "broker_disconnected", "disconnected".
    std::string state;
    std::optional<std::int64_t> attempt;
    std::optional<std::int64_t> retry_in_ms;
    std::optional<std::string> reason;
    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

// "stalled", "broker_lost", ... as JSON writes the kind.
std::string_view to_string(LinkNotice::Kind kind);

}  // namespace event

// Alternatives in their documented order: index() is the alternative number. LinkNotice and
// ConnectionState come after the documented fifteen.
using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetricsUpdate,
                 event::Orders, event::Positions, event::Instruments, event::PriceUpdate,
                 event::ShortLocateDestinations, event::ShortLocateUpdate, event::OrderRejection,
                 event::DepthUpdate, event::TimeAndSale, event::DefaultRoutes, event::UserSettings,
                 event::Heartbeat, event::LinkNotice, event::ConnectionState>;

// What a platform estimates an order would do to the account, asked before it is sent
// (DXtrade's pre-check).
struct OrderEstimate {
    double resulting_buying_power = 0.0;
    double buying_power_effect = 0.0;
    bool potential_day_trader = false;

    friend bool operator==(const OrderEstimate&, const OrderEstimate&) = default;
};

// The operations a connector offers. Implementations are shared between threads and
// protect their own mutable state.
class BrokerHandle {
public:
    virtual ~BrokerHandle() = default;

    // What this connection can do; the same record for the connection's whole life.
    virtual const Capabilities& capabilities() const = 0;

    // A fresh client order id in the broker's form, for a request about to be sent.
    virtual std::string new_client_order_id() const = 0;
    // Sends the order as typed; the answer carries the request's client order id (a fresh one
    // when the request had none) and the broker's order id when known.
    virtual Result<OrderAck> place(const OrderRequest& request) const = 0;
    // Asks the platform what the order would do, without sending it. Absent when the
    // platform gives no estimate; by default none is asked for.
    virtual Result<std::optional<OrderEstimate>> estimate(const OrderRequest& request) const;
    // Closes a position at the platform by its position code, where the connection offers it
    // (Capabilities::close_whole); by default refused before anything is sent.
    virtual Result<OrderAck> close(const PositionClose& request) const;
    // Cancels a working order; the answer names the id cancelled. By default cancel_order.
    virtual Result<OrderAck> cancel(const CancelRequest& request) const;

    // The order as texts ("BUY", "MARKET", "DAY", "CLOSING"), for library callers: each
    // connector reads the texts by its own documented rules and sends the typed request;
    // returns the answer text.
    virtual Result<std::string> place_order(
        const std::string& symbol, const std::string& side, double quantity,
        const std::string& order_type, std::optional<double> limit_price,
        std::optional<double> stop_price, const std::string& tif,
        const std::optional<std::string>& position_effect,
        const std::optional<std::string>& instrument_id) const = 0;
    virtual Result<std::string> cancel_order(const std::string& account_id,
                                             const std::string& order_id) const = 0;
    virtual Result<std::string> close_position(const std::string& position_code,
                                               const std::string& symbol) const = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) const = 0;
    virtual Result<Instrument> get_instrument_info(const std::string& symbol) const = 0;
    virtual Result<void> switch_account(const std::string& account_id) const = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const;
    virtual Result<void> subscribe_depth(const std::vector<std::string>& symbols_to_add,
                                         const std::vector<std::string>& symbols_to_remove) const;
    virtual Result<void> subscribe_timeandsale(
        const std::vector<std::string>& symbols_to_add,
        const std::vector<std::string>& symbols_to_remove) const;
    virtual Result<std::vector<Position>> get_positions() const;
    virtual Result<std::vector<Order>> get_orders() const;
    // The orders that filled or partly filled since `epoch_ms`, as order records to merge into
    // the list held (merge_orders in state.hpp): what a reconnect's reconciliation adds to
    // get_orders for the time no stream was read. By default none (the connector's order
    // list already tells it all).
    virtual Result<std::vector<Order>> fills_since(std::int64_t /*epoch_ms*/) const {
        return std::vector<Order>{};
    }
    virtual std::string_view broker_name() const = 0;
    virtual Result<void> request_order_history(std::int64_t from, std::int64_t to) const;
    virtual Result<void> request_short_locate(const std::string& symbol,
                                              std::int64_t quantity) const;
    virtual Result<void> accept_short_locate(const std::string& id) const;
    virtual Result<void> decline_short_locate(const std::string& id) const;
    virtual void disconnect() const {}
};

// What a started streamer hands back: the receiving end of the event channel and the id
// of the (detached, never joined) background thread.
struct StreamStart {
    Receiver<BrokerEvent> events;
    std::thread::id thread;
};

// Starts a connector's background thread(s); consumed by start (started once).
class BrokerStreamer {
public:
    virtual ~BrokerStreamer() = default;
    virtual Result<StreamStart> start() && = 0;
};

}  // namespace tarnwick
