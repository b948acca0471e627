// Writing any record that has a field table as a JSON object: its fields in table order,
// each written by its member's type (absent optionals null, nested records as objects,
// lists as arrays, text maps as objects, enumerations by their to_string name) unless the
// table says otherwise.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "records/field_table.hpp"
#include "support/json_writer.hpp"

namespace tarnwick::records {

// A raw JSON value kept as the platform sent it, written compactly (so that it never breaks
// a JSON Lines record); text that does not read as JSON is written as a string.
void write_compact_json(json_out::Writer& out, const std::optional<std::string>& raw);

template <HasFieldTable T>
void write_record(json_out::Writer& out, const T& record);

namespace detail {
template <class V>
inline constexpr bool is_optional = false;
template <class V>
inline constexpr bool is_optional<std::optional<V>> = true;
template <class V>
inline constexpr bool is_vector = false;
template <class V>
inline constexpr bool is_vector<std::vector<V>> = true;
template <class V>
inline constexpr bool is_text_map = false;
template <class V>
inline constexpr bool is_text_map<std::map<std::string, V>> = true;
}  // namespace detail

template <class V>
void write_value(json_out::Writer& out, const V& value) {
    if constexpr (detail::is_optional<V>) {
        if (value) {
            write_value(out, *value);
        } else {
            out.null();
        }
    } else if constexpr (HasFieldTable<V>) {
        write_record(out, value);
    } else if constexpr (detail::is_vector<V>) {
        out.begin_array();
        for (const auto& item : value) write_value(out, item);
        out.end_array();
    } else if constexpr (detail::is_text_map<V>) {
        out.begin_object();
        for (const auto& [key, item] : value) {
            out.key(key);
            write_value(out, item);
        }
        out.end_object();
    } else if constexpr (std::is_enum_v<V>) {
        out.string(to_string(value));
    } else {
        out.value(value);
    }
}

// The record's written fields as members of the object being written.
template <HasFieldTable T>
void write_fields(json_out::Writer& out, const T& record) {
    for_each_field<T>([&](auto index) {
        constexpr auto& field = field_at<T, index>;
        if constexpr (field.write != Write::never) {
            out.key(field.key);
            const auto& value = record.*(field.member);
            if constexpr (field.write == Write::compact_json) {
                write_compact_json(out, value);
            } else if constexpr (field.write == Write::custom) {
                // Only field(member, key, writer) makes a custom field, with its writer.
                field.write_with(out, value);
            } else {
                write_value(out, value);
            }
        }
    });
}

template <HasFieldTable T>
void write_record(json_out::Writer& out, const T& record) {
    out.begin_object();
    write_fields(out, record);
    out.end_object();
}

}  // namespace tarnwick::records

namespace tarnwick {

// Every record with a field table, as a JSON object (compact or pretty as the writer is).
template <records::HasFieldTable T>
void write_json(json_out::Writer& out, const T& record) {
    records::write_record(out, record);
}

}  // namespace tarnwick
