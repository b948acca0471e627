// Text from the user or the broker made safe to print on a terminal, in the form the network
// clients use for server text (shown_text): control characters and bytes that are not
// UTF-8 as \xNN, never raw.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// For one line: every control character escaped, line ends and tabs included.
std::string escape_controls(std::string_view text);

// For several lines at once: line ends and tabs kept.
std::string escape_controls_in_lines(std::string_view text);

// A value named in a message: in double quotes, quotes and backslashes escaped, and the
// controls as for one line.
std::string quote_value(std::string_view text);

}  // namespace tarnwick
