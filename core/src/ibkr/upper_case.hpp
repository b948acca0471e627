// Full Unicode upper-casing of a UTF-8 text (one character may become several, as with
// "ß" -> "SS"), independent of the process locale.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::ibkr {

// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper_full(std::string_view text);

}  // namespace tarnwick::ibkr
