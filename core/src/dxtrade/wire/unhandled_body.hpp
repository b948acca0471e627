// The text an Unhandled message carries: its body as the JSON tree library's compact dump
// writes it (keys sorted by their bytes, a repeated key's last value, the library's number
// forms), written straight from the body as it is read, so that a message that falls back
// builds no tree. Include only where readers are defined (it needs support/json.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace tarnwick::dxtrade {

// Appends `value` (read to its end) to `out` as the tree library's compact dump writes it;
// room reserved in `out` beforehand is used before it grows. False when the value is not one
// this writer reads (a number beyond 64-bit integers or doubles, malformed JSON): `out` then
// holds a partial text and the tree library decides.
bool write_tree_text(json::Value& value, std::string& out);

// The tree library's own verdict: the compact dump of `text`, nothing when it is not JSON.
std::optional<std::string> tree_text(std::string_view text);

}  // namespace tarnwick::dxtrade
