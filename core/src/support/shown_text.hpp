// How the network clients show things in their error texts: text that came from a server,
// bounded in size and unable to drive the terminal (no escape sequences, no carriage
// returns), and the limits they enforce.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// How much of an answer body an error text carries.
inline constexpr std::size_t kShownChars = 2000;

// `text` with control characters other than newline and tab (C0, DEL, C1) and bytes that are
// not UTF-8 written as \xNN, cut to its first `max_chars` characters; a cut text ends with
// "… (N more bytes)", N counting the bytes left out.
std::string shown_text(std::string_view text, std::size_t max_chars = kShownChars);

// "60 s" for whole seconds, "250 ms" otherwise.
std::string shown_duration(std::chrono::milliseconds duration);

}  // namespace tarnwick
