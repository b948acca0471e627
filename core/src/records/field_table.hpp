// A record's field table: for each field its member, its JSON key, how its value is read
// and whether and how it is written. The JSON reader (records/reader_tables.hpp) and the JSON
// writer (records/writer.hpp) are both driven by it, so a record's keys, their order and
// their rules are written down once. Light: no JSON library comes with it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarnwick::json_out {
class Writer;
}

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
    custom,        // by the field's own function, where the member's type does not say how
    never,         // kept for the program, not part of the JSON output
};

namespace detail {
template <class C, class M>
M member_type_of(M C::*);
}  // namespace detail

template <auto Member>
struct Field {
    static constexpr auto member = Member;
    using Value = decltype(detail::member_type_of(Member));
    using Writes = void (*)(json_out::Writer&, const Value&);

    std::string_view key;
    Read read = Read::value;
    Write write = Write::value;
    Writes write_with = nullptr;  // for Write::custom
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
template <auto Member>
constexpr Field<Member> field(std::string_view key, typename Field<Member>::Writes write_with) {
    return {key, Read::value, Write::custom, write_with};
}

// Specialise with `static constexpr std::tuple fields{field<&T::x>("x"), ...};`, the fields
// in the order they are written (`std::tuple<> fields{}` for a record without fields).
template <class T>
struct FieldTable;

template <class T>
concept HasFieldTable = requires {
    FieldTable<T>::fields;
};

namespace detail {
template <class T, std::size_t... I>
consteval bool keys_are_unique(std::index_sequence<I...>) {
    const std::array<std::string_view, sizeof...(I)> keys{
        std::get<I>(FieldTable<T>::fields).key...};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

template <class T>
consteval std::size_t checked_field_count() {
    constexpr std::size_t count =
        std::tuple_size_v<std::remove_cvref_t<decltype(FieldTable<T>::fields)>>;
    // The reader marks the keys it has seen in one 64-bit word, and finds a key by its text.
    static_assert(count <= 64, "a field table holds at most 64 fields");
    static_assert(keys_are_unique<T>(std::make_index_sequence<count>{}),
                  "a key stands twice in a field table");
    return count;
}

template <class Visit, std::size_t... I>
constexpr void visit_indices(Visit& visit, std::index_sequence<I...>) {
    (visit(std::integral_constant<std::size_t, I>{}), ...);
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
    detail::visit_indices(visit, std::make_index_sequence<field_count<T>>{});
}

}  // namespace tarnwick::records
