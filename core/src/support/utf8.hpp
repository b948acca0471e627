// UTF-8: the one decoder of the system (one character at a time, strict: no overlong forms,
// no surrogates, nothing above U+10FFFF), the encoder, and what is built on them: validation,
// counting characters or UTF-16 units, and cutting a text to N characters without splitting
// a multi-byte sequence. Wherever a count meets bytes that are not valid UTF-8, each such byte
// counts as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::utf8 {

struct Decoded {
    char32_t code_point = 0;
    // Bytes the character takes; 0 when the bytes at that position are not valid UTF-8.
    std::size_t length = 0;
};

// The character starting at text[at] (at < text.size()).
Decoded decode(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code_point);

bool is_valid(std::string_view text);

// Number of characters.
std::size_t char_count(std::string_view text);

// The longest prefix of `text` holding at most `max_chars` characters.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// Number of UTF-16 code units the text would take.
std::size_t utf16_length(std::string_view text);

}  // namespace tarnwick::utf8
