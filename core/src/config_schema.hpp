// Reading configuration text into Config: TOML syntax, the nesting limit, types, defaults and
// required keys, with messages that point to the fix, and one warning per unknown key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config.hpp"

namespace tarnwick {

// Reads `text` (valid UTF-8). The error is the description that follows "Failed to parse
// {path}: "; unknown keys go to `warn`, named with the table and line they stand at.
// `username` and `password` are read like the other keys.
std::expected<Config, std::string> parse_config(std::string_view text, const WarningSink& warn);

}  // namespace tarnwick
