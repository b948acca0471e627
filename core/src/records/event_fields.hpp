// The field tables of the events in broker.hpp: the members a JSON Lines record of the event
// stream carries after its "event" name. Events are only written: they are made from the
// platforms' messages, never read back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "broker.hpp"
#include "records/field_table.hpp"
#include "records/type_fields.hpp"
#include "support/json_writer.hpp"

namespace tarnwick::records {

// A depth level's size at each exchange: [{"exchange_code": ..., "size": ...}, ...].
inline void write_exchange_sizes(json_out::Writer& out,
                                 const std::vector<std::pair<std::string, std::int64_t>>& sizes) {
    // write_value has no case for a std::pair, so this list needs a writer of its own; the
    // signature must match Field::Writes for the member. An empty list comes out as [].
    out.begin_array();
    // Entries keep the vector's order and are not merged: {"A", 300} and {"A", 200} give two
    // objects, with sizes 300 and 200.
    for (const auto& [exchange, size] : sizes) {
        out.begin_object().field("exchange_code", exchange).field("size", size).end_object();
    }
    out.end_array();
}

// The keys are literals apart from the member names, so renaming a member leaves the stream as it
// was, while changing a literal or the order here changes the output.
template <>
struct FieldTable<event::Accounts> {
    using T = event::Accounts;
    static constexpr std::tuple fields{
        field<&T::accounts>("accounts"),
        field<&T::current>("current"),
    };
};

template <>
struct FieldTable<event::AccountSwitched> {
    using T = event::AccountSwitched;
    static constexpr std::tuple fields{field<&T::account_id>("account_id")};
};

template <>
struct FieldTable<event::AccountMetricsUpdate> {
    using T = event::AccountMetricsUpdate;
    static constexpr std::tuple fields{
        field<&T::account_id>("account_id"),
        field<&T::metrics>("metrics"),
    };
};

// The event's complete flag, by which AppState chooses between replacing and merging its orders,
// has no entry here and so is not part of the record.
template <>
struct FieldTable<event::Orders> {
    using T = event::Orders;
    static constexpr std::tuple fields{
        field<&T::account_id>("account_id"),
        field<&T::orders>("orders"),
    };
};

template <>
struct FieldTable<event::Positions> {
    using T = event::Positions;
    static constexpr std::tuple fields{
        field<&T::account_id>("account_id"),
        field<&T::positions>("positions"),
    };
};

template <>
struct FieldTable<event::Instruments> {
    using T = event::Instruments;
    static constexpr std::tuple fields{field<&T::instruments>("instruments")};
};

// The quote is a nested object written through the table of PriceQuote, so its symbol stands
// inside quote, not beside it.
template <>
struct FieldTable<event::PriceUpdate> {
    using T = event::PriceUpdate;
    static constexpr std::tuple fields{field<&T::quote>("quote")};
};

template <>
struct FieldTable<event::ShortLocateDestinations> {
    using T = event::ShortLocateDestinations;
    static constexpr std::tuple fields{field<&T::destinations>("destinations")};
};

template <>
struct FieldTable<event::ShortLocateUpdate> {
    using T = event::ShortLocateUpdate;
    static constexpr std::tuple fields{field<&T::request>("request")};
};

// Code and symbol are plain strings: an empty one goes out as "" and not as null, and AppState
// skips matching by it.
template <>
struct FieldTable<event::OrderRejection> {
    using T = event::OrderRejection;
    static constexpr std::tuple fields{
        field<&T::code>("code"),
        field<&T::symbol>("symbol"),
        field<&T::reason>("reason"),
    };
};

template <>
struct FieldTable<event::DepthLevel> {
    using T = event::DepthLevel;
    // Passing a function as the second argument selects the overload of field that sets
    // Write::custom; without it the list's pairs would reach out.value.
    static constexpr std::tuple fields{
        field<&T::price>("price"),
        field<&T::size>("size"),
        field<&T::exchange_sizes>("exchange_sizes", &write_exchange_sizes),
    };
};

template <>
struct FieldTable<event::DepthUpdate> {
    using T = event::DepthUpdate;
    static constexpr std::tuple fields{
        field<&T::symbol>("symbol"),
        field<&T::bids>("bids"),
        field<&T::asks>("asks"),
    };
};

template <>
struct FieldTable<event::TimeAndSale> {
    using T = event::TimeAndSale;
    static constexpr std::tuple fields{
        field<&T::symbol>("symbol"), field<&T::exchange_code>("exchange_code"),
        field<&T::time>("time"),     field<&T::price>("price"),
        field<&T::size>("size"),
    };
};

template <>
struct FieldTable<event::DefaultRoutes> {
    using T = event::DefaultRoutes;
    static constexpr std::tuple fields{field<&T::routes>("routes")};
};

// The settings stay under one key of their own, so a setting's name cannot collide with the
// record's "event" member.
template <>
struct FieldTable<event::UserSettings> {
    using T = event::UserSettings;
    static constexpr std::tuple fields{field<&T::settings>("settings")};
};

// The empty table is still needed: HasFieldTable asks for fields to exist. Its field count is 0,
// so write_fields adds no member.
template <>
struct FieldTable<event::Heartbeat> {
    static constexpr std::tuple<> fields{};
};

template <>
struct FieldTable<event::LinkNotice> {
    using T = event::LinkNotice;
    static constexpr std::tuple fields{
        field<&T::kind>("kind"),
        field<&T::code>("code"),
        field<&T::text>("text"),
    };
};

template <>
struct FieldTable<event::ConnectionState> {
    using T = event::ConnectionState;
    static constexpr std::tuple fields{
        field<&T::state>("state"),
        field<&T::attempt>("attempt"),
        field<&T::retry_in_ms>("retry_in_ms"),
        field<&T::reason>("reason"),
    };
};

}  // namespace tarnwick::records
