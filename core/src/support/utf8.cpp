/*
 * Decodes, encodes and measures UTF-8 by walking from one character to the next. Each walk takes
 * its step from sequence_length, so decoding, counting and cutting agree on where characters
 * begin. Except in is_valid, which stops there, an invalid byte is stepped over as one character,
 * so the walks always reach the end.
 */
#include "support/utf8.hpp"

namespace tarnwick::utf8 {

Decoded decode(std::string_view text, std::size_t at) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return {};
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's payload bits: all 7 of ASCII, 5, 4 or 3 in a longer sequence.
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // For the bytes E2 82 AC the lead gives 0x2, the next byte makes it 0x82 and the last 0x20AC,
    // the euro sign.
    char32_t code_point = lead & kLeadBits[length];
    for (std::size_t k = 1; k < length; ++k) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    return {code_point, length};
}

Decoded decode_or_replace(std::string_view text, std::size_t at) {
    const Decoded decoded = decode(text, at);
    // The length of 1 lets a caller add it to its position without a check of its own.
    return decoded.length == 0 ? Decoded{kReplacement, 1} : decoded;
}

// Each branch starts where the shorter form runs out of payload bits: 7, then 11, then 16. U+20AC
// takes the third and gives E2 82 AC.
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

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // Every character takes at least one byte, so the byte count is an upper bound and the string
    // never regrows.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decode_or_replace(text, at);
        out.push_back(c.code_point);
        at += c.length;
    }
    return out;
}

std::string encode(std::u32string_view code_points) {
    std::string out;
    // Only a lower bound: text beyond ASCII needs more bytes and may grow the string.
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append(out, c);
    return out;
}

namespace {
// Bytes from text[at] to the next character: a valid sequence, or one invalid byte.
std::size_t step(std::string_view text, std::size_t at) {
    const std::size_t length = sequence_length(text, at);
    return length == 0 ? 1 : length;
}
}  // namespace

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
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

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    // The size test comes first, so a limit as large as npos returns the whole text.
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) i += step(text, i);
    return text.substr(0, i);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text, i);
        // Four-byte sequences are the code points from U+10000 up, which take a surrogate pair; an
        // invalid byte counts as one unit, as U+FFFD would.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

}  // namespace tarnwick::utf8
