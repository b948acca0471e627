// The JSON readers of the records in types.hpp, for decoders that read them inside larger
// documents: the key table of every record with a field table (records/type_fields.hpp) is made
// from that table. Include only from .cpp files (it brings in simdjson).
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "records/field_table.hpp"
#include "records/type_fields.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace tarnwick::json {

namespace detail {

// An enumeration written by its to_string name, read back with from_string.
template <class E>
Result<void> read_named(Value& value, E& out) {
    std::string name;
    if (auto ok = read(value, name); !ok) return ok;
    if (!from_string(name, out)) return fail(error("unknown name \"" + name + "\""));
    return {};
}

template <class T, std::size_t I>
constexpr Field<T> table_field() {
    constexpr auto& entry = records::field_at<T, I>;
    constexpr auto member = entry.member;
    using Member = typename std::remove_cvref_t<decltype(entry)>::Value;
    using records::Read;
    if constexpr (entry.read == Read::string_or_number) {
        return field_with<member, string_or_number>(entry.key);
    } else if constexpr (entry.read == Read::nan_as_none) {
        return field_with<member, nan_as_none>(entry.key);
    } else if constexpr (entry.read == Read::raw_json) {
        return field_with<member, raw_json>(entry.key);
    } else if constexpr (std::is_enum_v<Member>) {
        return field_with<member, read_named<Member>>(entry.key);
    } else {
        return field<member>(entry.key);
    }
}

template <class T, std::size_t... I>
constexpr std::array<Field<T>, sizeof...(I)> table_fields(std::index_sequence<I...>) {
    return {table_field<T, I>()...};
}

}  // namespace detail

template <records::HasFieldTable T>
struct RecordFields<T> {
    static constexpr std::array fields =
        detail::table_fields<T>(std::make_index_sequence<records::field_count<T>>{});
};

}  // namespace tarnwick::json
