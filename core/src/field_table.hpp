// A record's field table: for each field its member, its JSON key, how its value is read
// and whether and how it is written. The JSON reader (types_json_records.hpp) and the JSON
// writer (field_table_writer.hpp) are both driven by it, so a record's keys, their order and
// their rules are written down once. Light: no JSON library comes with it.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace tarnwick::records {

// How a field's value is read from JSON.
enum class Read {
    value,             // the plain reader of the member's type: exact type, null is absent
    string_or_number,  // text, a number's decimal text, or the compact text of anything else
    nan_as_none,       // a number; any other value ("NaN" included) is absent
    raw_json,          // any value, kept as its unparsed text
};

// Whether and how a field's value is written as JSON.
enum class Write {
    value,         // by the member's type; absent is null
    compact_json,  // raw JSON text written compactly; text that is not JSON as a string
    never,         // kept for the program, not part of the JSON output
};

template <auto Member>
struct Field {
    static constexpr auto member = Member;
    std::string_view key;
    Read read = Read::value;
    Write write = Write::value;
};

template <auto Member>
constexpr Field<Member> field(std::string_view key, Read read = Read::value,
                              Write write = Write::value) {
    return {key, read, write};
}
template <auto Member>
constexpr Field<Member> field(std::string_view key, Write write) {
    return {key, Read::value, write};
}

// Specialise with `static constexpr std::tuple fields{field<&T::x>("x"), ...};`, the fields
// in the order they are written.
template <class T>
struct FieldTable;

template <class T>
concept HasFieldTable = requires {
    FieldTable<T>::fields;
};

namespace detail {
template <class T>
consteval std::size_t checked_field_count() {
    constexpr auto& fields = FieldTable<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    // The reader marks the keys it has seen in one 64-bit word, and finds a key by its text.
    static_assert(count <= 64, "a field table holds at most 64 fields");
    constexpr bool unique = [&]<std::size_t... I>(std::index_sequence<I...>) {
        const std::string_view keys[] = {std::get<I>(fields).key...};
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) {
                if (keys[i] == keys[j]) return false;
            }
        }
        return true;
    }
    (std::make_index_sequence<count>{});
    static_assert(unique, "a key stands twice in a field table");
    return count;
}
}  // namespace detail

template <HasFieldTable T>
inline constexpr std::size_t field_count = detail::checked_field_count<T>();

// The table's field number I.
template <HasFieldTable T, std::size_t I>
inline constexpr const auto& field_at = std::get<I>(FieldTable<T>::fields);

// Calls visit(std::integral_constant<std::size_t, I>{}) for each field number in order, so
// the visitor can use field_at<T, I> as a constant.
template <HasFieldTable T, class Visit>
constexpr void for_each_field(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<field_count<T>>{});
}

}  // namespace tarnwick::records
