// UTF-8 helpers: validation, and cutting a text to N characters without splitting a
// multi-byte sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::utf8 {

bool is_valid(std::string_view text);

// The longest prefix of `text` holding at most `max_chars` characters. Invalid bytes count
// as one character each.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// Number of UTF-16 code units the text would take (invalid bytes count as one unit each).
std::size_t utf16_length(std::string_view text);

}  // namespace tarnwick::utf8
