/*
 * Builds JSON text by appending to a string, compact or indented. Values and keys pass through one
 * append step, which works out the comma, line break and indentation from the nesting depth, a
 * has-members flag for each open level and a mark left by the last key. That step reserves the
 * largest size the piece can take, lets a callback write in place and then trims to the bytes
 * written. Strings copy their plain ASCII prefix in bulk and go byte by byte only from the first
 * byte that needs a closer look. Begin and end calls must pair up, and a key must come directly
 * before its value.
 */
#include "support/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick::json_out {

namespace {

// Decimal point and exponent placement: positional from 1e-4 up to (not including) 1e15,
// otherwise d.ddde+XX with at least two exponent digits.
constexpr int kMinExponent = -4;
// Both limits are compared with the exponent plus one: 1e-4 gives -3, which is above -4, while
// 1e15 gives 16, which is beyond 15.
constexpr int kMaxExponent = 15;

// Longest text write_number produces: a sign, 17 digits, a point and "e+308" fit easily.
constexpr std::size_t kNumberRoom = 32;
// The longest 64-bit value, -9223372036854775808, takes exactly 20 characters.
constexpr std::size_t kIntegerRoom = 20;

// Copies text to `at`; names and symbols are short, and copies of a fixed size need no call.
[[gnu::always_inline]] inline char* write_text(char* at, std::string_view text) {
    // The caller must have room for the whole text; no terminator is written. Middle sizes use two
    // fixed copies that may overlap: for 11 bytes, the first covers 0 to 7 and the second 3 to 10,
    // so the shared bytes are just written twice with the same content.
    const std::size_t n = text.size();
    const char* from = text.data();
    if (n >= 8 && n <= 16) {
        std::memcpy(at, from, 8);
        std::memcpy(at + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(at, from, 4);
        std::memcpy(at + n - 4, from + n - 4, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) at[i] = from[i];
    } else {
        std::memcpy(at, from, n);
    }
    return at + n;
}

// Pads to two digits, so -7 becomes "-07" and 120 becomes "+120"; a double's exponent never needs
// more than three.
char* write_exponent(char* at, int exponent) {
    *at++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *at++ = '0';
    return std::to_chars(at, at + 4, magnitude).ptr;
}

// The float laid out from its shortest scientific form: digits, then the decimal point
// placed by the exponent.
char* write_from_scientific(char* at, double value) {
    // The value must be finite and not negative: write_number has already written the sign, and a
    // minus here would be collected as a digit.
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    std::array<char, 24> digits;
    int k = 0;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits[static_cast<std::size_t>(k++)] = c;
    }
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+'),
                    exponent_text.data() + exponent_text.size(), exponent);
    // For 1.5e-7 the digits are "15" and n is -6, too small for the positional forms, so the
    // result is "1.5e-07".
    const int n = exponent + 1;  // position of the decimal point after the first digit
    const std::string_view all(digits.data(), static_cast<std::size_t>(k));
    if (k <= n && n <= kMaxExponent) {
        at = write_text(at, all);
        at = std::fill_n(at, n - k, '0');
        return write_text(at, ".0");
    }
    if (0 < n && n <= kMaxExponent) {
        at = write_text(at, all.substr(0, static_cast<std::size_t>(n)));
        *at++ = '.';
        return write_text(at, all.substr(static_cast<std::size_t>(n)));
    }
    if (kMinExponent < n && n <= 0) {
        at = write_text(at, "0.");
        at = std::fill_n(at, -n, '0');
        return write_text(at, all);
    }
    *at++ = all.front();
    if (k > 1) {
        *at++ = '.';
        at = write_text(at, all.substr(1));
    }
    *at++ = 'e';
    return write_exponent(at, n - 1);
}

// Writes at most kNumberRoom bytes.
char* write_number(char* at, double value) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) return write_text(at, "null");
    // The sign bit is tested rather than value < 0 so that negative zero keeps its sign and comes
    // out as "-0.0".
    if (std::signbit(value)) {
        *at++ = '-';
        value = -value;
    }
    if (value == 0.0) return write_text(at, "0.0");
    // Prices and quantities: positional, and the shortest fixed form has the same digits as
    // the shortest scientific one, so it can be written directly.
    if (value >= 1e-4 && value < 1e15) {
        // Below 1e15 a whole double fits a 64-bit integer exactly, so the cast loses nothing; the
        // added ".0" keeps 5.0 distinct from the integer 5.
        if (value == std::trunc(value)) {
            at = std::to_chars(at, at + kIntegerRoom, static_cast<std::int64_t>(value)).ptr;
            return write_text(at, ".0");
        }
        // One byte less than the full room, as a minus sign may already have used it.
        return std::to_chars(at, at + kNumberRoom - 1, value, std::chars_format::fixed).ptr;
    }
    return write_from_scientific(at, value);
}

enum ByteClass : std::uint8_t { kPlain, kEscaped, kNonAscii };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0; byte < classes.size(); ++byte) {
        // Bytes from 0x80 up get their own class because only a look at the following bytes tells
        // a valid UTF-8 sequence from a bad byte.
        classes[byte] = text::is_c0_control(byte) || byte == '"' || byte == '\\' ? kEscaped
                        : byte >= 0x80                                           ? kNonAscii
                                                                                 : kPlain;
    }
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

// Whether any of the eight bytes is below `limit` (at most 0x80), or equal to `byte`.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
// A byte below the limit underflows and gets its high bit set: 0x1F - 0x20 gives 0xFF. Masking
// with ~word drops bytes that had the bit already. A borrow can wrongly mark a higher byte, but
// only after a real match, so the yes-or-no answer stays exact.
constexpr bool any_below(std::uint64_t word, std::uint64_t limit) {
    return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}
// The exclusive or turns matching bytes into zero, the only value below 1.
constexpr bool any_equal(std::uint64_t word, unsigned char byte) {
    return any_below(word ^ (kOnes * byte), 1);
}

// Length of the leading run of text that goes into a JSON string as it is, ASCII only.
[[gnu::always_inline]] inline std::size_t plain_ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    const auto plain_word = [](std::uint64_t word) {
        return (word & kHighBits) == 0 && !any_below(word, 0x20) && !any_equal(word, '"') &&
               !any_equal(word, '\\');
    };
    // Eight bytes at a time while none needs a look of its own; the last eight bytes of the
    // text, read once more, settle the rest.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (!plain_word(word)) break;
    }
    // Reached with i + 8 past the end only when the loop ran out of whole words rather than
    // stopping at one. For 11 bytes, i is 8 and the last word covers bytes 3 to 10. Texts under 8
    // bytes go to the byte loop.
    if (i < text.size() && i + 8 > text.size() && text.size() >= 8) {
        std::uint64_t last;
        std::memcpy(&last, text.data() + text.size() - 8, sizeof last);
        if (plain_word(last)) return text.size();
    }
    while (i < text.size() && kByteClass[static_cast<unsigned char>(text[i])] == kPlain) ++i;
    return i;
}

}  // namespace

void append_number(std::string& out, double value) {
    std::array<char, kNumberRoom> buffer;
    out.append(buffer.data(), write_number(buffer.data(), value));
}

namespace {

// The string from `from` on, quotes excluded: escapes, valid UTF-8 kept, bad bytes as U+FFFD.
void append_string_tail(std::string& out, std::string_view text, std::size_t from) {
    // Start of the run not yet copied. Bytes kept as they are only move i; each replacement first
    // flushes this run and then restarts it after the replaced byte.
    std::size_t plain_from = from;
    const auto flush = [&](std::size_t upto) {
        out.append(text.substr(plain_from, upto - plain_from));
    };
    for (std::size_t i = from; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::uint8_t kind = kByteClass[byte];
        if (kind == kPlain) {
            ++i;
            continue;
        }
        if (kind == kNonAscii) {
            // A length of zero means no valid sequence starts here. Only one byte is then
            // replaced, and scanning resumes at the next.
            if (const std::size_t length = utf8::sequence_length(text, i)) {
                i += length;
                continue;
            }
            flush(i);
            out += "\xEF\xBF\xBD";
            plain_from = ++i;
            continue;
        }
        flush(i);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
        plain_from = ++i;
    }
    flush(text.size());
}

[[gnu::noinline]] void grow(std::string& out, std::size_t needed) {
    // Doubling keeps many small appends cheap, while a single large one gets what it needs: from
    // capacity 100, a need of 110 asks for 200 and a need of 500 asks for 500.
    out.reserve(std::max(needed, 2 * out.capacity()));
}

// Makes room for `room` more bytes at the end of out, growing it geometrically.
inline void make_room(std::string& out, std::size_t room) {
    const std::size_t needed = out.size() + room;
    if (needed > out.capacity()) [[unlikely]] {
        grow(out, needed);
    }
}

// Appends at most `room` bytes that `put` writes at the pointer it gets and returns the end of.
template <class Put>
void append_with(std::string& out, std::size_t room, Put&& put) {
    make_room(out, room);
    const std::size_t old_size = out.size();
    // The string is sized for the worst case and cut to the length returned, so unused room never
    // shows. `put` must stay within `room`, and its pointer is good only during the call.
    out.resize_and_overwrite(old_size + room, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(put(data + old_size) - data);
    });
}

}  // namespace

// The text must not be a view into `out`, whose storage may move while it grows.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    append_string_tail(out, text, 0);
    out += '"';
}

// Needs an open level, since depth_ - 1 would wrap at zero. The outer 64 levels live in one word,
// deeper ones in deeper_.
inline bool Writer::has_members() const {
    const std::size_t level = depth_ - 1;
    return level < 64 ? (member_bits_ >> level) & 1 : deeper_[level - 64];
}

inline void Writer::set_has_members() {
    const std::size_t level = depth_ - 1;
    if (level < 64) {
        member_bits_ |= std::uint64_t{1} << level;
    } else {
        deeper_[level - 64] = true;
    }
}

template <class Put>
void Writer::append_value(std::size_t room, Put&& put) {
    // A value after a key, or at the top level, gets no separator.
    const bool separated = depth_ > 0 && !after_key_;
    after_key_ = false;
    // Must be read before set_has_members, or the first member would get a comma too. With an
    // indent of 2 at depth 1, a second member is preceded by a comma, a newline and two spaces, so
    // `before` is 4.
    const bool comma = separated && has_members();
    if (separated) set_has_members();
    const std::size_t indent =
        separated && indent_ >= 0 ? depth_ * static_cast<std::size_t>(indent_) : 0;
    const std::size_t before = (comma ? 1 : 0) + (separated && indent_ >= 0 ? 1 + indent : 0);
    append_with(out_, before + room, [&](char* at) {
        if (comma) *at++ = ',';
        if (separated && indent_ >= 0) {
            *at++ = '\n';
            at = std::fill_n(at, indent, ' ');
        }
        return put(at);
    });
}

void Writer::push_level() {
    if (depth_ < 64) {
        // An earlier container at this depth may have left the bit set.
        member_bits_ &= ~(std::uint64_t{1} << depth_);
    } else {
        deeper_.push_back(false);
    }
    ++depth_;
}

bool Writer::pop_level() {
    const bool had_members = has_members();
    --depth_;
    // depth_ is now the index of the level just closed, so 64 and up means its flag was in
    // deeper_.
    if (depth_ >= 64) deeper_.pop_back();
    return had_members;
}

void Writer::open(char bracket) {
    // The bracket is itself a value of the enclosing level, so it must be written before the new
    // level is pushed.
    append_value(1, [bracket](char* at) {
        *at++ = bracket;
        return at;
    });
    push_level();
}

void Writer::close(char bracket) {
    // Popping first makes the closing bracket line up with the parent's depth. An empty container
    // gets no line break and stays "{}" or "[]".
    const bool line_break = pop_level() && indent_ >= 0;
    const std::size_t indent = line_break ? depth_ * static_cast<std::size_t>(indent_) : 0;
    append_with(out_, indent + 2, [&](char* at) {
        if (line_break) {
            *at++ = '\n';
            at = std::fill_n(at, indent, ' ');
        }
        *at++ = bracket;
        return at;
    });
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}
Writer& Writer::end_object() {
    close('}');
    return *this;
}
Writer& Writer::begin_array() {
    open('[');
    return *this;
}
Writer& Writer::end_array() {
    close(']');
    return *this;
}

void Writer::quoted(std::string_view text, std::string_view after) {
    const std::size_t plain = plain_ascii_prefix(text);
    if (plain == text.size()) {
        append_value(text.size() + 2 + after.size(), [&](char* at) {
            *at++ = '"';
            at = write_text(at, text);
            *at++ = '"';
            return write_text(at, after);
        });
        return;
    }
    // The opening quote goes through append_value for its separators; the rest is appended
    // directly, with escaping resumed at the first byte not yet written.
    append_value(1 + plain, [&](char* at) {
        *at++ = '"';
        return write_text(at, text.substr(0, plain));
    });
    append_string_tail(out_, text, plain);
    out_ += '"';
    out_.append(after);
}

Writer& Writer::key(std::string_view name) {
    quoted(name, indent_ >= 0 ? std::string_view(": ") : std::string_view(":"));
    // Set after quoted(), because writing the key clears the mark; the next value then follows on
    // the same line without a comma.
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    append_value(4, [](char* at) { return write_text(at, "null"); });
    return *this;
}

Writer& Writer::boolean(bool value) {
    append_value(5, [value](char* at) {
        return write_text(at, value ? std::string_view("true") : std::string_view("false"));
    });
    return *this;
}

Writer& Writer::number(double value) {
    // A NaN or infinity comes out as null.
    append_value(kNumberRoom, [value](char* at) { return write_number(at, value); });
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    append_value(kIntegerRoom,
                 [value](char* at) { return std::to_chars(at, at + kIntegerRoom, value).ptr; });
    return *this;
}

Writer& Writer::string(std::string_view text) {
    quoted(text, {});
    return *this;
}

Writer& Writer::raw(std::string_view json_text) {
    // The text gets separators like other values but is neither checked, escaped nor re-indented,
    // so it must already be one complete JSON value.
    append_value(json_text.size(), [&](char* at) { return write_text(at, json_text); });
    return *this;
}

}  // namespace tarnwick::json_out
