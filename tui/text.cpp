/*
 * Measures text in terminal cells and fits it to a column. fit() decodes first, then replaces
 * control characters, measures, and finally cuts or pads, so each later step works on the
 * characters that will be drawn.
 */
#include "tui/text.hpp"

#include <cwchar>

#include "support/text.hpp"

namespace tarnwick::tui {

namespace {
constexpr char32_t kEllipsis = U'\u2026';
}  // namespace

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
    if (text::is_control(c)) return 1;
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
    // Returning early also keeps the casts to std::size_t below from seeing a negative width.
    if (width <= 0) return {};
    std::u32string chars = utf8::code_points(text);
    for (char32_t& c : chars) {
        if (text::is_control(c)) c = utf8::kReplacement;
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
            // Stops before a wide character that would cross the limit. Three 2-cell characters in
            // width 4 keep one (2 + 2 > 3), then the ellipsis makes 3 used cells and one blank is
            // padded.
            if (kept + w > width - 1) break;
            cut.push_back(c);
            kept += w;
        }
        cut.push_back(kEllipsis);
        chars = std::move(cut);
        // The ellipsis is counted as one cell.
        used = kept + 1;
    }
    const std::u32string pad(static_cast<std::size_t>(width - used), U' ');
    return align == Align::left ? chars + pad : pad + chars;
}

}  // namespace tarnwick::tui
