// Framing of the TWS API socket protocol as the simulator speaks it: length-prefixed payloads of
// NUL-terminated text fields, read and written on a blocking POSIX socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws_sim {

// Largest payload the simulator accepts from a client (the protocol's own limit).
inline constexpr std::uint32_t kMaxPayload = 0xFFFFFF;

// One payload: every field followed by a NUL.
std::string join_fields(const std::vector<std::string>& fields);
// A payload cut at its NULs; the empty piece after the final NUL is not a field.
std::vector<std::string> split_fields(std::string_view payload);
// The 4-byte big-endian length followed by the payload.
std::string frame(std::string_view payload);

// Reads exactly n bytes; false on end of stream or error.
bool read_exact(int fd, void* buffer, std::size_t n);
// Reads one length-prefixed payload; nothing on end of stream, error or an oversized length.
std::optional<std::string> read_payload(int fd);
// Writes every byte; false when the peer is gone.
bool write_all(int fd, std::string_view bytes);

}  // namespace tws_sim
