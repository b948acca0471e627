#include "tui/text.hpp"

#include <cwchar>

namespace tarnwick::tui {

namespace {
constexpr char32_t kReplacement = U'\uFFFD';
constexpr char32_t kEllipsis = U'\u2026';

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
}  // namespace

std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    if (text.size() < length) return {kReplacement, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {kReplacement, 1};
    }
    return {value, length};
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto [c, used] = first_code_point(text);
        out.push_back(c);
        text.remove_prefix(used);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

char32_t ascii_fallback(char32_t c) {
    if (c < 0x80) return c;
    switch (c) {
        case U'—':
            return U'-';
        case U'…':
            return U'~';
        case U'↑':
            return U'^';
        case U'↓':
            return U'v';
        case U'×':
            return U'x';
        default:
            return U'?';
    }
}

int cell_width(char32_t c) {
    if (is_control(c)) return 1;
    const int width = ::wcwidth(static_cast<wchar_t>(c));
    // Unknown to the C library (or the locale is not UTF-8): one cell, the common case.
    return width < 0 ? 1 : width;
}

int cell_width(std::u32string_view text) {
    int width = 0;
    for (const char32_t c : text) width += cell_width(c);
    return width;
}

std::u32string fit(std::string_view text, int width, Align align, Overflow overflow) {
    if (width <= 0) return {};
    std::u32string chars = decode_utf8(text);
    for (char32_t& c : chars) {
        if (is_control(c)) c = kReplacement;
    }
    int used = cell_width(chars);
    if (used > width && overflow == Overflow::hashes) {
        return std::u32string(static_cast<std::size_t>(width), U'#');
    }
    if (used > width) {
        // Keep what fits in width - 1 cells, then the ellipsis.
        std::u32string cut;
        int kept = 0;
        for (const char32_t c : chars) {
            const int w = cell_width(c);
            if (kept + w > width - 1) break;
            cut.push_back(c);
            kept += w;
        }
        cut.push_back(kEllipsis);
        chars = std::move(cut);
        used = kept + 1;
    }
    const std::u32string pad(static_cast<std::size_t>(width - used), U' ');
    return align == Align::left ? chars + pad : pad + chars;
}

}  // namespace tarnwick::tui
