// The debug switch and the one place that renders values in their debug form for
// diagnostic lines: Some("x") / None, quoted and escaped text, floats that keep ".0" when
// whole, lists ["a", "b"], maps {"k": "v"}.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

// True when TARNWICK_DEBUG is present with a valid UTF-8 value (the empty value counts).
// Read once per process; thread-safe.
bool debug_enabled();

// Writes one diagnostic line (a line end is added) to standard error when debugging is on.
void debug_line(std::string_view line);
// Writes one diagnostic line to standard error whatever the debug switch says.
void diag_line(std::string_view line);

namespace debug {

// A float the way the debug form shows it: 1.0, 1.5, 1e20, 1e-7, NaN, inf.
std::string render_f64(double value);
// A float the way the plain display form shows it: 1, 1.5, 100000000000000000000.
std::string display_f64(double value);
// Text in double quotes with quotes, backslashes and control characters escaped.
std::string quote(std::string_view text);

inline std::string render(std::string_view text) { return quote(text); }
inline std::string render(const std::string& text) { return quote(text); }
inline std::string render(const char* text) { return quote(text); }
inline std::string render(double value) { return render_f64(value); }
inline std::string render(bool value) { return value ? "true" : "false"; }
template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::string render(T value) {
    return std::to_string(value);
}

template <class T>
std::string render(const std::optional<T>& value);
template <class T>
std::string render(const std::vector<T>& values);
template <class K, class V>
std::string render(const std::map<K, V>& values);
template <class K, class V>
std::string render(const std::unordered_map<K, V>& values);

template <class T>
std::string render(const std::optional<T>& value) {
    if (!value) return "None";
    return "Some(" + render(*value) + ")";
}

template <class T>
std::string render(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += render(values[i]);
    }
    return out + "]";
}

template <class Map>
std::string render_map(const Map& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first) out += ", ";
        first = false;
        out += render(key) + ": " + render(value);
    }
    return out + "}";
}

template <class K, class V>
std::string render(const std::map<K, V>& values) {
    return render_map(values);
}
template <class K, class V>
std::string render(const std::unordered_map<K, V>& values) {
    return render_map(values);
}

}  // namespace debug
}  // namespace tarnwick
