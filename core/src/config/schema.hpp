// Reading configuration text into Config: TOML syntax, the nesting limit, types, defaults and
// required keys, with messages that point to the fix, and one warning per unknown key.
#pragma once

#include <toml++/toml.h>

#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tarnwick {

// The two steps of reading `text` (valid UTF-8); errors are the description that follows
// "Failed to parse {path}: ".

// TOML syntax, after the nesting limit.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// Types, defaults and required keys; unknown keys go to `warn`, named with the table and line
// they stand at. `username` and `password` are read like the other keys.
std::expected<Config, std::string> read_config(const toml::table& root, const WarningSink& warn);

// Both steps.
std::expected<Config, std::string> parse_config(std::string_view text, const WarningSink& warn);

}  // namespace tarnwick
