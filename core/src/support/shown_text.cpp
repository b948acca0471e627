/*
 * Bounds text first and escapes it second: the cut counts characters of the input, then a walk
 * over what was kept copies each character or spells its bytes as \xNN.
 */
#include "support/shown_text.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace tarnwick {

namespace {

void append_escaped(std::string& out, std::string_view bytes) {
    // Without the cast, a char of 0x80 or more could be negative and would not format as two hex
    // digits.
    for (const char c : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
}

bool is_c0_or_del(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

// U+0080 to U+009F: 0xC2 followed by 0x80..0x9F.
bool is_c1(std::string_view character) {
    // A two-byte character is a valid sequence here, so its second byte is at least 0x80 and only
    // the upper bound needs testing.
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t max_chars) {
    const std::string_view kept = utf8::cut_chars(text, max_chars);
    std::string out;
    out.reserve(kept.size());
    for (std::size_t at = 0; at < kept.size();) {
        // While bytes remain this yields at least one, so character[0] exists and the loop
        // advances.
        const std::string_view character = utf8::cut_chars(kept.substr(at), 1);
        const auto lead = static_cast<unsigned char>(character[0]);
        // A lone byte at or above 0x80 is not UTF-8.
        const bool invalid = character.size() == 1 && lead >= 0x80;
        if (invalid || is_c1(character) || (character.size() == 1 && is_c0_or_del(lead))) {
            append_escaped(out, character);
        } else {
            out += character;
        }
        at += character.size();
    }
    if (kept.size() < text.size()) {
        out += fmt::format("\u2026 ({} more bytes)", text.size() - kept.size());
    }
    return out;
}

std::string shown_duration(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
    return fmt::format("{} ms", duration.count());
}

}  // namespace tarnwick
