/*
 * Converts between field lists and payloads, and moves framed payloads over a socket. Sending goes
 * through join_fields, frame and write_all; receiving goes through read_payload, which uses
 * read_exact twice, and then split_fields.
 */
#include "tools/tws-sim/wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tws_sim {

std::string join_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f;
        out.push_back('\0');
    }
    return out;
}

// Empty fields inside the payload are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
std::vector<std::string> split_fields(std::string_view payload) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < payload.size()) {
        auto nul = payload.find('\0', start);
        if (nul == std::string_view::npos) {
            // An unterminated tail still counts as a field, so nothing a client sends is lost.
            fields.emplace_back(payload.substr(start));
            break;
        }
        fields.emplace_back(payload.substr(start, nul - start));
        start = nul + 1;
    }
    return fields;
}

// A payload of 300 bytes gets the prefix 00 00 01 2C.
std::string frame(std::string_view payload) {
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(4 + payload.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(payload);
    return out;
}

// One recv may return fewer bytes than asked, hence the loop. After false, part of the data may
// already be consumed, so the stream cannot be resumed at a message boundary.
bool read_exact(int fd, void* buffer, std::size_t n) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> read_payload(int fd) {
    unsigned char len[4];
    if (!read_exact(fd, len, 4)) return std::nullopt;
    std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) |
                      (std::uint32_t{len[2]} << 8) | std::uint32_t{len[3]};
    // Checked before the allocation, so a bogus length reserves no memory.
    if (n > kMaxPayload) return std::nullopt;
    std::string payload(n, '\0');
    if (n > 0 && !read_exact(fd, payload.data(), n)) return std::nullopt;
    return payload;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace tws_sim
