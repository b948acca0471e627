/*
 * Converts between raw bytes and the NUL-terminated text fields of TWS messages. FrameReader
 * collects incoming bytes and hands out one payload for each four-byte big-endian length prefix.
 * FieldReader consumes fields from left to right, so they must be read in the order sent. Its
 * first failure is kept and empties the rest; from then on the getters return zero, empty or
 * absent values, so a caller can read a whole record and check for an error once. FieldWriter
 * works the other way: it gathers fields, finish() releases them, and frame() adds the prefix.
 */
#include "tws/wire.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "support/utf8.hpp"

namespace tarnwick::tws::wire {

namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();

// TWS's own clients print the largest double as 1.7976931348623157E308 (Java),
// 1.7976931348623157e+308 (Python) or 1.797693135e+308 (C++ "%.10g", which rounds up and so
// no longer fits a double). Any of them means "not set".
bool is_max_double_text(std::string_view text) {
    // The exponent test matters: "1.79769313308" has the right start and end but is an ordinary
    // number.
    return text.starts_with("1.79769313") &&
           (text.find('E') != std::string_view::npos || text.find('e') != std::string_view::npos) &&
           text.ends_with("308");
}

std::string_view strip_plus(std::string_view text) {
    // from_chars() rejects a leading plus. A lone "+" is left alone and so still fails to parse.
    if (text.size() > 1 && text[0] == '+') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    // The length counts the payload without the prefix itself: 300 bytes are announced as 00 00 01
    // 2C.
    const auto n = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(payload);
    return out;
}

void FrameReader::append(std::string_view bytes) {
    // Drop what was consumed before growing, so the buffer stays as small as the largest
    // incomplete frame.
    if (start_ > 0) {
        // This moves or overwrites the stored bytes, so a view returned by next() must be used
        // before the next append().
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

Result<std::optional<std::string_view>> FrameReader::next() {
    const std::size_t available = buffer_.size() - start_;
    // An empty optional means that more bytes are needed, which is different from an error.
    // Nothing is consumed, so the prefix is read again on the next call.
    if (available < 4) return std::optional<std::string_view>();
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                 (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    // Checked before waiting for the payload, so that a corrupt prefix does not make the buffer
    // grow towards 4 GB. The prefix is not consumed, and later calls fail in the same way.
    if (length > kMaxPayloadLength) {
        return fail(Error::io(
            fmt::format("bad message length {} (at most {} allowed)", length, kMaxPayloadLength)));
    }
    // The subtraction cannot wrap, because at least four bytes are known to be available.
    if (available - 4 < length) return std::optional<std::string_view>();
    std::string_view payload(buffer_.data() + start_ + 4, length);
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        // Everything consumed: the next append can reuse the buffer from its start. The view
        // stays valid because clear() keeps the storage.
        buffer_.clear();
        start_ = 0;
    }
    return std::optional<std::string_view>(payload);
}

void FieldReader::fail(std::string reason) {
    // Only the first reason is kept, since later ones would be consequences of it.
    if (!error_) error_ = std::move(reason);
    rest_ = {};
}

std::string_view FieldReader::view() {
    if (error_) return {};
    // Counted before the search, so the total includes the field that turns out to be missing or
    // unterminated.
    ++fields_read_;
    const void* nul = std::memchr(rest_.data(), '\0', rest_.size());
    if (nul == nullptr) {
        fail(rest_.empty() ? "missing field" : "unterminated field");
        return {};
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - rest_.data());
    std::string_view field = rest_.substr(0, length);
    // The extra one steps over the NUL. An empty field is therefore valid and still uses up one
    // byte.
    rest_.remove_prefix(length + 1);
    return field;
}

std::string FieldReader::escaped_text() {
    const std::string_view raw = view();
    // Text without an escape is copied as it stands, which skips the decoding loop.
    if (raw.find("\\u") == std::string_view::npos) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 4 > raw.size()) return std::nullopt;
        unsigned value = 0;
        auto [end, ec] = std::from_chars(raw.data() + at, raw.data() + at + 4, value, 16);
        // All four characters must be hex digits. With fewer, the escape is not decoded and its
        // characters are copied as ordinary text.
        if (ec != std::errc() || end != raw.data() + at + 4) return std::nullopt;
        return value;
    };
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'u') {
            if (auto unit = hex4(i + 2)) {
                std::uint32_t cp = *unit;
                std::size_t used = 6;
                // A surrogate pair becomes one code point; a lone surrogate becomes U+FFFD.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    std::optional<unsigned> low;
                    if (i + 7 < raw.size() && raw[i + 6] == '\\' && raw[i + 7] == 'u') {
                        low = hex4(i + 8);
                    }
                    if (low && *low >= 0xDC00 && *low < 0xE000) {
                        // Each half carries ten bits. For D83D and DE00 this is 10000 + F400 +
                        // 200, which gives 1F600 in hex.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        used = 12;
                    } else {
                        // Only the six characters of this escape are used up, so whatever follows
                        // it is decoded separately on the next pass.
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    cp = 0xFFFD;
                }
                utf8::append(out, cp);
                i += used;
                continue;
            }
        }
        out.push_back(raw[i]);
        ++i;
    }
    return out;
}

int FieldReader::int32() {
    const std::string_view text = view();
    // An empty field reads as zero. The same path is taken after an earlier failure, because
    // view() then returns nothing.
    if (text.empty()) return 0;
    int value = 0;
    const std::string_view digits = strip_plus(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: the error code catches overflow, such as 2147483648, and the end
    // position catches trailing characters, as in "12x" or "1.5".
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        fail(fmt::format("not a 32-bit integer: \"{}\"", text.substr(0, 40)));
        return 0;
    }
    return value;
}

std::int64_t FieldReader::int64() {
    const std::string_view text = view();
    if (text.empty()) return 0;
    std::int64_t value = 0;
    const std::string_view digits = strip_plus(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        fail(fmt::format("not a 64-bit integer: \"{}\"", text.substr(0, 40)));
        return 0;
    }
    return value;
}

bool FieldReader::boolean() {
    const std::string_view text = view();
    // The two usual spellings are answered without parsing. Other integers follow below, where
    // nonzero is true, so "2" reads as true.
    if (text.size() == 1 && (text[0] == '0' || text[0] == '1')) return text[0] == '1';
    if (text.empty()) return false;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        fail(fmt::format("not a boolean: \"{}\"", text.substr(0, 40)));
        return false;
    }
    return value != 0;
}

std::optional<int> FieldReader::max_int() {
    const std::string_view text = view();
    // Unlike int32(), this keeps an empty field apart from a sent zero.
    if (text.empty()) return std::nullopt;
    int value = 0;
    const std::string_view digits = strip_plus(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        fail(fmt::format("not a 32-bit integer: \"{}\"", text.substr(0, 40)));
        return std::nullopt;
    }
    if (value == kUnsetInt) return std::nullopt;
    return value;
}

std::optional<double> FieldReader::number() {
    const std::string_view text = view();
    if (text.empty()) return std::nullopt;
    // TWS sends the unset marker often (order state, adjusted-order prices); recognising its
    // text is much cheaper than parsing seventeen digits.
    if (text[0] == '1' && is_max_double_text(text)) return std::nullopt;
    const std::string_view digits = strip_plus(text);
    double value = 0.0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars() also accepts "Infinity", which is returned as a value and not treated as unset.
    if (end != digits.data() + digits.size() || (ec != std::errc() && !is_max_double_text(text))) {
        fail(fmt::format("not a number: \"{}\"", text.substr(0, 40)));
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range || value == kMaxDouble) return std::nullopt;
    return value;
}

// Unset and zero look the same to the caller here; number() keeps them apart.
double FieldReader::plain_double() { return number().value_or(0.0); }

std::optional<double> FieldReader::decimal() {
    // The integer and long unset markers are caught as the numbers they read as; the largest
    // double by number().
    const std::optional<double> value = number();
    if (!value) return std::nullopt;
    // These comparisons are made on doubles because number() has already converted the text,
    // whichever way the marker was spelled.
    if (*value == double(kUnsetInt) || *value == double(kUnsetLong) ||
        *value == double(std::numeric_limits<std::int64_t>::min()) ||
        *value == 170141183460469231731687303715884105727.0) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> FieldReader::max_text() {
    const std::string_view text = view();
    // Other text is returned unparsed, so the sender's exact digits are kept.
    if (text.empty() || is_max_double_text(text)) return std::nullopt;
    return std::string(text);
}

std::size_t FieldReader::count(std::size_t fields_per_item) {
    const int n = int32();
    if (error_) return 0;
    if (n < 0) {
        fail(fmt::format("negative count {}", n));
        return 0;
    }
    // Every field takes at least its terminating NUL.
    if (fields_per_item > 0 && static_cast<std::size_t>(n) > rest_.size() / fields_per_item) {
        fail(fmt::format("count {} exceeds what the message holds", n));
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void FieldReader::skip(std::size_t fields) {
    // Stops at the first failure, so a huge number of fields cannot keep the loop running on an
    // exhausted message.
    for (std::size_t i = 0; i < fields && !error_; ++i) view();
}

// ---- FieldWriter ----

FieldWriter& FieldWriter::add(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A NUL is caught here too; inside a text it would end the field early and shift all those
        // after it.
        if ((u < 0x20 || u > 0x7E) && c != '\t' && c != '\n' && c != '\r') {
            // The text is only remembered, and the first offender is kept. The chain of add()
            // calls carries on, and finish() then refuses the whole message.
            if (!bad_text_) bad_text_ = std::string(text);
            break;
        }
    }
    payload_.append(text);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(int value) {
    // Room for the longest value, "-2147483648", which takes 11 characters.
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    payload_.append(buf, end);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    payload_.append(buf, end);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(bool value) {
    payload_.push_back(value ? '1' : '0');
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(double value) {
    // to_chars() would write this value as "1.7976931348623157e+308", so the other spelling is put
    // in by hand.
    if (value == kMaxDouble) {
        payload_.append("1.7976931348623157E308");
    } else if (std::isinf(value) && value > 0) {
        payload_.append("Infinity");
    } else {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        payload_.append(buf, end);
    }
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add_decimal(double value) {
    char buf[32];
    // Fixed notation avoids exponents: 0.00001 is written out in full, where add(double) would
    // give "1e-05".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    payload_.append(buf, end);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add_max(std::optional<int> value) {
    // An absent value and the unset marker both become an empty field, which max_int() reads back
    // as absent.
    if (value && *value != kUnsetInt) return add(*value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add_max(std::optional<double> value) {
    if (value && *value != kMaxDouble) return add(*value);
    payload_.push_back('\0');
    return *this;
}

Result<std::string> FieldWriter::finish() && {
    // Nothing is handed out if a text was bad. On success the payload is moved out, so the writer
    // is finished with after this call.
    if (bad_text_) {
        return fail(Error::io(
            fmt::format("refusing to send text with characters outside printable ASCII: {:?}",
                        std::string_view(*bad_text_).substr(0, 60))));
    }
    return std::move(payload_);
}

}  // namespace tarnwick::tws::wire
