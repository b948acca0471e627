// Text from the user or the broker made safe to print on a terminal: control characters and
// bytes that are not UTF-8 are shown escaped, never raw.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::cli {

// C0 and C1 controls and DEL as \u{7f}, bytes that are not UTF-8 as \x{ff}; the rest as is.
std::string escape_controls(std::string_view text);

// The same, keeping line ends: for several lines at once.
std::string escape_controls_in_lines(std::string_view text);

// The same inside double quotes, with quotes and backslashes escaped: for values named in
// messages.
std::string quote_value(std::string_view text);

}  // namespace tarnwick::cli
