// Text rules with one home each, on top of support/utf8: character classes, ASCII case, and
// showing outside text (from a server, the user or the broker) safely on a terminal. None of
// them depends on the process locale.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::text {

// ---- Character classes: each takes a code point; ASCII bytes pass as they are.

// U+0000..U+001F: the controls JSON writes escaped.
constexpr bool is_c0_control(char32_t c) { return c < 0x20; }

// C0 and DEL: the controls one byte holds, so this may be asked of any byte of UTF-8 text.
constexpr bool is_ascii_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// The bidirectional formatting characters (marks, embeddings, overrides, isolates): shown
// raw they reorder what a terminal displays ("bad\u202e DETCEJER TON" reads "bad NOT
// REJECTED").
constexpr bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// C0, DEL, the C1 controls U+0080..U+009F and the bidi controls: what text from outside must
// never carry onto a terminal raw. Ask it of decoded code points only: a byte of a
// multi-byte sequence (0x80..0xBF) is not a character.
constexpr bool is_control(char32_t c) {
    return is_ascii_control(c) || (c >= 0x80 && c < 0xA0) || is_bidi_control(c);
}

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// Whether UTF-8 text holds a control character (is_control: C1 and bidi controls included). Bytes
// that are not valid UTF-8 are not controls: check is_valid as well where that matters.
bool has_control(std::string_view utf8_text);

// ---- ASCII case: only A-Z and a-z change (std::tolower follows the process locale).

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string to_ascii_lower(std::string_view text);

// Header names, time-in-force words, key names: equal but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace tarnwick::text

// ---- Safe display. These stay in namespace tarnwick: every layer names them unqualified.
namespace tarnwick {

// How much of an answer body an error text carries.
inline constexpr std::size_t kShownChars = 2000;

// Text from a server in an error text: control characters other than newline and tab (C0,
// DEL, C1) and bytes that are not UTF-8 written as \xNN (one per byte), cut to its first
// `max_chars` characters; a cut text ends with "… (N more bytes)", N counting the bytes left
// out.
std::string shown_text(std::string_view text, std::size_t max_chars = kShownChars);

// Text for several lines at once: as shown_text, never cut (line ends and tabs kept).
std::string escape_controls_in_lines(std::string_view text);

// Text for one line: every control character escaped, line ends and tabs included.
std::string escape_controls(std::string_view text);

// A value named in a message: in double quotes, quotes and backslashes escaped, and the
// controls as for one line.
std::string quote_value(std::string_view text);

// "60 s" for whole seconds, "250 ms" otherwise.
std::string shown_duration(std::chrono::milliseconds duration);

}  // namespace tarnwick
