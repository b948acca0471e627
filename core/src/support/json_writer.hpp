// Writing JSON text straight into a string, compact or pretty (two-space style), with keys
// in the order they are written: the one writer behind every JSON the system prints.
// Floats are written in the shortest form that reads back to the same value, keeping ".0"
// when whole; non-finite floats and absent optionals are null; text that is not UTF-8 has
// its bad bytes replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json_out {

class Writer {
public:
    // indent < 0: compact; otherwise each level indented by that many blanks.
    explicit Writer(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool value);
    Writer& number(double value);
    Writer& integer(std::int64_t value);
    Writer& string(std::string_view text);
    // A JSON text written as it is: the caller vouches that it is one compact JSON value.
    Writer& raw(std::string_view json_text);

    // Overloads for field helpers: optional values are null when absent.
    Writer& value(std::nullptr_t) { return null(); }
    Writer& value(bool v) { return boolean(v); }
    Writer& value(double v) { return number(v); }
    Writer& value(std::int64_t v) { return integer(v); }
    Writer& value(std::int32_t v) { return integer(v); }
    Writer& value(std::uint64_t v) { return integer(static_cast<std::int64_t>(v)); }
    Writer& value(std::string_view v) { return string(v); }
    Writer& value(const std::string& v) { return string(v); }
    Writer& value(const char* v) { return string(v); }
    template <class T>
    Writer& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }

    template <class T>
    Writer& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

private:
    // Appends, in one step, what goes before a value (a comma, and when pretty a line break
    // and the indent) and then at most `room` bytes that `put` writes and returns the end of.
    template <class Put>
    void append_value(std::size_t room, Put&& put);
    // The text as a JSON string, then `after` as it is.
    void quoted(std::string_view text, std::string_view after);
    void open(char bracket);
    void close(char bracket);

    // Whether each open object or array has had a member yet: one bit per level, levels
    // past the first 64 kept in deeper_.
    bool has_members() const;
    void set_has_members();
    void push_level();
    bool pop_level();  // returns whether the closed level had members

    std::string& out_;
    int indent_;
    std::size_t depth_ = 0;
    std::uint64_t member_bits_ = 0;
    std::vector<bool> deeper_;
    bool after_key_ = false;
};

// The float as the writer prints it (1.0, 0.5, 1e-05, 1e+16); null for a non-finite value.
void append_number(std::string& out, double value);

// The text as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);

}  // namespace tarnwick::json_out
