/*
 * Compares and displays text without consulting the locale. The display functions share one walk,
 * append_safe, which decodes a character at a time and either copies it or escapes its bytes; they
 * differ in whether newline and tab survive and in what is cut or added around the result.
 */
#include "support/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/utf8.hpp"

namespace tarnwick {

namespace text {

bool has_control(std::string_view utf8_text) {
    for (std::size_t at = 0; at < utf8_text.size();) {
        const utf8::Decoded c = utf8::decode(utf8_text, at);
        // An invalid byte decodes to code point 0 with length 0, so without the length test it
        // would pass for a NUL control.
        if (c.length != 0 && is_control(c.code_point)) return true;
        at += c.length == 0 ? 1 : c.length;
    }
    return false;
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // With equal sizes the prefix is the whole text, so the prefix test compares everything.
    return a.size() == b.size() && starts_with_ignoring_case(a, b);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace text

namespace {

enum class LineEnds { kept, escaped };

void append_escaped(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
        // The unsigned value keeps both table indexes within 0 to 15; a negative char would index
        // before the table.
        const auto byte = static_cast<unsigned char>(c);
        const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
    }
}

// The characters of `text` with controls and invalid bytes as \xNN, newline and tab as
// `line_ends` says.
void append_safe(std::string& out, std::string_view text, LineEnds line_ends) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Decoded c = utf8::decode(text, at);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        const bool line_end = c.code_point == '\n' || c.code_point == '\t';
        // Invalid bytes are escaped whatever `line_ends` says, one at a time. A control of several
        // bytes is escaped whole: U+202E becomes \xe2\x80\xae.
        const bool escaped = c.length == 0 || (text::is_control(c.code_point) &&
                                               (!line_end || line_ends == LineEnds::escaped));
        if (escaped) {
            append_escaped(out, text.substr(at, length));
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
}

std::string safe(std::string_view text, LineEnds line_ends) {
    std::string out;
    out.reserve(text.size());
    append_safe(out, text, line_ends);
    return out;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t max_chars) {
    const std::string_view kept = utf8::cut_chars(text, max_chars);
    std::string out = safe(kept, LineEnds::kept);
    if (kept.size() < text.size()) {
        // The count is of input bytes, not of the longer escaped output.
        out += fmt::format("\u2026 ({} more bytes)", text.size() - kept.size());
    }
    return out;
}

std::string escape_controls_in_lines(std::string_view text) { return safe(text, LineEnds::kept); }

std::string escape_controls(std::string_view text) { return safe(text, LineEnds::escaped); }

std::string quote_value(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size());
    // Going byte by byte is enough: no byte of a multi-byte sequence is below 0x80, so none can
    // equal a quote or backslash. Escaping the controls afterwards keeps the backslashes it writes
    // from being doubled.
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "\"" + escape_controls(quoted) + "\"";
}

std::string shown_duration(std::chrono::milliseconds duration) {
    // 60000 gives "60 s" and 1500 gives "1500 ms", so no fraction is ever rounded away; zero gives
    // "0 s".
    if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
    return fmt::format("{} ms", duration.count());
}

}  // namespace tarnwick
