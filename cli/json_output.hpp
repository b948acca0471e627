// Reports, action results and events as JSON; each record is written from its field table
// (records/type_fields.hpp): data-model field names in data-model order, absent values null,
// numbers as numbers (non-finite ones null).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.hpp"
#include "records/type_fields.hpp"
#include "records/writer.hpp"
#include "state.hpp"
#include "support/json_writer.hpp"

namespace tarnwick::cli {

// The report documents, each one compact JSON text and a line end.
// status: {"broker", "account", "metrics", "positions": count, "orders": count}
std::string status_json(const AppState& state, std::string_view broker);
std::string positions_json(const AppState& state);
std::string orders_json(const AppState& state);
std::string accounts_json(const AppState& state);

// An array of records, compact, and a line end.
template <class Record>
std::string array_json(const std::vector<Record>& records) {
    std::string text;
    json_out::Writer out(text);
    out.begin_array();
    for (const Record& record : records) write_json(out, record);
    out.end_array();
    return text + "\n";
}

// One record, compact, and a line end.
template <class Record>
std::string record_json(const Record& record) {
    std::string text;
    json_out::Writer out(text);
    write_json(out, record);
    return text + "\n";
}

// The result of buy, sell, cancel and close: {"sent", "verdict", "order", "reason",
// "client_order_id"}. "sent" is null when the request may have been carried out although its
// answer failed; the verdict is null when nothing was sent.
std::string action_json(std::optional<bool> sent, std::optional<std::string_view> verdict,
                        const std::optional<Order>& order, const std::optional<std::string>& reason,
                        const std::optional<std::string>& client_order_id);

// The event's alternative name: "Accounts", "PriceUpdate", "Heartbeat", ...
std::string_view event_name(const BrokerEvent& event);

// The JSON Lines record saying how many market-data updates were merged while the output
// lagged: {"event": "Conflated", "dropped": N}, and a line end, appended to `out`.
void append_conflated_line(std::string& out, std::uint64_t dropped);

// One JSON Lines record for the event, {"event": name, ...its fields}, and a line end,
// appended to `out`.
void append_event_line(std::string& out, const BrokerEvent& event);

}  // namespace tarnwick::cli
