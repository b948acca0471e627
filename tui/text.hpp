// Text for the screen: display widths in terminal cells, and texts cut or padded to a width
// without splitting a character. Decoding is support/utf8's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "support/utf8.hpp"

namespace tarnwick::tui {

enum class Align { left, right };
// What a text too long for its width shows: its start and "…" (names, statuses), or "#"
// in every cell (numbers, which must never be shown cut).
enum class Overflow { ellipsis, hashes };

// support/utf8 under the names the screen code calls it by.
// Code points of a UTF-8 text; an invalid byte becomes U+FFFD.
inline std::u32string decode_utf8(std::string_view text) { return utf8::code_points(text); }
// The first code point of `text` (not empty) and the bytes it takes, or {U+FFFD, 1} for an
// invalid byte.
inline std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
    const utf8::Decoded first = utf8::decode_or_replace(text, 0);
    return {first.code_point, first.length};
}
inline std::string encode_utf8(std::u32string_view text) { return utf8::encode(text); }

// What an ASCII-only terminal shows for a character: itself when it is ASCII, a look-alike
// for the few the screen uses ("—", "…", "↑", "↓", "×"), else '?'.
char32_t ascii_fallback(char32_t c);

// Terminal cells a code point takes: 0 for combining marks, 2 for wide characters, 1 for the
// rest (control characters count 1: they are drawn as U+FFFD).
int cell_width(char32_t c);
int cell_width(std::u32string_view text);

// The text in exactly `width` cells: padded with blanks on the side `align` says, or, when it
// does not fit, as `overflow` says. Control characters become U+FFFD.
std::u32string fit(std::string_view text, int width, Align align = Align::left,
                   Overflow overflow = Overflow::ellipsis);

}  // namespace tarnwick::tui
