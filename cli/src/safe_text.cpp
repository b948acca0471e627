#include "safe_text.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace tarnwick::cli {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 for a byte that begins none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC2 ? 2
                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    return utf8::is_valid(text.substr(i, length)) ? length : 0;
}

std::string escape(std::string_view text, bool quoting, bool keep_line_ends = false) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        const auto byte = static_cast<unsigned char>(text[i]);
        if (length == 0) {
            out += fmt::format("\\x{{{:02x}}}", byte);
            ++i;
            continue;
        }
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
        } else if ((byte < 0x20 && !(keep_line_ends && byte == '\n')) || byte == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else if (quoting && (byte == '"' || byte == '\\')) {
            out += '\\';
            out += text[i];
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string escape_controls(std::string_view text) { return escape(text, false); }

std::string escape_controls_in_lines(std::string_view text) { return escape(text, false, true); }

std::string quote_value(std::string_view text) { return "\"" + escape(text, true) + "\""; }

}  // namespace tarnwick::cli
