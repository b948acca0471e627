/*
 * Decodes, encodes and measures UTF-8 text. decode checks and reads one sequence, and the
 * functions that walk a text build on it, taking a length of 0 as invalid. is_valid stops at the
 * first bad byte, while counting and cutting take each bad byte as one character, so they also
 * work on damaged text.
 */
#include "support/utf8.hpp"

namespace tarnwick::utf8 {

// at must lie inside the text; only the bytes after the lead are checked against its end.
Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t code_point;
    // The second byte's range also rules out overlong forms, surrogates and values above
    // U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    if (byte(at + 1) < lower || byte(at + 1) > upper) return {};
    for (std::size_t k = 1; k < length; ++k) {
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return {};
        // Each further byte adds six bits: E2 82 AC starts at 2, goes to 0x82 and ends as 0x20AC.
        code_point = (code_point << 6) | (byte(at + k) & 0x3F);
    }
    return {code_point, length};
}

// cp must be a Unicode scalar value, which is not tested here. U+00E9 gives 0xC0 | 3 and 0x80 |
// 0x29, the bytes C3 A9.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
// Bytes from text[at] to the next character: a valid sequence, or one invalid byte.
std::size_t step(std::string_view text, std::size_t at) {
    const std::size_t length = decode(text, at).length;
    // At least 1, so that the loops below get past a bad byte.
    return length == 0 ? 1 : length;
}
}  // namespace

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode(text, i).length;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t char_count(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += step(text, i)) ++chars;
    return chars;
}

// The result is a view into text, not a copy, and does not split a valid sequence.
std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) i += step(text, i);
    return text.substr(0, i);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode(text, i).length;
        // Four-byte sequences hold code points from U+10000 up, which take a surrogate pair; a bad
        // byte counts as one unit.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

}  // namespace tarnwick::utf8
