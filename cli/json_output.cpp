/*
 * Writes the JSON forms of the account state, of an action's outcome and of stream events. Each
 * object is built by a Writer over a string, with the nested records left to the records
 * functions, and ends with a line feed. The status and action functions return a new string, while
 * the append functions add to the caller's, so many events can be gathered for one write.
 */
#include "cli/json_output.hpp"

#include "records/event_fields.hpp"

namespace tarnwick::cli {

using json_out::Writer;

std::string status_json(const AppState& state, std::string_view broker) {
    std::string text;
    Writer out(text);
    out.begin_object().field("broker", broker).key("account");
    records::write_value(out, state.current_account);
    // A key must be followed directly by its value, so this pair of calls belongs together.
    out.key("metrics");
    records::write_value(out, state.metrics);
    out.field("positions", state.positions.size())
        .field("orders", state.orders.size())
        .end_object();
    return text + "\n";
}

std::string positions_json(const AppState& state) { return array_json(state.positions); }
std::string orders_json(const AppState& state) { return array_json(state.orders); }
std::string accounts_json(const AppState& state) { return array_json(state.accounts); }

std::string action_json(std::optional<bool> sent, std::optional<std::string_view> verdict,
                        const std::optional<Order>& order, const std::optional<std::string>& reason,
                        const std::optional<std::string>& client_order_id) {
    std::string text;
    Writer out(text);
    out.begin_object().field("sent", sent).field("verdict", verdict).key("order");
    records::write_value(out, order);
    out.field("reason", reason).field("client_order_id", client_order_id).end_object();
    return text + "\n";
}

std::string_view event_name(const BrokerEvent& event) {
    // Indexed by the variant's position, so the names must stand in the same order as the
    // alternatives of BrokerEvent.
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
        "LinkNotice",
        "ConnectionState",
    };
    // Catches an added or removed alternative, but not two that have changed places.
    static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
    return kNames[event.index()];
}

void append_conflated_line(std::string& out, std::uint64_t dropped) {
    Writer writer(out);
    writer.begin_object().field("event", "Conflated").field("dropped", dropped).end_object();
    out += '\n';
}

void append_event_line(std::string& out, const BrokerEvent& event) {
    Writer writer(out);
    writer.begin_object().field("event", event_name(event));
    // The payload's fields go into the object already open, beside "event", so this must stay
    // before end_object.
    std::visit([&writer](const auto& payload) { records::write_fields(writer, payload); }, event);
    writer.end_object();
    out += '\n';
}

}  // namespace tarnwick::cli
