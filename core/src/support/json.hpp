// Strict JSON reading on simdjson On-Demand: records declare a key table, a record reader
// walks every field of an object once (catching repeated keys, known or not), reads each
// value with its field's reader and validates the values it ignores. Include this only in
// the .cpp files that define readers (simdjson.h is heavy).
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tarnwick::json {

namespace od = simdjson::ondemand;
using Value = od::value;

// A copy of a text followed by SIMDJSON_PADDING readable bytes, reused across texts so a
// frame is copied once and its segments are read in place.
class PaddedBuffer {
public:
    // Copies `text` in and returns a view of the copy.
    std::string_view assign(std::string_view text);
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // Bytes readable from `at` (inside the copy) to the end of the padding.
    std::size_t readable_from(const char* at) const {
        return capacity_ - static_cast<std::size_t>(at - data_.get());
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A text inside a padded buffer: `readable` bytes may be read from text.data().
struct PaddedText {
    std::string_view text;
    std::size_t readable = 0;
};

// A JSON error naming the problem.
Error error(std::string text);
// The error for a simdjson failure while reading a value expected to be `expected`.
Error error(simdjson::error_code code, std::string_view expected);
namespace detail {
Result<void> wrong_type(Value& value, std::string_view expected);
}  // namespace detail

// Fails, naming the type found, unless the value has the JSON type `wanted`.
inline Result<void> expect_type(Value& value, od::json_type wanted, std::string_view expected) {
    od::json_type type;
    if (value.type().get(type) == simdjson::SUCCESS && type == wanted) return {};
    return detail::wrong_type(value, expected);
}

namespace detail {
// Bytes before the first '"' or '\\' at `text` (a key or string after its opening quote).
// The text is padded, so whole 8-byte words may be read past the closing quote.
inline std::size_t plain_text_length(const char* text) {
    if constexpr (std::endian::native != std::endian::little) {
        std::size_t length = 0;
        while (text[length] != '"' && text[length] != '\\') ++length;
        return length;
    }
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    for (std::size_t at = 0;; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t slash = word ^ (ones * '\\');
        // High bit set in each byte that is zero (exact up to the first such byte).
        const std::uint64_t found =
            ((quote - ones) & ~quote & highs) | ((slash - ones) & ~slash & highs);
        if (found) return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
}
}  // namespace detail

// The key of an object member. A key without escapes is read in place; only one with a
// backslash is unescaped into the parser's buffer.
inline Result<std::string_view> key_of(od::field& entry) {
    const char* start = entry.key().raw();
    const std::size_t length = detail::plain_text_length(start);
    if (start[length] == '"') return std::string_view(start, length);
    std::string_view key;
    if (auto code = entry.unescaped_key().get(key)) return std::unexpected(error(code, "a key"));
    return key;
}
namespace detail {
// Whether the key written at `start` (just after its opening quote) is exactly `key` (a
// table key: no quote, no backslash), given the key's leading words. The text there is
// padded, so 16 bytes and a key shorter than the padding can be read.
inline bool key_is(const char* start, std::string_view key, const std::uint64_t (&head)[2]) {
    const std::size_t size = key.size();
    if (size >= simdjson::SIMDJSON_PADDING || start[size] != '"') return false;
    if constexpr (std::endian::native != std::endian::little) {
        return std::memcmp(start, key.data(), size) == 0;
    }
    std::uint64_t words[2];
    std::memcpy(words, start, sizeof words);
    const auto mask = [](std::size_t bytes) {
        return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
    };
    if ((words[0] ^ head[0]) & mask(size)) return false;
    if (size <= 8) return true;
    if ((words[1] ^ head[1]) & mask(size - 8)) return false;
    return size <= 16 || std::memcmp(start + 16, key.data() + 16, size - 16) == 0;
}
}  // namespace detail

// Fails, naming the type found, unless the value is an array or an object.
Result<void> expect_container(Value& value, std::string_view expected);
// Prefixes an error with the field it happened in.
Error in_field(std::string_view key, Error inner);
// Prefixes an error with the index of the array element it happened in.
Error in_element(std::size_t index, Error inner);

// One document on the calling thread's parser. The parser is reused for every document
// the thread reads; opening another document ends this one.
class Document {
public:
    // Fails on a NUL byte, invalid UTF-8 or a document that does not start well-formed.
    // `readable` bytes may be read from text.data() (the text and its padding).
    static Result<Document> open(std::string_view text, std::size_t readable);

    // The root value; fails for a scalar root (records and lists are objects and arrays).
    Result<Value> root(std::string_view expected);
    // The root's JSON type.
    Result<od::json_type> root_type();
    // Succeeds when nothing but white space follows the root value.
    Result<void> expect_end();
    // Back to the start for another reading, reusing the parse of the text's structure. False
    // when a reading ended the document for good; after a malformed structure was met, the
    // next reading fails where the structure is (open the text again to read it afresh).
    bool rewind();
    od::document& doc() { return doc_; }

private:
    od::document doc_;
};

// The text of a value as it stands in the document (white space around it removed).
// Consumes the value; scalars are validated, arrays and objects are only skipped.
Result<std::string_view> raw_span(Value& value);
// Walks a value fully, validating it; `raw` (when given) receives its text.
Result<void> validate(Value& value, std::string_view* raw = nullptr);

// Plain readers: the value must have the reader's type (null is a wrong type here).
Result<void> read(Value& value, std::string& out);
Result<void> read(Value& value, double& out);        // any number; -0 reads -0.0
Result<void> read(Value& value, std::int64_t& out);  // integers only: 1.0, 1e3, -0 fail
Result<void> read(Value& value, std::int32_t& out);  // integer within 32-bit range
Result<void> read(Value& value, bool& out);
// A JSON object of text values; a key given twice fails.
Result<void> read(Value& value, std::map<std::string, std::string>& out);
// A JSON object of objects of text values.
Result<void> read(Value& value, std::map<std::string, std::map<std::string, std::string>>& out);

// Lenient and raw readers (null and missing are absent).
// Text, or a number's decimal text, or the compact JSON text of anything else.
Result<void> string_or_number(Value& value, std::optional<std::string>& out);
// A number as f64; every other value (strings such as "NaN" included) is absent.
Result<void> nan_as_none(Value& value, std::optional<double>& out);
// Any JSON value kept as its unparsed text.
Result<void> raw_json(Value& value, std::optional<std::string>& out);
// The value rendered as text: null empty, a string its contents, a number its JSON form,
// anything else its compact JSON text.
Result<std::string> value_text(Value& value);

// Decimal text of a JSON number token the way the JSON writer prints it: integers as
// digits, other numbers in the shortest form that reads back, keeping ".0" when whole.
Result<std::string> number_text(Value& value);

// A JSON number as its kind reads it: a 64-bit integer, signed or not, or a double.
struct Number {
    od::number_type type = od::number_type::floating_point_number;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0.0;
};
// Reads a number with the getter of its kind (simdjson 3.0's get_number() reads a float of
// more than 19 digits as 0). Fails for a malformed number or an integer beyond 64 bits; the
// value is then left unread.
Result<Number> read_number(Value& value);

// Whether the value is JSON null (validating the literal).
Result<bool> is_null(Value& value);

// Specialise with `static constexpr std::array fields{...}` to make T a record.
template <class T>
struct RecordFields;

template <class T>
concept Record = requires {
    RecordFields<T>::fields;
};

template <class T>
Result<void> read(Value& value, std::optional<T>& out);
template <class T>
Result<void> read(Value& value, std::vector<T>& out);
template <Record T>
Result<void> read(Value& value, T& out);

// ---- records ----

namespace detail {
// Bytes `from` to `from + 7` of a key as one little-endian word, zero beyond the key.
constexpr std::uint64_t key_word(std::string_view key, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8 && from + i < key.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(key[from + i])} << (8 * i);
    }
    return word;
}
}  // namespace detail

// One entry of a record's key table.
template <class T>
struct Field {
    std::string_view key;
    Result<void> (*read)(Value&, T&);
    bool required = false;
    // The key's first 16 bytes as words, compared in place against a member's key.
    std::uint64_t head[2] = {detail::key_word(key, 0), detail::key_word(key, 8)};
};

namespace detail {
template <class C, class M>
C owner_of(M C::*);
template <auto Member>
using OwnerOf = decltype(owner_of(Member));

template <auto Member>
Result<void> read_member(Value& value, OwnerOf<Member>& out) {
    return read(value, out.*Member);
}
template <auto Member, auto Reader>
Result<void> read_member_with(Value& value, OwnerOf<Member>& out) {
    return Reader(value, out.*Member);
}

// Remembers the unknown keys of one object to catch a repeated one. Made for every object
// read, so making one must cost next to nothing: the first keys go to slots that are left
// unwritten until filled and only read once filled.
class UnknownKeys {
public:
    UnknownKeys() {}  // the slots stay unwritten
    // False when the key was seen before.
    bool insert(std::string_view key);

private:
    struct Slot {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t kSlots = 8;
    Slot slots_[kSlots];
    std::size_t count_ = 0;
    std::vector<std::string_view> more_;
};

Error duplicate_field(std::string_view key);
Error missing_field(std::string_view key);
}  // namespace detail

// A field read with the plain reader of its member type.
template <auto Member>
constexpr Field<detail::OwnerOf<Member>> field(std::string_view key, bool required = false) {
    return {key, &detail::read_member<Member>, required};
}
// A field read with a special reader `Result<void>(Value&, Member&)`.
template <auto Member, auto Reader>
constexpr Field<detail::OwnerOf<Member>> field_with(std::string_view key, bool required = false) {
    return {key, &detail::read_member_with<Member, Reader>, required};
}

// The value as an object, ready to iterate.
inline Result<od::object> open_object(Value& value) {
    od::object object;
    if (auto code = value.get_object().get(object)) {
        if (code == simdjson::INCORRECT_TYPE)
            return std::unexpected(detail::wrong_type(value, "an object").error());
        return std::unexpected(error(code, "an object"));
    }
    return object;
}

// Whether the object surely has no member `key` (a table key): each key is compared where it
// stands and values are passed over unread, so a key written with escapes leaves it unsure
// (false). The object is back at its first member afterwards.
inline Result<bool> lacks_key(od::object& object, std::string_view key) {
    const std::uint64_t head[2] = {detail::key_word(key, 0), detail::key_word(key, 8)};
    bool lacking = true;
    for (auto member : object) {
        if (auto code = member.error()) return std::unexpected(error(code, "an object"));
        const char* written = member.value_unsafe().key().raw();
        if (detail::key_is(written, key, head) ||
            written[detail::plain_text_length(written)] == '\\') {
            lacking = false;
            break;
        }
    }
    if (auto code = object.reset().error()) return std::unexpected(error(code, "an object"));
    return lacking;
}

// Reads the members of an object into `out` with the key table `fields`.
template <class T, std::size_t N>
Result<void> read_members(od::object& object, T& out, const std::array<Field<T>, N>& fields) {
    static_assert(N <= 64, "the seen-keys mask holds 64 keys");
    std::uint64_t seen = 0;
    detail::UnknownKeys unknown;
    std::size_t next = 0;
    for (auto member : object) {
        if (auto code = member.error()) return std::unexpected(error(code, "an object"));
        // Used in place: copying the field out costs a stalled load on every member.
        od::field& entry = member.value_unsafe();
        // Keys mostly arrive in table order: the search starts after the last key found,
        // comparing the key where it stands; only a key found nowhere (unknown, or written
        // with escapes) is unescaped and looked up by its text.
        const char* const written = entry.key().raw();
        std::string_view key;
        std::size_t index = N;
        for (std::size_t step = 0, at = next; step < N; ++step, at = at + 1 == N ? 0 : at + 1) {
            if (detail::key_is(written, fields[at].key, fields[at].head)) {
                index = at;
                key = fields[at].key;
                break;
            }
        }
        if (index == N) {
            auto read_key = key_of(entry);
            if (!read_key) return std::unexpected(std::move(read_key.error()));
            key = *read_key;
            for (std::size_t at = 0; at < N; ++at) {
                if (fields[at].key == key) {
                    index = at;
                    break;
                }
            }
        }
        if (index == N) {
            if (!unknown.insert(key)) return std::unexpected(detail::duplicate_field(key));
            if (auto ok = validate(entry.value()); !ok)
                return std::unexpected(in_field(key, std::move(ok.error())));
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return std::unexpected(detail::duplicate_field(key));
        seen |= bit;
        next = index + 1 == N ? 0 : index + 1;
        if (auto ok = fields[index].read(entry.value(), out); !ok) {
            return std::unexpected(in_field(key, std::move(ok.error())));
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
            return std::unexpected(detail::missing_field(fields[i].key));
        }
    }
    return {};
}

// Reads an object into `out` with the key table `fields`.
template <class T, std::size_t N>
Result<void> read_record(Value& value, T& out, const std::array<Field<T>, N>& fields) {
    auto object = open_object(value);
    if (!object) return std::unexpected(std::move(object.error()));
    return read_members(*object, out, fields);
}

template <Record T>
Result<void> read(Value& value, T& out) {
    return read_record(value, out, RecordFields<T>::fields);
}

template <class T>
Result<void> read(Value& value, std::optional<T>& out) {
    od::json_type type;
    if (value.type().get(type) == simdjson::SUCCESS && type != od::json_type::null) {
        return read(value, out.emplace());
    }
    auto null = is_null(value);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    return read(value, out.emplace());
}

// The value as an array, ready to iterate.
inline Result<od::array> open_array(Value& value) {
    od::array array;
    if (auto code = value.get_array().get(array)) {
        if (code == simdjson::INCORRECT_TYPE)
            return std::unexpected(detail::wrong_type(value, "an array").error());
        return std::unexpected(error(code, "an array"));
    }
    return array;
}

// Reads the elements of `array` one by one with `read_one(Value&)`; an element's failure
// is reported with its index.
template <class ReadOne>
Result<void> read_elements(od::array& array, ReadOne&& read_one) {
    std::size_t index = 0;
    for (auto element : array) {
        if (auto code = element.error()) return std::unexpected(error(code, "an array"));
        // Used in place: copying the value out costs a stalled load on every element.
        if (auto ok = read_one(element.value_unsafe()); !ok) {
            return std::unexpected(in_element(index, std::move(ok.error())));
        }
        ++index;
    }
    return {};
}

// Reads an array value element by element with `read_one(Value&)`.
template <class ReadOne>
Result<void> read_elements(Value& value, ReadOne&& read_one) {
    auto array = open_array(value);
    if (!array) return std::unexpected(std::move(array.error()));
    return read_elements(*array, std::forward<ReadOne>(read_one));
}

template <class T>
Result<void> read(Value& value, std::vector<T>& out) {
    auto array = open_array(value);
    if (!array) return std::unexpected(std::move(array.error()));
    out.clear();
    bool reserved = false;
    return read_elements(*array, [&](Value& item) {
        if (!reserved) {
            reserved = true;
            // Growing one by one from empty costs a reallocation per doubling: start with
            // room for a few records, or for a half kilobyte of small ones.
            const std::size_t first = std::max<std::size_t>(4, 512 / sizeof(T));
            if (out.capacity() < first) out.reserve(first);
        }
        return read(item, out.emplace_back());
    });
}

// Reads a whole document: the root with `read`, then nothing but white space.
template <class T>
Result<void> read_document(PaddedText text, T& out) {
    auto document = Document::open(text.text, text.readable);
    if (!document) return std::unexpected(std::move(document.error()));
    auto root = document->root("an array or object");
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto ok = read(*root, out); !ok) return ok;
    return document->expect_end();
}

// Reads a whole document from any text (copied once into a padded buffer).
template <class T>
Result<T> read_text(std::string_view text) {
    PaddedBuffer buffer;
    const std::string_view copy = buffer.assign(text);
    T out{};
    if (auto ok = read_document(PaddedText{copy, buffer.readable_from(copy.data())}, out); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return out;
}

}  // namespace tarnwick::json
