// The configuration file on disk: reading only a regular file of bounded size, and replacing
// it atomically without leaving temporary files behind.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::config_file {

inline constexpr std::size_t kMaxSize = 1024 * 1024;

// The whole file, when it is a regular file of at most kMaxSize bytes; otherwise the reason
// (an operating-system error text or what is wrong with the file).
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The file a rewrite replaces: the final target when `path` is a symbolic link (the links
// stay as they are).
std::filesystem::path rewrite_target(const std::filesystem::path& path);

// Replaces `path` with `text`: a temporary file "<name>.tmp-XXXXXX" in the same folder,
// written, flushed, mode 0600, renamed over `path`. A crash leaves the old or the new file;
// a failure removes the temporary file; success removes temporary files that killed runs
// left behind. Errors are operating-system error texts.
std::expected<void, std::string> replace(const std::filesystem::path& path,
                                         const std::string& text);

}  // namespace tarnwick::config_file
