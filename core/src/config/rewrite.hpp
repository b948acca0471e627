// Taking the credentials out of the configuration text: exactly the `username` and
// `password` statements of [broker] go, every other byte stays (comments, order, spacing,
// unknown keys, line ends).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tarnwick {

// `text` without its [broker] username and password statements (each with its whole line,
// or inside an inline table with one comma). The result is read again and must give
// `expected`, the configuration without credentials; otherwise the reason is returned.
std::expected<std::string, std::string> without_credentials(std::string_view text,
                                                            const Config& expected);

}  // namespace tarnwick
