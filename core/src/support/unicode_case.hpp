// Full Unicode upper-casing of a UTF-8 text (one character may become several, as with
// "ß" -> "SS"), independent of the process locale.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::unicode {

// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper(std::string_view utf8_text);

}  // namespace tarnwick::unicode
