// A light pass over TOML text that runs before the TOML reader: it bounds how deep the
// document nests, so that no file can drive the reader into unbounded recursion, and it
// records where each key/value statement stands, so that one statement can be removed
// without touching any other byte.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config_scan {

// Table header parts, dotted-key parts, arrays and inline tables all count as one level
// each; a value standing deeper than this is refused.
inline constexpr std::size_t kMaxDepth = 64;

// Stands in the path for the elements of an array (of tables or of inline tables).
inline constexpr std::string_view kArrayElement = "[]";

struct TooDeep {
    std::size_t line;  // 1-based line where the limit was passed
};

struct Statement {
    // Table name parts, then the key's parts. A quoted part with escapes keeps its quotes
    // and escapes, so it never equals a plain name.
    std::vector<std::string> path;
    std::size_t begin = 0;  // first byte of the key
    std::size_t end = 0;    // one past the value, or where reading stopped
    bool complete = false;  // the value was read to its end
    // The bytes to erase to remove this statement alone: its whole line(s) with a trailing
    // comment and the line end, or inside an inline table the entry and one comma.
    std::size_t removal_begin = 0;
    std::size_t removal_end = 0;
};

// The statements of `text` in the order they start. Text the TOML reader would reject may
// pass: the pass is meant to be conservative only about documents the reader accepts.
std::expected<std::vector<Statement>, TooDeep> scan(std::string_view text);

}  // namespace tarnwick::config_scan
