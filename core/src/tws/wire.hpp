// The TWS API wire format: length-prefixed frames whose payload is a run of NUL-terminated
// text fields, and the readers and writers of those fields with TWS's "unset" conventions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tarnwick::tws::wire {

// Frames longer than this are refused (TWS's own clients treat them as fatal).
inline constexpr std::uint32_t kMaxPayloadLength = 0xFFFFFF;
// The values TWS uses for "not set".
inline constexpr int kUnsetInt = 2147483647;
inline constexpr std::int64_t kUnsetLong = 9223372036854775807;

// The length prefix (4 bytes, big-endian) followed by the payload.
std::string frame(std::string_view payload);

// Splits a received byte stream into message payloads. Bytes may arrive in any pieces.
class FrameReader {
public:
    void append(std::string_view bytes);
    // The next complete payload (valid until the next call of append or next), absent when
    // more bytes are needed, or an error when a length prefix is out of bounds (the stream
    // cannot be resynchronised after that).
    Result<std::optional<std::string_view>> next();

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Reads the fields of one payload in order. The first failure (a missing field or text that
// is not a number of the wanted kind) sticks: later reads return defaults and `ok()` turns
// false, so a decoder checks once at the end.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload) : rest_(payload) {}

    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }
    // Number of fields read so far (the failing one included).
    std::size_t fields_read() const { return fields_read_; }
    bool at_end() const { return rest_.empty(); }

    std::string_view view();
    std::string text() { return std::string(view()); }
    // Text that TWS escapes as \uXXXX from server version 153 on, un-escaped to UTF-8.
    std::string escaped_text();
    // Empty reads as 0.
    int int32();
    std::int64_t int64();
    // 0/1 (any non-zero integer is true); empty reads as false.
    bool boolean();
    // Empty or 2147483647 reads as absent.
    std::optional<int> max_int();
    // A double; empty, the largest double (in any of its spellings) read as absent;
    // "Infinity" reads as +infinity.
    std::optional<double> number();
    // A plain double whose empty text reads as 0 (never absent unless the largest double).
    double plain_double();
    // A decimal quantity; empty and the unset markers read as absent.
    std::optional<double> decimal();
    // Text where an empty field or the largest double means "not set".
    std::optional<std::string> max_text();
    // A repeat count for items of `fields_per_item` fields; fails when the rest of the
    // payload cannot hold that many fields, so no count can make a decoder allocate more
    // than the payload's size.
    std::size_t count(std::size_t fields_per_item);
    void skip(std::size_t fields = 1);
    // Marks the read as failed with the given reason (when nothing failed before).
    void fail(std::string reason);

private:
    std::string_view rest_;
    std::size_t fields_read_ = 0;
    std::optional<std::string> error_;
};

// Builds a payload field by field. Texts must be printable ASCII (plus TAB, LF, CR): TWS
// refuses anything else, and a NUL would split a field in two; the first offending text
// makes `finish` fail.
class FieldWriter {
public:
    FieldWriter& add(std::string_view text);
    FieldWriter& add(const char* text) { return add(std::string_view(text)); }
    FieldWriter& add(const std::string& text) { return add(std::string_view(text)); }
    FieldWriter& add(int value);
    FieldWriter& add(std::int64_t value);
    FieldWriter& add(bool value);
    // A plain double: shortest text that reads back exactly, the largest double as
    // "1.7976931348623157E308", +infinity as "Infinity".
    FieldWriter& add(double value);
    // A quantity: plain decimal text ("100", "0.5").
    FieldWriter& add_decimal(double value);
    // Several fields in order, each as the one-value add writes it.
    template <class... Values>
    requires(sizeof...(Values) > 1) FieldWriter& add(const Values&... values) {
        (add(values), ...);
        return *this;
    }
    // Max fields: absent is written as an empty field.
    FieldWriter& add_max(std::optional<int> value);
    FieldWriter& add_max(std::optional<double> value);

    Result<std::string> finish() &&;

private:
    std::string payload_;
    std::optional<std::string> bad_text_;
};

}  // namespace tarnwick::tws::wire
