// A light pass over TOML text that runs before the TOML reader: it bounds how deep the
// document nests, so that no file can drive the reader into unbounded recursion.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace tarnwick::config_scan {

// Table header parts, dotted-key parts, arrays and inline tables all count as one level
// each; a value standing deeper than this is refused.
inline constexpr std::size_t kMaxDepth = 64;

struct TooDeep {
    std::size_t line;  // 1-based line where the limit was passed
};

// Checks the nesting of `text`. Text the TOML reader would reject may pass: the pass is
// meant to be conservative only about documents the reader accepts.
std::expected<void, TooDeep> check_depth(std::string_view text);

}  // namespace tarnwick::config_scan
