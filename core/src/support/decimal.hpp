// Decimal integers read from text: one rule for every whole number the system takes from a
// user, a file or a peer, so that "+5", " 5", "5x" and "0x5" mean the same everywhere.
//
//   parse_signed<std::int64_t>("+42")          -> 42
//   parse_signed<std::int32_t>("-2147483648")  -> INT32_MIN (fits)
//   parse_signed<std::int32_t>("2147483648")   -> nullopt (out of range)
//   parse_signed<int>("+-1"), (" 1"), ("1 "), (""), ("-"), ("1e3"), ("0x1F") -> nullopt
//   parse_unsigned<std::uint16_t>("443")       -> 443; ("+443"), ("65536") -> nullopt
//
// Leading zeros are digits like any other ("007" is 7). Callers write their own error text.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

#include "support/text.hpp"

namespace tarnwick::decimal {

namespace detail {

inline bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return text::is_ascii_digit(c); });
}

// `text` (digits after an optional '-') as a T, when it fits.
template <std::integral T>
std::optional<T> in_range(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace detail

// An optional single leading '+' or '-', then one or more ASCII digits and nothing else,
// within T's range.
template <std::signed_integral T>
std::optional<T> parse_signed(std::string_view text) {
    const bool signed_text = text.starts_with('+') || text.starts_with('-');
    const std::string_view digits = signed_text ? text.substr(1) : text;
    if (!detail::all_digits(digits)) return std::nullopt;
    // Read with its '-' so that the most negative value fits; from_chars takes no '+'.
    return detail::in_range<T>(text.starts_with('-') ? text : digits);
}

// One or more ASCII digits and nothing else (no sign), within T's range.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!detail::all_digits(text)) return std::nullopt;
    return detail::in_range<T>(text);
}

}  // namespace tarnwick::decimal
