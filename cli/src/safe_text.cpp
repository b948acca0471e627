/*
 * Makes text printable by passing it through the network layer's shown_text, then escapes line
 * ends and tabs too where a single line is needed.
 */
#include "safe_text.hpp"

#include "net/shown_text.hpp"

namespace tarnwick::cli {

std::string escape_controls_in_lines(std::string_view text) {
    return net::shown_text(text, std::string_view::npos);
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
    // Quotes and backslashes come first; after escape_controls, its own backslashes would be
    // doubled.
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "\"" + escape_controls(quoted) + "\"";
}

}  // namespace tarnwick::cli
