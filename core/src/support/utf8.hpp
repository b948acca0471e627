// UTF-8: the one decoder of the system (one character at a time, strict: no overlong forms,
// no surrogates, nothing above U+10FFFF), the encoder, and what is built on them: validation,
// code points with U+FFFD for bad bytes, counting characters or UTF-16 units, and cutting a
// text to N characters without splitting a multi-byte sequence. Wherever a count meets bytes
// that are not valid UTF-8, each such byte counts as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::utf8 {

// What an invalid byte decodes to where a character must stand in its place.
inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
    char32_t code_point = 0;
    // Bytes the character takes; 0 when the bytes at that position are not valid UTF-8.
    std::size_t length = 0;
};

// Bytes of the valid UTF-8 sequence starting at text[at] (at < text.size()), or 0. The rule
// every decode below applies; inline for the JSON writer's scan of every string it writes.
inline std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    // The second byte's range also rules out overlong forms, surrogates and values above
    // U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(1) < lower || byte(1) > upper) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

// The character starting at text[at] (at < text.size()).
Decoded decode(std::string_view text, std::size_t at);

// The same, with an invalid byte read as {kReplacement, 1}: never stuck, never fails.
Decoded decode_or_replace(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t code_point);

// Every character's code point; each invalid byte becomes U+FFFD.
std::u32string code_points(std::string_view text);

// The UTF-8 form of code points (each at most U+10FFFF).
std::string encode(std::u32string_view code_points);

bool is_valid(std::string_view text);

// Number of characters.
std::size_t char_count(std::string_view text);

// The longest prefix of `text` holding at most `max_chars` characters.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// Number of UTF-16 code units the text would take.
std::size_t utf16_length(std::string_view text);

}  // namespace tarnwick::utf8
