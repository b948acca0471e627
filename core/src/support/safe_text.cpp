/*
 * Makes text printable by layering: quoting builds on the one-line form, which rewrites the
 * newlines and tabs shown_text leaves raw.
 */
#include "support/safe_text.hpp"

#include "support/shown_text.hpp"

namespace tarnwick {

std::string escape_controls_in_lines(std::string_view text) {
    return shown_text(text, std::string_view::npos);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    for (const char c : escape_controls_in_lines(text)) {
        if (c == '\n') {
            out += "\\x0a";
        } else if (c == '\t') {
            out += "\\x09";
        } else {
            out += c;
        }
    }
    return out;
}

std::string quote_value(std::string_view text) {
    std::string quoted;
    // Backslashes are doubled before controls are escaped, so a literal \x0a shows as \\x0a and a
    // real newline as \x0a.
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "\"" + escape_controls(quoted) + "\"";
}

}  // namespace tarnwick
