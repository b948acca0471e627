#include "support/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tarnwick::json_out {

namespace {

// Decimal point and exponent placement: positional between 1e-5 and 1e15, otherwise
// d.ddde+XX with at least two exponent digits.
constexpr int kMinExponent = -4;
constexpr int kMaxExponent = 15;

void append_exponent(std::string& out, int exponent) {
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

// Length of the valid UTF-8 sequence at text[i] (ASCII excluded by the caller), or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

}  // namespace

void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0.0) {
        out += "0.0";
        return;
    }
    // The shortest scientific form gives the digits and the exponent: d.ddde+XX.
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
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+'),
                    exponent_text.data() + exponent_text.size(), exponent);
    const int n = exponent + 1;  // position of the decimal point after the first digit
    const std::string_view all(digits.data(), static_cast<std::size_t>(k));
    if (k <= n && n <= kMaxExponent) {
        out.append(all);
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExponent) {
        out.append(all.substr(0, static_cast<std::size_t>(n)));
        out += '.';
        out.append(all.substr(static_cast<std::size_t>(n)));
    } else if (kMinExponent < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(all);
    } else {
        out += all.front();
        if (k > 1) {
            out += '.';
            out.append(all.substr(1));
        }
        out += 'e';
        append_exponent(out, n - 1);
    }
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plain_from = 0;
    const auto flush = [&](std::size_t upto) {
        out.append(text.substr(plain_from, upto - plain_from));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            if (const std::size_t length = sequence_length(text, i)) {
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
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        plain_from = ++i;
    }
    flush(text.size());
    out += '"';
}

void Writer::newline_and_indent() {
    out_ += '\n';
    out_.append(has_members_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    if (indent_ >= 0) newline_and_indent();
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    has_members_.push_back(false);
}

void Writer::close(char bracket) {
    const bool had_members = has_members_.back();
    has_members_.pop_back();
    if (had_members && indent_ >= 0) newline_and_indent();
    out_ += bracket;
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

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += indent_ >= 0 ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::number(double value) {
    before_value();
    append_number(out_, value);
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    before_value();
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out_.append(buffer.data(), result.ptr);
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
    return *this;
}

Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
}

}  // namespace tarnwick::json_out
