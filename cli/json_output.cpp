#include "cli/json_output.hpp"

namespace tarnwick::cli {

namespace {

using json_out::Writer;

void write_texts(Writer& out, const std::vector<std::string>& texts) {
    out.begin_array();
    for (const auto& text : texts) out.string(text);
    out.end_array();
}

template <class Map>
void write_text_map(Writer& out, const Map& map) {
    out.begin_object();
    for (const auto& [key, value] : map) out.field(key, value);
    out.end_object();
}

template <class Record>
void write_list(Writer& out, const std::vector<Record>& records) {
    out.begin_array();
    for (const Record& record : records) write_json(out, record);
    out.end_array();
}

template <class Record>
void write_optional(Writer& out, const std::optional<Record>& record) {
    if (record) {
        write_json(out, *record);
    } else {
        out.null();
    }
}

void write_levels(Writer& out, const std::vector<event::DepthLevel>& levels) {
    out.begin_array();
    for (const auto& level : levels) {
        out.begin_object().field("price", level.price).field("size", level.size);
        out.key("exchange_sizes").begin_array();
        for (const auto& [exchange, size] : level.exchange_sizes) {
            out.begin_object().field("exchange_code", exchange).field("size", size).end_object();
        }
        out.end_array().end_object();
    }
    out.end_array();
}

// The payload fields of each event, written after its "event" member.
struct EventFields {
    Writer& out;

    void operator()(const event::Accounts& e) {
        out.key("accounts");
        write_list(out, e.accounts);
        out.key("current");
        write_optional(out, e.current);
    }
    void operator()(const event::AccountSwitched& e) { out.field("account_id", e.account_id); }
    void operator()(const event::AccountMetricsUpdate& e) {
        out.field("account_id", e.account_id).key("metrics");
        write_json(out, e.metrics);
    }
    void operator()(const event::Orders& e) {
        out.field("account_id", e.account_id).key("orders");
        write_list(out, e.orders);
    }
    void operator()(const event::Positions& e) {
        out.field("account_id", e.account_id).key("positions");
        write_list(out, e.positions);
    }
    void operator()(const event::Instruments& e) {
        out.key("instruments");
        write_list(out, e.instruments);
    }
    void operator()(const event::PriceUpdate& e) {
        out.key("quote");
        write_json(out, e.quote);
    }
    void operator()(const event::ShortLocateDestinations& e) {
        out.key("destinations");
        write_texts(out, e.destinations);
    }
    void operator()(const event::ShortLocateUpdate& e) {
        out.key("request");
        write_json(out, e.request);
    }
    void operator()(const event::OrderRejection& e) {
        out.field("code", e.code).field("symbol", e.symbol).field("reason", e.reason);
    }
    void operator()(const event::DepthUpdate& e) {
        out.field("symbol", e.symbol).key("bids");
        write_levels(out, e.bids);
        out.key("asks");
        write_levels(out, e.asks);
    }
    void operator()(const event::TimeAndSale& e) {
        out.field("symbol", e.symbol)
            .field("exchange_code", e.exchange_code)
            .field("time", e.time)
            .field("price", e.price)
            .field("size", e.size);
    }
    void operator()(const event::DefaultRoutes& e) {
        out.key("routes").begin_object();
        for (const auto& [account, routes] : e.routes) {
            out.key(account);
            write_text_map(out, routes);
        }
        out.end_object();
    }
    void operator()(const event::UserSettings& e) {
        out.key("settings");
        write_text_map(out, e.settings);
    }
    void operator()(const event::Heartbeat&) {}
};

}  // namespace

std::string status_json(const AppState& state, std::string_view broker) {
    std::string text;
    Writer out(text);
    out.begin_object().field("broker", broker).key("account");
    write_optional(out, state.current_account);
    out.key("metrics");
    write_optional(out, state.metrics);
    out.field("positions", state.positions.size())
        .field("orders", state.orders.size())
        .end_object();
    return text + "\n";
}

std::string positions_json(const AppState& state) { return array_json(state.positions); }
std::string orders_json(const AppState& state) { return array_json(state.orders); }
std::string accounts_json(const AppState& state) { return array_json(state.accounts); }

std::string action_json(bool sent, std::optional<std::string_view> verdict,
                        const std::optional<Order>& order,
                        const std::optional<std::string>& reason) {
    std::string text;
    Writer out(text);
    out.begin_object().field("sent", sent).field("verdict", verdict).key("order");
    write_optional(out, order);
    out.field("reason", reason).end_object();
    return text + "\n";
}

std::string_view event_name(const BrokerEvent& event) {
    static constexpr std::string_view kNames[] = {
        "Accounts",
        "AccountSwitched",
        "AccountMetricsUpdate",
        "Orders",
        "Positions",
        "Instruments",
        "PriceUpdate",
        "ShortLocateDestinations",
        "ShortLocateUpdate",
        "OrderRejection",
        "DepthUpdate",
        "TimeAndSale",
        "DefaultRoutes",
        "UserSettings",
        "Heartbeat",
    };
    static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
    return kNames[event.index()];
}

void append_event_line(std::string& out, const BrokerEvent& event) {
    Writer writer(out);
    writer.begin_object().field("event", event_name(event));
    std::visit(EventFields{writer}, event);
    writer.end_object();
    out += '\n';
}

}  // namespace tarnwick::cli
